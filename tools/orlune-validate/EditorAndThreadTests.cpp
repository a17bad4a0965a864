// The editor as a host shows it, parameters changed from the message thread
// while audio runs elsewhere, and the real-time record of every process call.
#include "orlune-validate/Validator.h"

#include "orlune-host/PluginHost.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace orlune::validate
{
namespace
{
// Runs the message loop for the given time on the calling thread, which must be the message
// thread. Between calls nothing posted to that thread is handled, so the tests decide here when
// editor callbacks and timers get their turn.
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Audio on its own thread until stopped; the first output problem ends it.
class AudioThread
{
public:
    explicit AudioThread (Hosted& hosted, int block = 256) : h (hosted)
    {
        // Started in the body, after the members it uses have been initialised; audio is running
        // from construction on.
        worker = std::thread (
            [this, block]
            {
                // Allocated once ahead of the loop and reused for each block.
                juce::AudioBuffer<float> b (h.mainChannels(), block);
                while (!stop)
                {
                    h.fillInput (b, block);
                    const auto p = h.process (b);
                    // Counted before the result is looked at, so the block that failed is
                    // included.
                    ++blocks;
                    if (p.isNotEmpty())
                    {
                        // A plain string without a lock: it is written here and read in finish
                        // after the join, so the two threads do not touch it at once.
                        problem = p;
                        break;
                    }
                }
            });
    }
    // May be called again: after the first join the thread is no longer joinable, and the same
    // text is returned. The editor test relies on this by calling it twice in one statement.
    juce::String finish()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        return problem;
    }
    // Covers early returns from a test. Destroying a std::thread that is still joinable would end
    // the whole program.
    ~AudioThread() { finish(); }
    std::atomic<int> blocks { 0 };

private:
    Hosted& h;
    std::atomic<bool> stop { false };
    juce::String problem;
    std::thread worker;
};

// Returns null after recording the failure, so callers just leave. On success the editor is on the
// desktop and has had time to handle its first messages.
std::unique_ptr<juce::AudioProcessorEditor> openEditor (Hosted& h, Outcome& out)
{
    std::unique_ptr<juce::AudioProcessorEditor> ed (h.plugin->createEditorIfNeeded());
    if (!out.expect (ed != nullptr, "no editor"))
        return nullptr;
    ed->setVisible (true);
    ed->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    // Long enough for the window's first configure events and the callbacks
    // they post: JUCE's XEmbedComponent (the LV2 host's editor frame) posts
    // one that holds a raw pointer to itself, so closing before it ran would
    // leave it dangling.
    pump (h.owner != nullptr && h.owner->isLv2() ? 150 : 30);
    return ed;
}

void closeEditor (std::unique_ptr<juce::AudioProcessorEditor>& ed)
{
    // The first wait lets callbacks already posted to the editor run while it still exists; the
    // second handles what its destruction posts.
    pump (20);
    ed.reset();
    pump (10);
}

void editor (Context& ctx, Outcome& out)
{
    // A missing display counts as a failure and not as a skip, so a run cannot pass without having
    // opened the editor.
    if (!ctx.hasDisplay())
    {
        out.fail ("no display (run under xvfb-run -a, or pass --no-editor)");
        return;
    }
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    out.expect (h->plugin->hasEditor(), "hasEditor() is false");
    h->prepare (48000.0, 256);

    const int opens = ctx.scaled (10);
    // First pass: open and close with no audio running, so a failure here has nothing to do with
    // the audio thread.
    for (int i = 0; i < opens; ++i)
    {
        auto ed = openEditor (*h, out);
        if (ed == nullptr)
            return;
        if (i == 0)
            out.note ("editor " + juce::String (ed->getWidth()) + " x " + juce::String (ed->getHeight()));
        out.expect (ed->getWidth() > 0 && ed->getHeight() > 0, "editor of size 0");
        closeEditor (ed);
    }

    {
        // Second pass: the same under running audio. The thread object is declared before the
        // editors, so on an early return the editor goes first, then the thread is stopped and
        // joined, and the hosted plug-in outlives both.
        AudioThread audio (*h);
        for (int i = 0; i < opens; ++i)
        {
            auto ed = openEditor (*h, out);
            if (ed == nullptr)
                return;
            closeEditor (ed);
        }
        auto ed = openEditor (*h, out);
        // Every parameter set 100 times while the editor is shown and audio runs.
        for (int round = 0; round < 100; ++round)
        {
            // The values are normalised, from 0 up to 1, so they fit whatever range the parameter
            // has in plain units.
            for (auto* p : h->params)
                p->setValueNotifyingHost (ctx.random.nextFloat());
            // The short waits keep the changes dense while still handling messages; every tenth
            // round waits longer so the editor has time to repaint. Over 100 rounds that is 10
            // times 20 ms and 90 times 2 ms, 380 ms in all.
            pump (round % 10 == 0 ? 20 : 2);
        }
        // Restores from a background thread while the editor is open.
        const auto a = h->state();
        // Atomic because the loader sets it while the message thread polls it.
        std::atomic<bool> loaded { false };
        std::thread loader (
            [&]
            {
                for (int i = 0; i < ctx.scaled (50); ++i)
                    h->restore (a);
                loaded = true;
            });
        // Keeps handling messages until the restores are done; joining straight away would block
        // the message thread, and the open editor could not react to them.
        while (!loaded)
            pump (2);
        // The loader captures locals by reference, so it has to be joined before this scope ends.
        loader.join();
        closeEditor (ed);
        out.expect (audio.finish().isEmpty(), "while the editor was open: " + audio.finish());
        // The count is the pass without audio, the pass with audio and the one editor held open:
        // 10 opens a pass give 21.
        out.note (juce::String (opens * 2 + 1) + " opens, 100 rounds of every parameter while shown, " +
                  juce::String (audio.blocks.load()) + " blocks processed meanwhile");
    }
}

// Works in two steps: random changes from this thread race against the audio thread, then, with
// audio stopped, the saved state is compared with what the host side reports for each parameter.
// The first step finds bad output, the second finds changes that were lost on the way.
void parameterThreadSafety (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    h->prepare (48000.0, 64);
    switchEveryModuleOn (*h);
    int changes = 0;
    {
        AudioThread audio (*h, 64);
        // The run time grows with the strictness: a strictness of 5 gives half a second.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) (100 * ctx.options.strictness);
        while (juce::Time::getMillisecondCounter() < end)
        {
            auto* p = h->params[(size_t) ctx.random.nextInt ((int) h->params.size())];
            p->setValueNotifyingHost (ctx.random.nextFloat());
            // Handles messages once every 64 changes. Doing it after each change would thin out
            // the traffic this test is meant to create.
            if (++changes % 64 == 0)
                pump (1);
        }
        // Stops and joins the thread, so the comparison below does not run against moving values.
        const auto problem = audio.finish();
        out.expect (problem.isEmpty(), problem);
        out.note (juce::String (changes) + " changes from the message thread during " +
                  juce::String (audio.blocks.load()) + " blocks on the audio thread");
    }
    // Once audio is quiet the plug-in must hold what the host set last.
    h->settle();
    h->settle();
    const auto xml = stateElementOf (h->state());
    if (!out.expect (xml != nullptr, "no state"))
        return;
    int wrong = 0;
    juce::String first;
    for (size_t i = 0; i < h->params.size(); ++i)
    {
        // ids and params run in parallel: the same index means the same parameter.
        const auto& id = h->ids[(int) i];
        const auto* d = h->def (id);
        auto* child = xml->getChildByAttribute ("id", id);
        // Parameters without a registry entry or without an entry in the saved state have nothing
        // to compare and are passed over.
        if (d == nullptr || child == nullptr)
            continue;
        const float plain = (float) child->getDoubleAttribute ("value");
        auto* hp = h->params[i];
        // A discrete parameter may still report the raw value the host set, while the state holds
        // the step it snapped to. With 4 steps a host value of 0.4 becomes round(0.4 * 3) = 1, and
        // the normalised place of step 1 is compared. Without this, correct snapping would show up
        // as a difference.
        const float host = hp->isDiscrete()
                               ? h->normalisedFor (id, std::round (hp->getValue() * (float) (hp->getNumSteps() - 1)))
                               : hp->getValue();
        // Both sides are on the normalised scale, so one tolerance suits any range. The increment
        // sits behind the comparison: it counts differing parameters only, and the text is taken
        // from the first of them.
        if (std::abs (h->normalisedFor (id, plain) - host) > 1e-3f && wrong++ == 0)
            first = id + " host " + juce::String (h->params[i]->getValue()) + ", plug-in " + juce::String (plain);
    }
    out.expect (wrong == 0,
                juce::String (wrong) + " parameters differ between host and plug-in (first: " + first + ")");
}

// Fails with the first offences when this instance's own code did anything
// an audio thread must not since the last check.
void expectRealtimeClean (Hosted& h, Outcome& out, const juce::String& what)
{
    const auto& c = h.realtime.plugin;
    if (c.total() > 0)
        out.fail (what + ": " + juce::String ((juce::int64) c.allocations) + " allocations, " +
                  juce::String ((juce::int64) c.frees) + " frees, " + juce::String ((juce::int64) c.locks) +
                  " locks, " + juce::String ((juce::int64) c.systemCalls) +
                  " system calls by the plug-in's code; first: " + h.realtimeOffences.joinIntoString (" | "));
    // Called whether or not the check failed, so that counts from this step are not held against
    // the next one.
    h.owner->collect (h);
}

// Stops at the first problem, since one report per mode is enough to find the cause. It judges the
// output only; the callers follow it with expectRealtimeClean for the counts.
void processBlocks (Hosted& h, Outcome& out, int blocks, int size, const juce::String& what)
{
    juce::AudioBuffer<float> b (h.mainChannels(), size);
    for (int i = 0; i < blocks; ++i)
    {
        h.fillInput (b, size);
        const auto problem = h.process (b, size);
        if (problem.isNotEmpty())
        {
            out.fail (what + ": " + problem);
            return;
        }
    }
}

// A short stereo impulse response (a decaying noise burst) as a 16-bit WAV
// file, as a user's would be. Written by hand: the validator hosts, it links
// no audio file formats of its own.
juce::File writeImpulseResponse (const juce::File& folder, double sampleRate, double seconds)
{
    // The rate is part of the name, so the files for 48000 and 44100 can lie side by side in one
    // folder.
    auto file = folder.getChildFile ("room-" + juce::String (sampleRate, 0) + ".wav");
    const int n = (int) (seconds * sampleRate);
    const auto rate = (juce::uint32) sampleRate;
    juce::MemoryOutputStream wav;
    // Two channels of two bytes per frame: 0.4 s at 48000 Hz is 19200 frames and 76800 bytes.
    const auto dataBytes = (juce::uint32) (n * 2 * 2);
    wav.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36. JUCE's writeInt and writeShort are little-endian, as
    // the format requires.
    wav.writeInt ((int) (36 + dataBytes));
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1); // PCM
    wav.writeShort (2); // stereo
    wav.writeInt ((int) rate);
    // Bytes per second, at 4 bytes a frame: 192000 for 48000 Hz. The next two fields are the bytes
    // per frame and the bits per sample.
    wav.writeInt ((int) (rate * 4));
    wav.writeShort (4);
    wav.writeShort (16);
    wav.write ("data", 4);
    wav.writeInt ((int) dataBytes);
    // A fixed seed, so the response is the same on every run and a failure can be repeated.
    juce::Random r (7);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The noise lies between -0.5 and 0.5, so scaling to 16 bits cannot clip. The decay
            // reaches exp(-6), about 0.0025, at the end whatever the length.
            const float v = (r.nextFloat() - 0.5f) * std::exp (-6.0f * (float) i / (float) n);
            wav.writeShort ((short) juce::roundToInt (v * 32767.0f));
        }
    // Returns an empty File when writing fails; the caller notices through existsAsFile.
    return file.replaceWithData (wav.getData(), wav.getDataSize()) ? file : juce::File();
}

