/*
 * Turns audio files into buffers, setting texts into parameter values, and a prepared processor
 * plus a buffer into rendered stereo audio. Both applySettings and automationChanges go through
 * resolveSetting, so the same text means the same value whether it is set up front or at a time.
 * The sorted list from automationChanges is what render walks with one forward cursor while it
 * cuts the input into blocks. Problems are reported by throwing through fail, and writeWav
 * replaces its target only at the final commit.
 */
#include "orlune-render/Renderer.h"

#include "common/SongPlayHead.h"

#include "orlune-render/Fail.h"
#include "orlune-render/FileChecks.h"
#include "orlune-render/RenderOptions.h"

#include "files/WholeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orlune
{

namespace
{
// Hands a stream to an owner that deletes it, without giving it away.
class BorrowedStream : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& s) : target (s) {}
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 p) override { return target.setPosition (p); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t size) override { return target.write (data, size); }

private:
    // A reference, so the target has to outlive this wrapper; in writeWav the inner scope ends
    // before the file object does.
    juce::OutputStream& target;
};
} // namespace

AudioFile readAudioFile (const juce::File& file)
{
    const auto reader = openAudioReader (file);
    // Lengths and positions are int from here on, and render adds the tail to the input length in
    // int. Half the int range, 1073741823 frames or about 6.2 hours at 48 kHz, leaves room for
    // that sum.
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
        fail ("file too long: " + file.getFullPathName());
    if (reader->numChannels < 1 || reader->sampleRate <= 0.0)
        fail ("no audio in " + file.getFullPathName());

    AudioFile out;
    out.sampleRate = reader->sampleRate;
    out.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (!reader->read (&out.audio, 0, (int) reader->lengthInSamples, 0, true, true))
        fail ("read error in " + file.getFullPathName());
    return out;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    checkWritableTarget (file, "output");

    // From here to commit the samples go to this object, not to the target, so a throw in between
    // leaves an existing file as it was.
    pv::WholeFile out (file);
    if (!out.openedOk())
        fail ("cannot write " + file.getFullPathName() + ": " + out.whyNot());
    {
        // The writer owns the stream it is given and rewrites the header when
        // it is destroyed; the file is committed only after that.
        auto stream = std::make_unique<BorrowedStream> (out);
        juce::WavAudioFormat wav;
        // JUCE's WAV writer stores 32-bit samples as IEEE float.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        // JUCE returns null for a format it cannot write, such as an unsupported bit depth, and
        // then leaves the stream with the caller. That is why the unique_ptr keeps it until the
        // check has passed; releasing earlier would leak it on failure.
        if (writer == nullptr)
            fail ("cannot create a WAV writer for " + file.getFullPathName());
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    if (!out.commit())
        fail ("cannot write " + file.getFullPathName() + ": " + out.whyNot() + "; nothing was replaced");
}

namespace
{
// The normalised value that --set or --automate text gives a parameter.
std::pair<juce::RangedAudioParameter*, float> resolveSetting (PulsanvexFxProcessor& proc, const juce::String& id,
                                                              const juce::String& text)
{
    // An id must be known to both: the registry gives type, range and choices, the parameter tree
    // gives the object to set.
    const auto* def = proc.registry->find (id);
    auto* param = proc.apvts.getParameter (id);
    if (def == nullptr || param == nullptr)
        fail ("unknown parameter id '" + id + "' (see --list-params)");

    // The text is tried as a choice entry, ignoring case, then as on or off for a toggle, then as
    // a number. An entry's text therefore wins over its index: with the entries "1", "2", "4", the
    // text "2" gives index 1. The range check below applies to whichever way was taken, and its
    // negated comparison also refuses NaN, which fails every ordinary comparison.
    double value = 0.0;
    const int choice = def->choices.indexOf (text, true);
    if (def->type == pv::ParamDef::choice && choice >= 0)
        value = choice;
    else if (def->type == pv::ParamDef::toggle && (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("off")))
        value = text.equalsIgnoreCase ("on") ? 1.0 : 0.0;
    else
        value = parseNumber (text, id);

    // The ends are floats, as --list-params prints them: 0.05 means the
    // float nearest to it, which lies a hair above the double 0.05.
    if (!(std::abs (value) <= (double) std::numeric_limits<float>::max()) || (float) value < def->range.start ||
        (float) value > def->range.end)
        fail ("value " + text + " out of range for " + id + " (" + juce::String (def->range.start) + " to " +
              juce::String (def->range.end) + ")");
    // Choices and toggles have no values between steps, so 1.5 is refused here rather than
    // rounded. The range was checked first, so 7.5 on a range of 0 to 3 is reported as out of
    // range.
    if (def->type != pv::ParamDef::continuous && !juce::exactlyEqual (value, std::floor (value)))
        fail (id + " takes a whole number, got " + text);

    return { param, param->convertTo0to1 ((float) value) };
}
} // namespace

void applySettings (PulsanvexFxProcessor& proc, const std::vector<std::pair<juce::String, juce::String>>& sets)
{
    // Settings take effect in the given order, so the last of two for one id wins. A bad entry
    // throws after the ones before it have already been set.
    for (const auto& [id, text] : sets)
    {
        const auto [param, normalised] = resolveSetting (proc, id, text);
        param->setValueNotifyingHost (normalised);
    }
}

std::vector<ParameterChange> automationChanges (PulsanvexFxProcessor& proc, const std::vector<Automation>& automations,
                                                double sampleRate)
{
    std::vector<ParameterChange> changes;
    for (const auto& a : automations)
    {
        // Only resolves and checks the value; the parameter itself is not touched until render
        // reaches the change.
        const auto [param, normalised] = resolveSetting (proc, a.id, a.value);
        // Keeps the product well inside the range of a 64-bit integer, since llround has no
        // defined result beyond it. The negated form also catches NaN.
        if (!(a.seconds * sampleRate < 9.0e15))
            fail ("--automate " + a.id + ": the time " + juce::String (a.seconds) + " s is too late");
        // Rounds to the nearest sample: 1.5 s at 48000 Hz becomes sample 72000.
        changes.push_back ({ (juce::int64) std::llround (a.seconds * sampleRate), param, normalised });
    }
    // render looks no further than the next entry, so the list has to ascend. Stability matters
    // when two changes for one parameter fall on the same sample: the one given later is applied
    // later and stays.
    std::stable_sort (changes.begin(), changes.end(),
                      [] (const ParameterChange& x, const ParameterChange& y) { return x.sample < y.sample; });
    return changes;
}

juce::String parameterTable (PulsanvexFxProcessor& proc)
{
    juce::String out;
    out << juce::String ("#").paddedLeft (' ', 3) << "  " << juce::String ("id").paddedRight (' ', 18)
        << juce::String ("name").paddedRight (' ', 20) << juce::String ("range").paddedRight (' ', 22) << "default\n";
    const auto& defs = proc.registry->defs;
    for (size_t i = 0; i < defs.size(); ++i)
    {
        const auto& d = defs[i];
        juce::String range, def;
        if (d.type == pv::ParamDef::toggle)
        {
            range = "off/on";
            def = d.defaultValue > 0.5f ? "on" : "off";
        }
        else if (d.type == pv::ParamDef::choice)
        {
            // The highest index is one less than the number of entries, so three entries print as
            // "0..2 (choice)".
            range = "0.." + juce::String (d.choices.size() - 1) + " (choice)";
            def = juce::String ((int) d.defaultValue) + " " + d.choices[(int) d.defaultValue].quoted();
        }
        else
        {
            range = juce::String (d.range.start, 2) + " .. " + juce::String (d.range.end, 2);
            def = juce::String (d.defaultValue, 3);
        }
        // The widths match the heading's. Padding does not cut, so a longer text pushes the rest
        // of its row to the right.
        out << juce::String ((int) i).paddedLeft (' ', 3) << "  " << d.id.paddedRight (' ', 18)
            << d.name.paddedRight (' ', 20) << range.paddedRight (' ', 22) << def << "\n";
        // Entries are listed in index order, so counting from 0 gives the number that can be used
        // in place of the text.
        if (d.type == pv::ParamDef::choice)
            out << "       " << d.choices.joinIntoString (" | ") << "\n";
    }
    return out;
}

juce::AudioBuffer<float> render (PulsanvexFxProcessor& proc, const juce::AudioBuffer<float>& input,
                                 const juce::AudioBuffer<float>* sidechain, const RenderSettings& s)
{
    const int sideChannels = sidechain != nullptr ? sidechain->getNumChannels() : 0;
    if (sideChannels > 2)
        fail ("the sidechain must be mono or stereo, not " + juce::String (sideChannels) + " channels");

    // Input bus 1 carries the sidechain. Its width has to match the buffer given, because the copy
    // loop below writes one block channel per sidechain channel.
    auto layout = proc.getBusesLayout();
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = sideChannels == 0   ? juce::AudioChannelSet::disabled()
                                             : sideChannels == 1 ? juce::AudioChannelSet::mono()
                                                                 : juce::AudioChannelSet::stereo();
    if (!proc.setBusesLayout (layout))
        fail ("the plug-in refused the bus layout");

    // The processor holds a plain pointer to this local object, so it is cleared again before the
    // function returns.
    SongPlayHead head (s.tempo, s.sampleRate);
    proc.setPlayHead (&head);
    proc.setRateAndBufferSizeDetails (s.sampleRate, s.blockSize);
    proc.setNonRealtime (true); // the reverb waits for its response rather than start silent
    proc.prepareToPlay (s.sampleRate, s.blockSize);

    const int inLength = input.getNumSamples();
    const int maxTail = (int) std::ceil (s.maxTailSeconds * s.sampleRate);
    // One second's worth of samples: the tail must stay quiet for that long before it counts as
    // over.
    const int silenceNeeded = (int) s.sampleRate;
    const float silenceFloor = 1.0e-5f; // -100 dBFS

    // Channels 0 and 1 are the main pair and the sidechain follows from channel 2. At least two
    // are needed because the output is read back from the first two.
    const int totalChannels = proc.getTotalNumInputChannels() > 2 ? proc.getTotalNumInputChannels() : 2;
    juce::AudioBuffer<float> block (juce::jmax (2, totalChannels), s.blockSize);
    // Sized for the longest possible result and trimmed to what was rendered at the end.
    juce::AudioBuffer<float> out (2, inLength + maxTail);
    juce::MidiBuffer midi;

    // Automation may switch something on after the input has ended, so the
    // tail only counts as over once the last change has been heard.
    const juce::int64 lastChange = s.changes.empty() ? 0 : s.changes.back().sample;
    size_t nextChange = 0;

    int pos = 0, quietRun = 0;
    while (pos < inLength + maxTail)
    {
        // Applies whatever is due at or before this position, so changes at sample 0 arrive before
        // the first block. Resetting the quiet count gives the altered sound a full second to show
        // itself. A change placed beyond the longest tail is not reached.
        for (; nextChange < s.changes.size() && s.changes[nextChange].sample <= pos; ++nextChange)
        {
            s.changes[nextChange].parameter->setValueNotifyingHost (s.changes[nextChange].normalised);
            quietRun = 0;
        }
        int n = juce::jmin (s.blockSize, inLength + maxTail - pos);
        // Ends the block where the next change falls. With blocks of 512 and a change at sample
        // 700, the blocks cover 0 to 511, then 512 to 699 (188 samples), and the change is set
        // before sample 700. The loop above has used up changes at or before pos, so n stays at
        // least 1.
        if (nextChange < s.changes.size())
            n = (int) juce::jmin ((juce::int64) n, s.changes[nextChange].sample - pos);
        // The last flag keeps the memory already allocated, so a short block does not cost a
        // reallocation when the next one is full size again.
        block.setSize (block.getNumChannels(), n, false, false, true);
        // The block still holds the previous output; clearing it also supplies the silence after
        // the end of the input or of a short sidechain.
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
        {
            // Mono input feeds both sides; input channels beyond the second are not used.
            const int src = juce::jmin (ch, input.getNumChannels() - 1);
            // Counts what the input still has for this block: with 1000 samples in total, at
            // position 768 and n of 512, that is 232, and the rest stays silent. Past the end it
            // is 0.
            const int avail = juce::jlimit (0, n, inLength - pos);
            if (avail > 0)
                block.copyFrom (ch, 0, input, src, pos, avail);
        }
        for (int ch = 0; ch < sideChannels; ++ch)
        {
            // The sidechain has its own length: a shorter one falls silent early, a longer one
            // goes on into the tail.
            const int avail = juce::jlimit (0, n, sidechain->getNumSamples() - pos);
            if (avail > 0)
                block.copyFrom (2 + ch, 0, *sidechain, ch, pos, avail);
        }

        head.position = pos;
        proc.processBlock (block, midi);
        out.copyFrom (0, pos, block, 0, 0, n);
        out.copyFrom (1, pos, block, 1, 0, n);

        // Only samples after the input's end count, so a silent passage or ending within the input
        // does not shorten the tail. The run carries over from block to block, and one louder
        // sample on either side sets it back to 0.
        if (pos + n > inLength)
        {
            // Count how long the tail has stayed below the floor, sample by sample.
            for (int i = juce::jmax (0, inLength - pos); i < n; ++i)
            {
                const bool quiet = std::abs (block.getSample (0, i)) < silenceFloor &&
                                   std::abs (block.getSample (1, i)) < silenceFloor;
                quietRun = quiet ? quietRun + 1 : 0;
            }
        }
        pos += n;
        // Measured against the longest possible tail, so a render that stops early ends with a
        // fraction below 1.
        if (s.progress)
            s.progress ((double) pos / (double) (inLength + maxTail));
        // Tested at block ends, so the quiet stretch kept can be longer than one second by part of
        // a block.
        if (pos > inLength && pos > lastChange && quietRun >= silenceNeeded)
            break;
    }
    proc.releaseResources();
    proc.setPlayHead (nullptr);
    out.setSize (2, pos, true);
    return out;
}

} // namespace orlune
