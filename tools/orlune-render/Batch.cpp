/*
 * Runs a batch in fixed steps on the calling thread: checks of what all files share, checks of
 * each file, the chain and snapshot files, then the renders. A failure of one file is kept as text
 * in its entry, which keeps it out of the queue or counts it as failed at the end; a shared
 * failure leaves as an exception. While rendering, the calling thread starts jobs, sleeps until
 * one is done, joins it, destroys its processor and prints its line. Workers hand results back
 * through their file's entry and a done flag.
 */
#include "orlune-render/Batch.h"
#include "orlune-render/Interrupt.h"

#include "orlune-render/Fail.h"
#include "orlune-render/FileChecks.h"
#include "orlune-render/Progress.h"
#include "orlune-render/RenderJob.h"
#include "orlune-render/Snapshot.h"

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orlune
{

namespace
{
struct BatchFile
{
    juce::String name; // as given on the command line
    juce::File input, output;
    // Empty means no failure so far. A worker writes this before it sets done, and the main loop
    // reads it only after the join.
    juce::String error;
    double audioSeconds = 0.0, wallSeconds = 0.0;
};

// One file on its way through a worker. The processor is built and destroyed
// on the message thread (its timers and the link belong there); the worker
// only prepares and processes it, as a host's audio thread would.
struct Job
{
    // Points into the batch's file list, which must not grow or move once jobs exist.
    BatchFile* file = nullptr;
    std::unique_ptr<PulsanvexFxProcessor> proc;
    std::thread worker;
    // Written by the worker and read by the main loop without the lock, hence atomic.
    std::atomic<double> fraction { 0.0 };
    std::atomic<bool> done { false };
    double startedMs = 0.0;
};

class Batch
{
public:
    // Only a reference is kept, so the options must outlive the batch; the workers read them too.
    explicit Batch (const RenderOptions& o) : opts (o) {}

    int run()
    {
        const double startMs = juce::Time::getMillisecondCounterHiRes();
        checkBatch();
        for (auto& f : files)
            checkFile (f);
        // Comes after the file checks but doesn't depend on them: the chain and snapshot are
        // written even if every input was refused.
        writeRackFiles();
        renderAll();
        progress.clear();

        // With 2 of 5 files failed this prints "rendered 3 of 5 files" and returns 1.
        int failed = 0;
        for (const auto& f : files)
            failed += f.error.isNotEmpty() ? 1 : 0;
        const auto seconds = juce::String ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0, 1);
        const int total = (int) files.size();
        if (failed == 0)
            std::cout << "rendered " << total << (total == 1 ? " file" : " files") << " into "
                      << outDir.getFullPathName() << " in " << seconds << " s\n";
        else
            std::cout << "rendered " << total - failed << " of " << total << " files into " << outDir.getFullPathName()
                      << " in " << seconds << " s; " << failed << " failed\n";
        return failed == 0 ? 0 : 1;
    }

private:
    // Everything that concerns every file, before any file is looked at.
    void checkBatch()
    {
        outDir = fromWorkingFolder (opts.outDir);
        checkWritableFolder (outDir);

        // The rack once here, so a bad --set or chain stops the batch at once.
        rack = std::make_unique<PulsanvexFxProcessor>();
        setUpRack (*rack, opts, true);

        // Sources are files the batch reads, targets files it writes; both lists are completed per
        // file in checkFile.
        if (opts.chain.isNotEmpty())
            sources.push_back ({ "chain file", fromWorkingFolder (opts.chain) });
        if (opts.saveChain.isNotEmpty())
        {
            // The extension is set before the check, so the name checked is the name written.
            chainOut = fromWorkingFolder (opts.saveChain).withFileExtension ("pvchain");
            checkWritableTarget (chainOut, "chain file");
            targets.push_back ({ "chain file", chainOut });
        }
        if (opts.snapshot.isNotEmpty())
        {
            png = fromWorkingFolder (opts.snapshot);
            checkWritableTarget (png, "snapshot file");
            targets.push_back ({ "snapshot file", png });
        }
        if (opts.sidechain.isNotEmpty())
        {
            sideFile = fromWorkingFolder (opts.sidechain);
            note (sideFile, checkAudioInput (sideFile, "sidechain"));
            sources.push_back ({ "sidechain", sideFile });
        }
        refuseOverlaps (sources, targets);

        // Outputs share one folder, so the file name alone is the key: a/kick.flac and b/kick.wav
        // both become kick.wav and stop the batch. The same input given twice does too.
        std::map<juce::String, juce::String> byOutput;
        for (const auto& name : opts.inputs)
        {
            BatchFile f;
            f.name = name;
            f.input = fromWorkingFolder (name);
            f.output = outDir.getChildFile (f.input.getFileNameWithoutExtension() + ".wav");
            const auto [at, fresh] = byOutput.emplace (f.output.getFileName(), name);
            if (!fresh)
                fail (at->second + " and " + name + " would both be written to " + f.output.getFullPathName());
            // The set is complete before checkFile runs, so the first file's output is also
            // compared with the last input.
            inputIds.insert (fileIdentity (f.input));
            files.push_back (f);
        }

        // Read in full only after the cheaper checks above, and held once for all workers.
        if (opts.sidechain.isNotEmpty())
            sidechain = readAudioInput (sideFile, "sidechain");
    }

    // What can be known of a file before rendering it; a failure is its line.
    void checkFile (BatchFile& f)
    {
        try
        {
            // Copies, so that this file's input and output don't count against the next file.
            auto fileSources = sources;
            fileSources.push_back ({ "input", f.input });
            auto fileTargets = targets;
            fileTargets.push_back ({ "output", f.output });
            refuseOverlaps (fileSources, fileTargets);
            const auto id = fileIdentity (f.output);
            // A file that doesn't exist has an empty identity. Without the first test, one missing
            // input would make every new output look like an overwrite.
            if (id.isNotEmpty() && inputIds.count (id) > 0)
                fail ("the output would overwrite another input: " + f.output.getFullPathName());
            checkWritableTarget (f.output, "output");

            const auto info = checkAudioInput (f.input, "input");
            note (f.input, info);
            if (sidechain)
                checkSidechainRate (sidechain->sampleRate, info.sampleRate);
        }
        catch (const std::exception& e)
        {
            // Set before the report, which picks its wording and stream by this text.
            f.error = e.what();
            report (f);
        }
    }

    void writeRackFiles()
    {
        if (png != juce::File())
        {
            writeEditorSnapshot (*rack, png, opts.snapshotWidth, opts.snapshotHeight);
            std::cout << "wrote " << png.getFullPathName() << " (" << opts.snapshotWidth << "x" << opts.snapshotHeight
                      << ")\n";
        }
        if (chainOut != juce::File())
        {
            juce::String why;
            if (!rack->saveChainFile (chainOut, &why))
                fail ("cannot write chain file " + chainOut.getFullPathName() + ": " + why + "; nothing was replaced");
            std::cout << "wrote chain " << chainOut.getFullPathName() << "\n";
        }
        // The renders build processors of their own, so this one needn't stay alive beside them.
        rack.reset();
    }

    void renderAll()
    {
        std::vector<BatchFile*> queue;
        for (auto& f : files)
            if (f.error.isEmpty())
                queue.push_back (&f);
        if (queue.empty())
            return;

        // Three files on eight processors give 3 jobs; ten files with a setting of 2 give 2.
        const int jobs = juce::jmin ((int) queue.size(), opts.jobs > 0 ? opts.jobs : juce::SystemStats::getNumCpus());
        // Jobs stay at one heap address while this vector grows and shrinks, because each worker
        // holds a plain pointer to its job.
        std::vector<std::unique_ptr<Job>> running;
        size_t next = 0, finished = 0;

        while (finished < queue.size())
        {
            while ((int) running.size() < jobs && next < queue.size())
                running.push_back (start (*queue[next++]));

            {
                std::unique_lock<std::mutex> lock (mutex);
                // The timeout lets progress move while no job ends. A job that failed in start
                // sent no wake-up, but the condition is tested before sleeping, so it is collected
                // at once.
                wake.wait_for (lock, std::chrono::milliseconds (100),
                               [&]
                               {
                                   for (const auto& j : running)
                                       if (j->done.load())
                                           return true;
                                   return false;
                               });
            }

            for (auto it = running.begin(); it != running.end();)
            {
                auto& job = **it;
                if (!job.done.load())
                {
                    ++it;
                    continue;
                }
                // A job whose setup failed never got a thread, and joining that would throw.
                if (job.worker.joinable())
                    job.worker.join();
                // Only after the join, since the worker uses the processor until it ends.
                job.proc.reset();
                job.file->wallSeconds = (juce::Time::getMillisecondCounterHiRes() - job.startedMs) / 1000.0;
                report (*job.file);
                ++finished;
                it = running.erase (it);
            }

            // Finished jobs have left the running list and count as 1 each: one finished of four,
            // with two at 0.5 and 0.25, gives 1.75 / 4, about 44 %.
            double sum = (double) finished;
            for (const auto& j : running)
                sum += j->fraction.load();
            progress.update (sum / (double) queue.size(),
                             "rendering " + juce::String (finished) + " of " + juce::String ((int) queue.size()));
        }
    }

    std::unique_ptr<Job> start (BatchFile& f)
    {
        auto job = std::make_unique<Job>();
        job->file = &f;
        job->startedMs = juce::Time::getMillisecondCounterHiRes();
        try
        {
            job->proc = std::make_unique<PulsanvexFxProcessor>();
            setUpRack (*job->proc, opts, false);
        }
        catch (const std::exception& e)
        {
            f.error = e.what();
            // Returned as already done, so the main loop reports and counts it like any other job.
            job->done = true;
            return job;
        }

        job->worker = std::thread (
            [this, j = job.get()]
            {
                // An exception that left the thread's function would end the whole program, so
                // each becomes the file's error.
                try
                {
                    // Read here and not ahead of time, so only files being rendered hold their
                    // audio in memory.
                    const auto input = readAudioInput (j->file->input, "input");
                    j->file->audioSeconds =
                        renderToFile (*j->proc, input, sidechain ? &*sidechain : nullptr, j->file->output, opts,
                                      opts.tempo, [j] (double fraction) { j->fraction = fraction; });
                }
                catch (const std::exception& e)
                {
                    j->file->error = e.what();
                }
                catch (...)
                {
                    j->file->error = "unexpected failure";
                }
                {
                    // Set under the lock so the change can't fall between the main loop's test and
                    // its sleep, where the wake-up would be lost until the timeout.
                    const std::lock_guard<std::mutex> lock (mutex);
                    j->done = true;
                }
                wake.notify_one();
            });
        return job;
    }

    juce::String number (const BatchFile& f) const
    {
        const auto total = juce::String ((int) files.size());
        // The index comes from the element's address, so f must be an element of files, not a
        // copy. The third of twelve prints as "[ 3/12] ".
        const auto index = juce::String ((int) (&f - files.data()) + 1);
        return "[" + index.paddedLeft (' ', total.length()) + "/" + total + "] ";
    }

    void report (const BatchFile& f)
    {
        if (f.error.isNotEmpty())
            orlune::holdIfInterrupted();
        // Takes the progress display away first, so that it doesn't mix with the line printed
        // next.
        progress.clear();
        if (f.error.isNotEmpty())
            std::cerr << number (f) << f.name << ": error: " << f.error << std::endl;
        else
            std::cout << number (f) << f.name << " -> " << f.output.getFullPathName() << ": "
                      << juce::String (f.audioSeconds, 1) << " s of audio in " << juce::String (f.wallSeconds, 1)
                      << " s" << std::endl;
    }

    // A warning only: the file stays in the batch.
    void note (const juce::File& file, const InputInfo& info)
    {
        if (info.formatNote.isNotEmpty())
        {
            progress.clear();
            std::cerr << "orlune-render: warning: " << file.getFullPathName() << " " << info.formatNote << std::endl;
        }
    }

    const RenderOptions& opts;
    juce::File outDir, chainOut, png, sideFile;
    std::unique_ptr<PulsanvexFxProcessor> rack;
    std::vector<NamedFile> sources, targets;
    std::set<juce::String> inputIds;
    std::vector<BatchFile> files;
    std::optional<AudioFile> sidechain;
    std::mutex mutex;
    std::condition_variable wake;
    Progress progress;
};
} // namespace

// Errors of single files end up in the exit code; those of the whole batch pass through to the
// caller as exceptions.
int runBatch (const RenderOptions& opts)
{
    return Batch (opts).run();
}

} // namespace orlune