// Every call a host makes on its audio thread, through every mode of the
// rack: each choice of every choice parameter (module modes, delay times,
// reverb types, mid/side), every Motion source with every target, both Duck
// sources, the wrapper's bypass, parameter changes made on the audio thread
// itself, impulse-response loads while audio runs and restores from another
// thread. Every one of them must count 0 for the plug-in's own code.
void realtimeCoverage (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    h->prepare (48000.0, 64);
    switchEveryModuleOn (*h);
    // These two are set by hand so that the first check already includes modulation and ducking.
    h->setPlain ("mod_src", 1.0f);
    h->setPlain ("duck_on", 1.0f);
    processBlocks (*h, out, 8, 64, "every module on");
    expectRealtimeClean (*h, out, "every module on");

    int modes = 0;
    for (const auto& d : ctx.registry.defs)
    {
        // The Motion source and target are left to the loop over their pairs below, which covers
        // each choice of both.
        if (d.type != pv::ParamDef::choice || d.id == "mod_src" || d.id == "mod_target")
            continue;
        for (int k = 0; k < d.choices.size(); ++k)
        {
            h->setPlain (d.id, (float) k);
            // A few blocks per choice, so the call that makes the switch and those that follow it
            // are both counted. Checking after each choice ties an offence to the mode named in
            // the message.
            processBlocks (*h, out, 6, 64, d.id + " " + d.choices[k]);
            expectRealtimeClean (*h, out, d.id + " = " + d.choices[k]);
            ++modes;
        }
        // Puts the default back, so the next parameter is tried without this one's last choice
        // still in force.
        h->setPlain (d.id, d.defaultValue);
    }

    const auto* sources = ctx.registry.find ("mod_src");
    const auto* targets = ctx.registry.find ("mod_target");
    int motions = 0;
    // The loops hang on this check, so a missing parameter is reported and its null pointer is not
    // used. Three sources and five targets would make 15 pairs.
    if (out.expect (sources != nullptr && targets != nullptr, "no Motion source or target parameter"))
        for (int src = 0; src < sources->choices.size(); ++src)
            for (int target = 0; target < targets->choices.size(); ++target)
            {
                h->setPlain ("mod_src", (float) src);
                h->setPlain ("mod_target", (float) target);
                h->setPlain ("mod_depth", 1.0f);
                const auto what = "Motion " + sources->choices[src] + " on " + targets->choices[target];
                processBlocks (*h, out, 6, 64, what);
                expectRealtimeClean (*h, out, what);
                ++motions;
            }

    for (int duck : { 0, 1 })
    {
        h->setPlain ("duck_src", (float) duck);
        processBlocks (*h, out, 16, 64, "Duck source " + juce::String (duck));
        expectRealtimeClean (*h, out, "Duck source " + juce::String (duck));
    }

    if (h->bypass != nullptr)
    {
        // On and off twice, so each direction of the switch is also taken after the other has
        // already happened once.
        for (float v : { 1.0f, 0.0f, 1.0f, 0.0f })
        {
            h->bypass->setValueNotifyingHost (v);
            processBlocks (*h, out, 4, 64, "bypass " + juce::String (v));
        }
        expectRealtimeClean (*h, out, "the wrapper's bypass");
    }

    // Automation from the audio thread itself: the host sets values there,
    // trapped, between its process calls.
    {
        std::thread audio (
            [&]
            {
                // A generator of its own for this thread. Drawing the seed from the shared one is
                // no race, because the thread that owns it is waiting in join.
                juce::Random r (ctx.random.nextInt64());
                juce::AudioBuffer<float> b (h->mainChannels(), 64);
                for (int i = 0; i < ctx.scaled (400); ++i)
                {
                    // Traps this thread for the parameter calls alone. What disarm returns is
                    // added to the instance's record, where expectRealtimeClean finds it along
                    // with the counts of the process calls.
                    rt::arm();
                    for (int k = 0; k < 4; ++k)
                        h->params[(size_t) r.nextInt ((int) h->params.size())]->setValueNotifyingHost (r.nextFloat());
                    h->note (rt::disarm());
                    h->fillInput (b, 64);
                    h->process (b, 64);
                }
            });
        audio.join();
        expectRealtimeClean (*h, out, "parameter changes on the audio thread");
    }

    // Impulse responses loaded while audio runs: restores from the message
    // thread and from another thread, a file at the prepared rate, one at
    // another rate, and back to the built-in hall.
    juce::TemporaryFile folderName;
    // The temporary file object supplies just a unique path, which is then made into a folder.
    const auto folder = folderName.getFile();
    folder.createDirectory();
    const juce::File files[] = { writeImpulseResponse (folder, 48000.0, 0.4),
                                 writeImpulseResponse (folder, 44100.0, 1.2) };
    h->setPlain ("fxM_rev_type", 4.0f);
    // Lets the change arrive before the state is taken, since the states built below start from
    // this one.
    h->settle();
    const auto base = h->state();
    const auto element = stateElementOf (base);
    int loads = 0;
    if (out.expect (element != nullptr, "the state holds no readable state element") &&
        out.expect (files[0].existsAsFile() && files[1].existsAsFile(), "could not write an impulse response"))
    {
        // The states are built before audio starts and only read afterwards, so the message thread
        // and the loader can use them in turn without copying. Each is the base state with a
        // different "ir" attribute.
        std::vector<juce::MemoryBlock> states;
        for (const juce::String& path : { files[0].getFullPathName(), juce::String(), files[1].getFullPathName() })
        {
            juce::XmlElement copy (*element);
            copy.setAttribute ("ir", path);
            auto blob = base;
            replaceStateElement (blob, copy);
            states.push_back (blob);
        }
        AudioThread audio (*h, 64);
        for (int round = 0; round < ctx.scaled (6); ++round)
            for (const auto& state : states)
            {
                h->restore (state);
                ++loads;
                // Time for a load to finish and be taken up while blocks keep running, before the
                // next restore replaces it.
                pump (60);
            }
        std::atomic<bool> done { false };
        std::thread loader (
            [&]
            {
                for (int round = 0; round < ctx.scaled (6); ++round)
                    for (const auto& state : states)
                    {
                        h->restore (state);
                        // loads is a plain int: the message thread counts in its own loop before
                        // this thread starts, and does not read it again until after the join.
                        // With 3 states and 6 rounds both loops together give 36.
                        ++loads;
                        juce::Thread::sleep (30);
                    }
                done = true;
            });
        while (!done)
            pump (5);
        loader.join();
        // Audio keeps running a little longer, so that the end of the last load is also processed
        // and counted.
        pump (100);
        const auto problem = audio.finish();
        out.expect (problem.isEmpty(), "while impulse responses loaded: " + problem);
        out.note (juce::String (audio.blocks.load()) + " blocks while " + juce::String (loads) +
                  " restores loaded impulse responses");
    }
    // Outside the scope of the audio thread, so the counts have stopped changing when they are
    // read.
    expectRealtimeClean (*h, out, "impulse-response loads and restores while processing");
    // Needed because the temporary file object cannot delete a folder that still has files in it.
    folder.deleteRecursively();
    out.note (juce::String (modes) + " module and rack modes, " + juce::String (motions) +
              " Motion source and target pairs, both Duck sources, the bypass, audio-thread automation");
}

