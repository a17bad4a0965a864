/*
 * Turns the command line into a RenderOptions and refuses what cannot be meant, before any file is
 * touched. parseOptions works in two passes: a loop takes the arguments in order, checks each
 * value by itself and collects the bare names, then a chain of checks decides which kind of run
 * the whole set describes and whether its parts fit together. Numbers go through parseNumber, and
 * parseAutomation splits the one option that carries three fields. Mistakes found here leave as
 * std::runtime_error with a one-line message, so a caller gets either complete options or none.
 */
#include "orlune-render/RenderOptions.h"

#include "orlune-render/Snapshot.h"

#include "common/Arguments.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace orlune
{

// The limits are written out by hand and the parser does not read them from here: the 65536 of
// --block and the 24|32 of --bits stand again in parseOptions, so change both places together. The
// ranges for --tempo, --tail and --jobs appear only in their error messages.
const char* const usageText =
    "usage: orlune-render [OPTIONS] INPUT OUTPUT\n"
    "       orlune-render [OPTIONS] --out-dir DIR [--jobs N] INPUT...\n"
    "       orlune-render --demo OUT.wav\n"
    "       orlune-render [--chain FILE] [--set ID=VALUE ...] --save-chain FILE\n"
    "       orlune-render [--chain FILE] [--set ID=VALUE ...] --snapshot FILE.png [--size WxH]\n"
    "       orlune-render --list-params\n"
    "\n"
    "Renders INPUT (WAV, AIFF or FLAC) through Orlune FX into OUTPUT (WAV), plus the effect tail.\n"
    "With --out-dir every INPUT is rendered into DIR under its own name (as .wav).\n"
    "The rack starts as a new instance's, then takes --chain, then every --set.\n"
    "\n"
    "  --tempo BPM        host tempo (default 128)\n"
    "  --block N          block size in samples, 1 to 65536 (default 512)\n"
    "  --set ID=VALUE     set a parameter in its own units, e.g. fxM_dly_mix=0.4 or input=-6;\n"
    "                     choices take their index or their text (fxM_rev_type=Plate); repeatable\n"
    "  --automate ID@SECONDS=VALUE\n"
    "                     change a parameter while rendering, at that time from the start of the\n"
    "                     input (exact to the sample), with the values --set takes\n"
    "                     (fxM_rev_type@2.5=Convolution); repeatable, applied in time order\n"
    "  --chain FILE       load a chain file (.pvchain, as the plug-in saves it): settings,\n"
    "                     module order and impulse-response file\n"
    "  --save-chain FILE  write the rack as rendered as a chain file; the extension becomes\n"
    "                     .pvchain; without INPUT and OUTPUT only the chain is written\n"
    "  --snapshot FILE    paint the plug-in window showing the rack into a PNG (no display needed);\n"
    "                     without INPUT and OUTPUT only the picture is written\n"
    "  --size WxH         the window's size for --snapshot, 800x600 to 2000x1500 (default 1100x780)\n"
    "  --sidechain FILE   mono or stereo sidechain input\n"
    "  --tail S           longest tail in seconds (default: the plug-in's 10 s); the tail ends\n"
    "                     earlier once the output stays below -100 dBFS for one second\n"
    "  --bits 24|32       24-bit integer or 32-bit float WAV (default 32)\n"
    "  --out-dir DIR      render several inputs into DIR (an existing folder), each file on its\n"
    "                     own instance of the plug-in; a file that fails does not stop the others\n"
    "  --jobs N           files rendered at once with --out-dir (default: one per core)\n"
    "  --list-params      print every parameter with its range and default\n"
    "  --demo OUT.wav     render a built-in 8-bar loop through the rack (a new instance's\n"
    "                     default unless --chain or --set change it)\n"
    "  --version          print the version\n"
    "  -h, --help         this text\n";

// `what` opens the message, so it should name the option the text came from.
double parseNumber (const juce::String& text, const juce::String& what)
{
    const auto t = text.trim();
    if (t.isEmpty())
        throw std::runtime_error ((what + ": expected a number, got nothing").toStdString());
    const auto s = t.toStdString();
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    // strtod reads as far as it can, so the end pointer must have moved and must stand on the
    // terminator: "abc" fails the first test, "12x" the second. isfinite turns away "inf", "nan"
    // and overflow such as "1e999", so callers can check ranges with plain comparisons, which a
    // NaN would slip through.
    if (end == s.c_str() || *end != '\0' || !std::isfinite (v))
        throw std::runtime_error ((what + ": not a number: '" + text + "'").toStdString());
    return v;
}

Automation parseAutomation (const juce::String& text)
{
    const int at = text.indexOfChar ('@');
    const int eq = text.indexOfChar (juce::jmax (0, at), '=');
    if (at <= 0 || eq < 0)
        throw std::runtime_error (("--automate expects ID@SECONDS=VALUE, got '" + text + "'").toStdString());
    Automation a;
    a.id = text.substring (0, at).trim();
    a.seconds = parseNumber (text.substring (at + 1, eq), "--automate " + a.id + " time");
    // Kept as text, since a value may be a choice's name as well as a number.
    a.value = text.substring (eq + 1).trim();
    // The earlier test only ensures something stands before the '@'; an ID of blanks passes it and
    // is empty once trimmed.
    if (a.id.isEmpty())
        throw std::runtime_error (("--automate expects ID@SECONDS=VALUE, got '" + text + "'").toStdString());
    if (a.seconds < 0.0)
        throw std::runtime_error (("--automate " + a.id + ": the time must not be negative").toStdString());
    return a;
}

namespace
{
// The options naming one file or folder: where each one's name goes, once
// the option is taken.
juce::String* fileOption (Arguments& r, RenderOptions& o)
{
    const std::pair<const char*, juce::String*> options[] = {
        { "--chain", &o.chain },         { "--save-chain", &o.saveChain }, { "--snapshot", &o.snapshot },
        { "--sidechain", &o.sidechain }, { "--demo", &o.demoOutput },      { "--out-dir", &o.outDir },
    };
    // A matching take() uses up the option, so the caller must read its value next. The pointer
    // returned leads into `o`.
    for (const auto& [name, target] : options)
        if (r.take (name))
            return target;
    return nullptr;
}
} // namespace

RenderOptions parseOptions (const juce::StringArray& args)
{
    RenderOptions o;
    juce::StringArray positional;
    // Remember that the option was given at all, which the stored numbers cannot tell once they
    // hold defaults.
    bool sizeGiven = false, jobsGiven = false;

    Arguments r (args);
    while (r.more())
    {
        if (r.take ("-h") || r.take ("--help"))
            o.help = true;
        else if (r.take ("--version"))
            o.version = true;
        else if (r.take ("--list-params"))
            o.listParams = true;
        else if (r.take ("--tempo"))
        {
            o.tempo = parseNumber (r.value(), "--tempo");
            if (o.tempo < 1.0 || o.tempo > 999.0)
                throw std::runtime_error ("--tempo must lie between 1 and 999 BPM");
        }
        else if (r.take ("--block"))
        {
            const double b = parseNumber (r.value(), "--block");
            // Whole numbers are parsed as doubles, so "5e2" is taken as 500 and "512.5" is
            // refused. The range test comes before the cast, which therefore always fits an int.
            if (!juce::exactlyEqual (b, std::floor (b)) || b < 1 || b > 65536)
                throw std::runtime_error ("--block must be a whole number from 1 to 65536");
            o.blockSize = (int) b;
        }
        else if (r.take ("--bits"))
        {
            const double b = parseNumber (r.value(), "--bits");
            if (!juce::exactlyEqual (b, 24.0) && !juce::exactlyEqual (b, 32.0))
                throw std::runtime_error ("--bits must be 24 or 32");
            o.bits = (int) b;
        }
        else if (r.take ("--tail"))
        {
            const double t = parseNumber (r.value(), "--tail");
            if (t < 0.0 || t > 600.0)
                throw std::runtime_error ("--tail must lie between 0 and 600 seconds");
            // Zero is a real setting, no tail at all. Only when the option is absent does
            // renderToFile fall back to the processor's own tail length.
            o.maxTailSeconds = t;
        }
        else if (r.take ("--set"))
        {
            const auto kv = r.value();
            const int eq = kv.indexOfChar ('=');
            if (eq <= 0)
                throw std::runtime_error (("--set expects ID=VALUE, got '" + kv + "'").toStdString());
            // Split at the first '=', so "input=-6" gives "input" and "-6", and a value may hold
            // further '=' signs. Repeats are appended in command-line order.
            o.sets.emplace_back (kv.substring (0, eq).trim(), kv.substring (eq + 1).trim());
        }
        else if (r.take ("--automate"))
            o.automations.push_back (parseAutomation (r.value()));
        else if (r.take ("--size"))
        {
            const auto size = parseSnapshotSize (r.value());
            o.snapshotWidth = size.first;
            o.snapshotHeight = size.second;
            sizeGiven = true;
        }
        else if (r.take ("--jobs"))
        {
            const double j = parseNumber (r.value(), "--jobs");
            if (!juce::exactlyEqual (j, std::floor (j)) || j < 1 || j > 256)
                throw std::runtime_error ("--jobs must be a whole number from 1 to 256");
            o.jobs = (int) j;
            jobsGiven = true;
        }
        else if (auto* target = fileOption (r, o))
        {
            const auto option = r.option();
            const auto file = r.value();
            // An empty name must stop here: the checks below read an empty string as "option not
            // given" and would ignore it without a word.
            if (file.isEmpty())
                throw std::runtime_error (
                    (option + (option == "--out-dir" ? " needs a folder name" : " needs a file name")).toStdString());
            *target = file;
        }
        else
        {
            // Reached only when no known option matched, so anything that still looks like an
            // option is a misspelling, not a file name.
            const auto a = r.next();
            if (Arguments::isOption (a))
                throw std::runtime_error (("unknown option " + a).toStdString());
            positional.add (a);
        }
    }

    // Returns ahead of the combination checks, so --help works beside an otherwise incomplete
    // command. A malformed value still throws, since the loop has already run.
    if (o.help || o.version || o.listParams)
        return o;
    if (sizeGiven && o.snapshot.isEmpty())
        throw std::runtime_error ("--size needs --snapshot");
    if (jobsGiven && !o.batch())
        throw std::runtime_error ("--jobs needs --out-dir");
    if (o.batch())
    {
        if (o.demoOutput.isNotEmpty())
            throw std::runtime_error ("--demo renders one file; it does not take --out-dir");
        if (positional.isEmpty())
            throw std::runtime_error ("--out-dir needs at least one INPUT");
        if (positional.contains (""))
            throw std::runtime_error ("an INPUT is an empty name");
        o.inputs = positional;
        return o;
    }
    if (o.demoOutput.isNotEmpty())
    {
        if (!positional.isEmpty())
            throw std::runtime_error ("--demo takes only the output file");
        return o;
    }
    // A run without audio: input and output stay empty. Sidechain and automation act only during a
    // render, so they are refused rather than dropped. A single bare name does not come here and
    // fails the count below.
    if (positional.isEmpty() && (o.saveChain.isNotEmpty() || o.snapshot.isNotEmpty()))
    {
        if (o.sidechain.isNotEmpty())
            throw std::runtime_error ("--sidechain needs INPUT and OUTPUT");
        if (!o.automations.empty())
            throw std::runtime_error ("--automate needs INPUT and OUTPUT");
        return o;
    }
    // Tested before the general count, so that someone passing several inputs is pointed to
    // --out-dir.
    if (positional.size() > 2)
        throw std::runtime_error ("expected INPUT and OUTPUT; several inputs need --out-dir DIR (see --help)");
    if (positional.size() != 2)
        throw std::runtime_error ("expected INPUT and OUTPUT (see --help)");
    if (positional.contains (""))
        throw std::runtime_error ("expected INPUT and OUTPUT, got an empty name");
    o.input = positional[0];
    o.output = positional[1];
    return o;
}

} // namespace orlune
