// The files of orlune-render and orlune-presets on a real small disk made
// full, and renders stopped by a signal: every file is whole or the old one
// stays, and nothing hidden is left behind.
#include "FxPlugin/PluginProcessor.h"
#include "support/Process.h"
#include "support/RenderTool.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orlune::test;

namespace
{
// A tmpfs hands out its room in whole pages, so the room asked of leaveFree is given in multiples
// of this.
constexpr long long page = 4096;

// A tmpfs of its own, mounted over a folder of ours (root only), with a
// filler file that leaves exactly the room asked for.
class SmallDisk
{
public:
    // Without root the mount is not tried and mounted stays false; the tests look at it first and
    // skip.
    SmallDisk() : dir (folder.file ("disk"))
    {
        dir.createDirectory();
        mounted = ::geteuid() == 0 &&
                  ::mount ("tmpfs", dir.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
    }
    // The body runs before the members are destroyed, so the mount is gone before folder is.
    // MNT_DETACH takes it out of the tree even if something still holds a file on it open.
    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (dir.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    // Deletes the old filler, measures the free room, then reserves all but the bytes asked for in
    // a new one. On a disk with 16 MiB free, asking for 4 MiB makes a filler of 12 MiB. False
    // means the room is not exactly what was asked, and a test must not go on with it.
    bool leaveFree (long long bytes) const
    {
        const auto filler = dir.getChildFile ("filler");
        filler.deleteFile();
        struct statvfs vfs
        {
        };
        if (::statvfs (dir.getFullPathName().toRawUTF8(), &vfs) != 0)
            return false;
        const auto fill = (long long) vfs.f_bavail * (long long) vfs.f_frsize - bytes;
        const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
        // posix_fallocate takes real pages, where a file merely extended to that length would be
        // sparse and take none. It refuses a length of zero, so a disk with nothing to fill passes
        // by it.
        const bool filled = fd >= 0 && (fill <= 0 || ::posix_fallocate (fd, 0, (off_t) fill) == 0);
        ::close (fd);
        // Measured again, because the filesystem may round or keep pages of its own; an amount
        // that is not a multiple of the page, or more than the disk has, ends here as false.
        return filled && ::statvfs (dir.getFullPathName().toRawUTF8(), &vfs) == 0 &&
               (long long) vfs.f_bavail * (long long) vfs.f_frsize == bytes;
    }

    // Every name on the disk but the filler's.
    juce::StringArray names() const
    {
        juce::StringArray out;
        if (DIR* d = ::opendir (dir.getFullPathName().toRawUTF8()))
        {
            while (auto* e = ::readdir (d))
                if (juce::String n (e->d_name); n != "." && n != ".." && n != "filler")
                    out.add (n);
            ::closedir (d);
        }
        // readdir gives no particular order, and the tests compare this list with a fixed one.
        out.sort (false);
        return out;
    }

    // Must stay declared before dir, which is initialised from it.
    RenderFolder folder;
    const juce::File dir;
    bool mounted = false;
};

// A file that does not exist gives an empty block, so a lost file differs from any old content
// that was not empty.
juce::MemoryBlock contents (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

// Gives -1 for a file that no WAV reader opens, which matches no expected length. The stream is
// released to the format, which deletes it itself on failure because of the true.
int wavFrames (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    return r != nullptr ? (int) r->lengthInSamples : -1;
}

// Hidden files in a folder: the temporaries a writer may leave.
juce::StringArray hiddenIn (const juce::File& dir)
{
    // The signal tests use this list twice: a first entry tells that a write has begun, and an
    // empty list afterwards that its temporary is gone. A folder that cannot be opened also gives
    // an empty list, so it has to exist beforehand.
    juce::StringArray out;
    if (DIR* d = ::opendir (dir.getFullPathName().toRawUTF8()))
    {
        while (auto* e = ::readdir (d))
            if (e->d_name[0] == '.' && std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                out.add (e->d_name);
        ::closedir (d);
    }
    return out;
}

// orlune-render started directly (so a signal reaches it, not a shell),
// its stderr into a file.
struct Running
{
    // Above zero while the child has not been reaped; finished() and wait() set it back to -1 once
    // it has.
    pid_t pid = -1;
    juce::File errors;

    // Arguments and environment are built in full before the fork. Between fork and exec the child
    // makes plain system calls alone, since allocating there could hang on a lock that another
    // thread held at the fork.
    Running (const juce::StringArray& args, const juce::File& errorFile) : errors (errorFile)
    {
        std::vector<std::string> owned { ORLUNE_RENDER_BIN };
        for (const auto& a : args)
            owned.push_back (a.toStdString());
        // The pointers are taken once owned has stopped growing: a vector that grows moves its
        // strings, and a short string carries its characters with it.
        std::vector<char*> argv;
        for (auto& a : owned)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        // An interrupt ends the program from its signal thread with _exit,
        // leaving finished workers unjoined on purpose; a ThreadSanitizer
        // build would count them as leaked threads.
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back (*e);
        // Extends a TSAN_OPTIONS entry that is already there, so that "TSAN_OPTIONS=a=1" becomes
        // "TSAN_OPTIONS=a=1:report_thread_leaks=0". This has to come before envp is filled, as
        // appending may move the text.
        for (auto& e : environment)
            if (e.rfind ("TSAN_OPTIONS=", 0) == 0)
                e += ":report_thread_leaks=0";
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const auto errorPath = errors.getFullPathName().toStdString();
        pid = ::fork();
        if (pid == 0)
        {
            // The program starts as from a terminal, whatever this process
            // blocks or ignores (a background job ignores SIGINT): both pass
            // through exec, and either would keep the signal from arriving.
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            for (int s : { SIGINT, SIGTERM, SIGHUP })
                ::signal (s, SIG_DFL);
            // Both output streams go to the one file, so a test that compares its whole text also
            // notices anything printed to stdout. If the exec fails, _exit leaves with 127 without
            // running the exit handlers this process had registered.
            const int fd = ::open (errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2 (fd, STDERR_FILENO);
            ::dup2 (fd, STDOUT_FILENO);
            ::execve (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }
    }

    // Polls without blocking and reaps the child when it has ended, keeping the raw status for
    // wait() to decode. Stop calling it after it returns true: pid is then -1, which waitpid takes
    // to mean any child.
    bool finished()
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) != pid)
            return false;
        exit = status;
        pid = -1;
        return true;
    }

    // Works after finished() too, since the status is then already stored. A program that exits
    // gives its code and one killed by a signal gives the negative number, so 130 is an interrupt
    // the program handled and -2 is SIGINT's default action.
    int wait()
    {
        if (pid > 0)
            ::waitpid (pid, &exit, 0);
        pid = -1;
        return WIFEXITED (exit) ? WEXITSTATUS (exit) : -WTERMSIG (exit);
    }

    // True once the program blocks the signal, that is once it handles it:
    // before that, one would end it as the default action does.
    bool handles (int signal) const
    {
        // SigBlk is a hexadecimal mask in which signal n has bit n - 1: SIGINT (2) shows as 0x2
        // and SIGTERM (15) as 0x4000. The child starts with an empty mask, so a set bit is the
        // program's own doing. A status that cannot be read gives 0, hence false.
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        const auto blocked =
            status.fromFirstOccurrenceOf ("SigBlk:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
        return (blocked.getHexValue64() >> (signal - 1) & 1) != 0;
    }

    // The raw status as waitpid stores it, not an exit code; wait() decodes it.
    int exit = 0;
};
} // namespace

TEST (RenderToolWrites, EachFileOnAFullDiskIsWrittenWholeOrTheOldOneStaysAndTheRunFails)
{
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // The input and the second output lie beside the mount, not on it, so they take none of the
    // room being measured.
    const auto in = disk.folder.write ("in.wav", twoSines (9600));
    const auto elsewhere = disk.folder.file ("elsewhere.wav").getFullPathName();
    const auto on = [&] (const char* name) { return disk.dir.getChildFile (name).getFullPathName(); };

    // One row for each kind of file the tool writes: its arguments, the name the file ends up with
    // on the small disk, and a test that a written file can be read back complete.
    const struct
    {
        const char* what;
        juce::StringArray args;
        const char* target;
        std::function<bool (const juce::File&)> isWhole;
    } writers[] = {
        { "a 24-bit render",
          { "--set", "fxM_dly_on=0", "--set", "fxM_rev_on=off", "--tail", "0", "--bits", "24", in.getFullPathName(),
            on ("out.wav") },
          "out.wav",
          [] (const juce::File& f) { return wavFrames (f) == 9600; } },
        { "a 32-bit render",
          { "--set", "fxM_dly_on=0", "--set", "fxM_rev_on=off", "--tail", "0", in.getFullPathName(), on ("out.wav") },
          "out.wav",
          [] (const juce::File& f) { return wavFrames (f) == 9600; } },
        { "a batch's render",
          { "--set", "fxM_dly_on=0", "--set", "fxM_rev_on=off", "--tail", "0", "--out-dir", disk.dir.getFullPathName(),
            in.getFullPathName() },
          "in.wav",
          [] (const juce::File& f) { return wavFrames (f) == 9600; } },
        { "a snapshot",
          { "--tail", "0", "--snapshot", on ("shot.png"), in.getFullPathName(), elsewhere },
          "shot.png",
          [] (const juce::File& f) { return juce::ImageFileFormat::loadFrom (f).getWidth() == 1100; } },
        { "a chain",
          { "--tail", "0", "--save-chain", on ("rack"), in.getFullPathName(), elsewhere },
          "rack.pvchain",
          [] (const juce::File& f)
          {
              // A chain counts as whole when a fresh processor loads it.
              PulsanvexFxProcessor p;
              return p.loadChainFile (f);
          } },
    };
    for (const auto& w : writers)
    {
        const auto target = disk.dir.getChildFile (w.target);
        // Zero marks the first pass. That pass has room enough and sets the size from which the
        // later two work out how much to withhold.
        long long wholeSize = 0;
        // Room enough first, to learn the file's size; then less than it takes.
        for (const char* room : { "room enough", "no page free", "a page less than it takes" })
        {
            // Clears whatever the last pass or the last writer left, so that the list of names
            // checked at the end starts from the target alone.
            for (const auto& name : disk.names())
                disk.dir.getChildFile (name).deleteFile();
            // The old file is laid down before the room is set, so the page it occupies is already
            // counted as used.
            ASSERT_TRUE (target.replaceWithText ("the file that was there"));
            const auto before = contents (target);
            const bool enough = wholeSize == 0;
            // Rounded up to whole pages: a file of 10000 bytes takes (10000 + 4095) / 4096 = 3
            // pages, so the last pass leaves 2 of them, 8192 bytes.
            const long long pages = (wholeSize + page - 1) / page;
            // The first letter tells the two short passes apart: "no page free" begins with n. The
            // jmax keeps the room from going negative.
            ASSERT_TRUE (disk.leaveFree (enough           ? 4 << 20
                                         : room[0] == 'n' ? 0
                                                          : juce::jmax (0LL, pages - 1) * page))
                << room;

            const auto run = disk.folder.render (w.args.joinIntoString (" "));
            const auto context = juce::String (w.what) + ", " + room + ": " + run.output;
            if (enough)
            {
                EXPECT_EQ (run.exitCode, 0) << context;
                EXPECT_TRUE (w.isWhole (target)) << context;
                wholeSize = target.getSize();
            }
            else
            {
                EXPECT_NE (run.exitCode, 0) << context;
                // Compared byte for byte, so a target cut short or emptied before the write failed
                // would show.
                EXPECT_EQ (contents (target), before) << context << ": the old file stays";
                EXPECT_TRUE (run.output.contains ("the disk is full")) << context;
            }
            // The list includes hidden names, so a temporary left behind would appear as a second
            // entry.
            EXPECT_EQ (disk.names(), juce::StringArray (w.target)) << context << ": nothing left behind";
        }
    }
}

TEST (RenderToolWrites, NamesThatFitTheFolderAreWrittenAndLongerOnesAreRefusedBeforeRendering)
{
    RenderFolder f;
    const auto in = f.write ("in.wav", twoSines (4800));
    const auto quick = juce::String (neutralRack) + "--tail 0 in.wav ";
    // At 250 bytes a name has five to spare and at 255 none, so a temporary named by adding a
    // longer ending to the output's name would not fit the folder.
    for (int length : { 250, 255 })
    {
        const auto name = juce::String::repeatedString ("o", length - 4) + ".wav";
        const auto run = f.render (quick + name);
        EXPECT_EQ (run.exitCode, 0) << length << ": " << run.output;
        EXPECT_EQ (wavFrames (f.file (name)), 4800) << length;
    }
    // The extension adds 8 bytes, making names of 251 and 255.
    for (int length : { 243, 247 })
    {
        const auto chain = juce::String::repeatedString ("c", length) + ".pvchain";
        const auto run = f.render ("--save-chain " + chain + " " + quick + "o.wav");
        EXPECT_EQ (run.exitCode, 0) << length << ": " << run.output;
        EXPECT_TRUE (f.file (chain).existsAsFile()) << length;
    }

    // Both names come to 256 bytes, one over the limit: 252 + 4 for ".wav", and 248 + 8 for
    // ".pvchain". The second is short enough as typed and grows too long with its extension.
    const struct
    {
        const char* what;
        juce::String args;
        const char* says;
    } refused[] = {
        { "an output name of 256 bytes", quick + juce::String::repeatedString ("o", 252) + ".wav",
          "the output's name is too long (256 bytes; the folder takes at most 255)" },
        { "a chain name that its extension makes 256 bytes",
          "--save-chain " + juce::String::repeatedString ("c", 248) + " " + quick + "o2.wav",
          "the chain file's name is too long (256 bytes" },
    };
    for (const auto& r : refused)
    {
        const auto before = f.contents();
        const auto run = f.render (r.args);
        EXPECT_NE (run.exitCode, 0) << r.what;
        EXPECT_TRUE (run.output.contains (r.says)) << r.what << ": " << run.output;
        // trim drops the final newline, so one found after that means a second line.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << r.what << ": one line";
        EXPECT_EQ (f.contents(), before) << r.what << ": nothing written";
    }

    // A folder that exists, under a path longer than the system takes.
    juce::StringArray names;
    // 22 names of 200 characters and 21 slashes make 4421, past Linux's limit of 4096 for a path,
    // while each name by itself is within the 255 a folder takes.
    for (int i = 0; i < 22; ++i)
        names.add (juce::String::repeatedString ("d", 200));
    const auto deep = names.joinIntoString ("/");
    ASSERT_EQ (runCommand ("cd " + shellQuote (f.dir.getFullPathName()) + " && mkdir -p " + deep).exitCode, 0);
    const auto run = f.render (quick + deep + "/o.wav");
    // Removing the top level takes the whole chain of folders with it.
    runCommand ("rm -rf " + shellQuote (f.file (names[0]).getFullPathName()));
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("the output's path is too long (")) << run.output.substring (0, 200);
    // The folder does exist, so the message has to speak of the length and not of a missing
    // folder.
    EXPECT_FALSE (run.output.contains ("no such folder")) << run.output.substring (0, 200);
}

TEST (RenderToolWrites, ARenderStoppedBySigintOrSigtermLeavesNoTemporaryAndSaysInterrupted)
{
    RenderFolder f;
    // Two minutes of audio: long enough to catch the run while it renders
    // and while it writes.
    const auto in = f.write ("in.wav", twoSines (48000 * 120));
    const auto out = f.file ("out.wav");

    // Four runs: each signal once while rendering and once while a temporary is on the disk.
    for (int signal : { SIGINT, SIGTERM })
        for (const bool whileWriting : { false, true })
        {
            ASSERT_TRUE (out.replaceWithText ("the file that was there"));
            const auto before = contents (out);
            Running run ({ "--set", "fxM_dly_on=0", "--set", "fxM_rev_on=off", "--tail", "0", in.getFullPathName(),
                           out.getFullPathName() },
                         f.file ("errors.txt"));
            // Stays false if the program ends by itself first. The assertion below then reports a
            // run that was too short, not a wrong exit code.
            bool caught = false;
            double handledAt = 0.0;
            // Polls without sleeping, because the temporary may exist only briefly.
            while (!run.finished())
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();
                // Notes the first moment the signal is seen to be handled; 0.0 stands for not yet.
                if (juce::exactlyEqual (handledAt, 0.0) && run.handles (signal))
                    handledAt = now;
                const bool writing = hiddenIn (f.dir).size() > 0;
                // Waits 50 ms past that moment, so the signal does not land just as the program
                // has set up its handling.
                const bool rendering = handledAt > 0.0 && now - handledAt > 50.0;
                if (whileWriting ? writing : rendering)
                {
                    caught = ::kill (run.pid, signal) == 0;
                    break;
                }
            }
            // The program has to be gone before its messages and the folder are looked at, as it
            // may still be cleaning up after the signal.
            const int exit = run.wait();
            const auto context = juce::String (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                 (whileWriting ? " while writing" : " while rendering");
            ASSERT_TRUE (caught) << context << ": the run ended before the signal; the test needs a longer one";
            // 130 for SIGINT and 143 for SIGTERM; a program killed by the default action would
            // give -2 or -15 here.
            EXPECT_EQ (exit, 128 + signal) << context << ": " << f.file ("errors.txt").loadFileAsString();
            EXPECT_EQ (f.file ("errors.txt").loadFileAsString().trim(), "orlune-render: interrupted") << context;
            EXPECT_EQ (hiddenIn (f.dir), juce::StringArray()) << context;
            EXPECT_EQ (contents (out), before) << context << ": the old output stays";
        }
}

TEST (RenderToolWrites, ABatchStoppedWhileWritingLeavesNoTemporary)
{
    RenderFolder f;
    // Three jobs for three inputs, so several files can be in the making when the signal comes.
    juce::StringArray args { "--set", "fxM_dly_on=0", "--set", "fxM_rev_on=off", "--tail",
                             "0",     "--jobs",       "3",     "--out-dir",      f.file ("out").getFullPathName() };
    f.file ("out").createDirectory();
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        args.add (f.write (name, twoSines (48000 * 30)).getFullPathName());
    Running run (args, f.file ("errors.txt"));
    bool caught = false;
    // The first temporary to appear in the output folder, whichever input it belongs to, sets off
    // the signal.
    while (!run.finished())
        if (hiddenIn (f.file ("out")).size() > 0)
        {
            caught = ::kill (run.pid, SIGTERM) == 0;
            break;
        }
    const int exit = run.wait();
    const auto errors = f.file ("errors.txt").loadFileAsString();
    ASSERT_TRUE (caught) << "the batch ended before the signal";
    EXPECT_EQ (exit, 128 + SIGTERM) << errors;
    EXPECT_TRUE (errors.contains ("orlune-render: interrupted")) << errors;
    EXPECT_EQ (hiddenIn (f.file ("out")), juce::StringArray());
    // Outputs may have been finished before the signal, so their number is left open; those that
    // are there must have the full 1,440,000 frames.
    for (const auto& o : f.file ("out").findChildFiles (juce::File::findFiles, false))
        EXPECT_EQ (wavFrames (o), 48000 * 30) << "a finished output is whole: " << o.getFileName();
}

#ifdef ORLUNE_PRESETS_BIN
TEST (PresetToolWrites, OnAFullDiskEachPresetFileIsTheOldOneOrTheWholeNewOneAndNoneIsLost)
{
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto tool = shellQuote (ORLUNE_PRESETS_BIN) + " " + shellQuote (ORLUNE_FACTORY_TABLE) + " ";
    const auto manifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n<" JucePlugin_LV2URI "> a lv2:Plugin .\n";

    for (const char* kind : { "--chains", "--vst3", "--lv2" })
    {
        // Each kind gets a folder named after its option without the dashes, such as "vst3". Files
        // of earlier kinds stay on the disk, which does no harm since leaveFree measures what is
        // actually free.
        const auto folder = disk.dir.getChildFile (juce::String (kind).substring (2));
        const auto run = [&] { return runCommand (tool + kind + " " + shellQuote (folder.getFullPathName())); };
        ASSERT_TRUE (folder.createDirectory());
        const bool lv2 = juce::String (kind) == "--lv2";
        if (lv2)
        {
            // The LV2 run starts from a manifest that already names the plugin, as the tool adds
            // to this file.
            ASSERT_TRUE (folder.getChildFile ("manifest.ttl").replaceWithText (manifest));
        }
        ASSERT_TRUE (disk.leaveFree (4 << 20));
        const auto made = run();
        ASSERT_EQ (made.exitCode, 0) << kind << ": " << made.output;

        // What a whole run writes; an older set goes in its place below.
        std::map<juce::String, juce::MemoryBlock> whole;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            whole[f.getFileName()] = contents (f);
        // Without this, a run that wrote nothing would let the loops below pass with nothing to
        // compare.
        ASSERT_GT (whole.size(), 0u) << kind;

        // None, 8192 and 24576 bytes.
        for (const long long room : { 0LL, 2 * page, 6 * page })
        {
            // The manifest is rewritten from what it holds, so its older
            // form is the whole one; a cut one would show all the same.
            for (const auto& [name, bytes] : whole)
                if (!lv2)
                {
                    ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("an older " + name));
                }
            // Set after the older files are in place, so that the pages they take are not counted
            // as free.
            ASSERT_TRUE (disk.leaveFree (room));
            const auto failed = run();
            const auto context =
                juce::String (kind) + ", " + juce::String (room / page) + " pages free: " + failed.output;
            // Each new file may take the room its old one frees: a run can
            // go through on a few pages. One with none cannot.
            if (room == 0)
            {
                EXPECT_NE (failed.exitCode, 0) << context;
            }
            if (failed.exitCode != 0)
            {
                EXPECT_TRUE (failed.output.contains ("the disk is full; nothing was replaced")) << context;
            }
            EXPECT_EQ (hiddenIn (folder), juce::StringArray()) << context;
            for (const auto& [name, bytes] : whole)
            {
                // After a failed run a file may hold the old or the new text but no mixture of
                // them. For LV2 no older text was laid down, so the whole bytes are the one
                // content that passes.
                const auto now = contents (folder.getChildFile (name));
                if (failed.exitCode == 0)
                    EXPECT_EQ (now, bytes) << context << ": " << name;
                else
                    EXPECT_TRUE (now == bytes || now.toString() == "an older " + name) << context << ": " << name;
            }
            // An equal count, with each name checked above, means that no file was lost and none
            // was added.
            EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), (int) whole.size()) << context;
        }
    }
}
#endif