void realtimeSafety (Context& ctx, Outcome& out)
{
    // One more heavy run of our own, then the record of every earlier test.
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    // Each pass prepares the same instance again with another rate and block size, from 32 to 4096
    // samples, so what one setup leaves behind is met by the next.
    for (auto [sr, bs] : { std::pair { 44100.0, 512 }, { 48000.0, 32 }, { 96000.0, 1024 }, { 192000.0, 4096 } })
    {
        h->prepare (sr, bs);
        // Repeated in each pass, because the random changes of the pass before may have switched
        // modules off.
        switchEveryModuleOn (*h);
        h->setPlain ("mod_src", 2.0f);
        h->setPlain ("duck_on", 1.0f);
        juce::AudioBuffer<float> b (h->mainChannels(), bs);
        for (int i = 0; i < ctx.scaled (50); ++i)
        {
            h->params[(size_t) ctx.random.nextInt ((int) h->params.size())]->setValueNotifyingHost (
                ctx.random.nextFloat());
            h->fillInput (b, bs);
            h->process (b);
        }
    }
    // Releases the instance first, so nothing of it is still running when the totals are read.
    h.reset();
    const auto& t = ctx.realtime;
    if (ctx.watchedFunctions == 0)
        out.note ("no symbol table for the plug-in's own code: everything its library does counts, but an outer lock");
    else
        out.note (juce::String (ctx.watchedFunctions) + " functions of the plug-in's own code watched");
    // One wording for the three groups of counts below, so their lines can be compared directly.
    const auto line = [] (const rt::Counts& c)
    {
        return juce::String ((juce::int64) c.allocations) + " allocations, " + juce::String ((juce::int64) c.frees) +
               " frees, " + juce::String ((juce::int64) c.locks) + " locks and waits, " +
               juce::String ((juce::int64) c.systemCalls) + " system calls (file I/O, sleeps, yields, futex)";
    };
    out.note ("over every trapped call of this run, by the plug-in's own code: " + line (t.plugin));
    out.note ("by JUCE's wrapper with none of our code on the stack (its callback lock, parameter listener lists, "
              "thread-local storage on a thread's first call): " +
              line (t.framework));
    if (!ctx.frameworkOffences.isEmpty())
        out.note ("the framework's first: " + ctx.frameworkOffences.joinIntoString (" | "));
    out.note ("by the validator's hosting code (not held against the plug-in): " + line (t.host));
    // Only the plug-in's own counts can fail the test; those of the framework and of the hosting
    // code are reported as notes. The totals span the whole run, so a failure here can stem from
    // an earlier test.
    if (t.plugin.total() > 0)
        out.fail ("the plug-in's code allocated, freed, locked or made a system call on the audio thread; first: " +
                  ctx.realtimeOffences.joinIntoString (" | "));
}
} // namespace

void addEditorAndThreadTests (std::vector<Test>& tests)
{
    tests.push_back ({ "editor", 5, editor });
    tests.push_back ({ "parameter changes from the message thread while processing", 5, parameterThreadSafety });
    tests.push_back ({ "real-time coverage of every mode and host call", 1, realtimeCoverage });
    // Last: it sums up every process call of the tests before it.
    tests.push_back ({ "real-time safety", 1, realtimeSafety });
}

} // namespace orlune::validate
