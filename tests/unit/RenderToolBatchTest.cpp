// orlune-render with several inputs and --out-dir: every file renders as it
// would alone, one file's failure leaves the others alone, and mistakes that
// concern every file stop the batch before anything is written.
#include "support/RenderTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orlune::test;

namespace
{
// A rack whose every part keeps state from block to block (delay, reverb,
// chorus, an LFO in time, Duck on the sidechain): state carried over from
// another file, or a clock shared with one, would change the output. Its
// chain file (rack.pvchain, see writeChainWithImpulseResponse) brings an
// impulse response of its own, which only loads when the rack is built on
// the message thread.
const juce::String statefulRack = "--chain rack.pvchain --set fxM_chor_on=1 --set fxM_dly_fb=0.7 "
                                  "--set mod_src=1 --set mod_rate=1/4 --set duck_on=1 --set duck_src=0 "
                                  "--tail 0.25 --block 300 --sidechain side.wav ";

juce::AudioBuffer<float> noiseBurst (int channels, int n, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.4f * (float) std::exp (-i / 9600.0));
    return b;
}

// rack.pvchain: the convolution reverb with ir.wav, a short bright burst
// that sounds nothing like the built-in hall.
void writeChainWithImpulseResponse (const RenderFolder& f)
{
    juce::AudioBuffer<float> ir (2, 4800);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-i / 600.0));
    f.write ("ir.wav", ir);
    ASSERT_EQ (f.render ("--set fxM_rev_type=Convolution --save-chain rack").exitCode, 0);
    auto xml = juce::XmlDocument::parse (f.file ("rack.pvchain"));
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("ir", f.file ("ir.wav").getFullPathName());
    ASSERT_TRUE (xml->writeTo (f.file ("rack.pvchain")));
}

bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock x, y;
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x.getSize() > 44 && x == y;
}
} // namespace

TEST (RenderToolBatch, EveryFileOfABatchEqualsItsOwnRenderBitForBit)
{
    RenderFolder f;
    f.write ("side.wav", twoSines (48000));
    // Different lengths, channel counts and formats, so jobs end at different times.
    struct Input
    {
        const char* name;
        const char* format;
        int channels, length;
    };
    const Input inputs[] = {
        { "a.wav", "wav", 2, 15000 },  { "b.wav", "wav", 1, 3500 },  { "c.flac", "flac", 2, 12000 },
        { "d.aiff", "aiff", 2, 6000 }, { "e.wav", "wav", 2, 24000 }, { "f.wav", "wav", 1, 1500 },
    };
    juce::String names;
    for (const auto& in : inputs)
    {
        f.write (in.name, noiseBurst (in.channels, in.length, in.length), in.format);
        names << in.name << " ";
    }
    f.file ("alone").createDirectory();
    f.file ("batch").createDirectory();
    writeChainWithImpulseResponse (f);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    for (const auto& in : inputs)
    {
        const auto stem = juce::File (f.file (in.name)).getFileNameWithoutExtension();
        const auto r = f.render (statefulRack + in.name + " alone/" + stem + ".wav");
        ASSERT_EQ (r.exitCode, 0) << r.output;
    }
    // The chain's impulse response is what the renders hear, not the built-in hall.
    ASSERT_TRUE (f.file ("rack.pvchain").moveFileTo (f.file ("rack-ir.pvchain")));
    ASSERT_EQ (f.render ("--set fxM_rev_type=Convolution --save-chain rack").exitCode, 0);
    ASSERT_EQ (f.render (statefulRack + "a.wav hall.wav").exitCode, 0);
    EXPECT_FALSE (sameBytes (f.file ("hall.wav"), f.file ("alone/a.wav")));
    ASSERT_TRUE (f.file ("rack-ir.pvchain").moveFileTo (f.file ("rack.pvchain")));

    // Three at a time: jobs overlap, and each slot takes a second file after its first.
    const auto r = f.render (statefulRack + "--out-dir batch --jobs 3 " + names);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("rendered 6 files into " + f.file ("batch").getFullPathName())) << r.output;
    for (int i = 0; i < 6; ++i)
    {
        const auto stem = f.file (inputs[i].name).getFileNameWithoutExtension();
        // One line per file, named by its place on the command line; names kept, as .wav.
        EXPECT_TRUE (r.output.contains ("[" + juce::String (i + 1) + "/6] " + inputs[i].name + " -> " +
                                        f.file ("batch/" + stem + ".wav").getFullPathName()))
            << r.output;
        EXPECT_TRUE (sameBytes (f.file ("batch/" + stem + ".wav"), f.file ("alone/" + stem + ".wav")))
            << inputs[i].name;
    }
    // Six files and nothing else, no left-over temporary (hidden) one either.
    EXPECT_EQ (f.file ("batch").getNumberOfChildFiles (juce::File::findFiles), 6);
}

TEST (RenderToolBatch, AFileThatFailsGetsItsOneLineErrorAndTheOthersStillRender)
{
    RenderFolder f;
    f.write ("good1.wav", noiseBurst (2, 9000, 1));
    f.write ("good2.wav", noiseBurst (2, 5000, 2));
    f.write ("slow.wav", noiseBurst (2, 5000, 3), "wav", 44100.0);
    f.file ("garbage.wav").replaceWithText ("not audio");
    f.write ("kept.wav", noiseBurst (2, 100, 4));
    f.file ("out").createDirectory();
    f.write ("out/kept.wav", noiseBurst (2, 100, 5));
    ASSERT_EQ (::chmod (f.file ("out/kept.wav").getFullPathName().toRawUTF8(), 0444), 0);
    f.write ("out/self.wav", noiseBurst (2, 100, 6));
    // shared.wav would be written over the file alias.wav reads.
    f.write ("shared.wav", noiseBurst (2, 100, 7));
    f.write ("out/shared.wav", noiseBurst (2, 3000, 8));
    ASSERT_EQ (::symlink ("out/shared.wav", f.file ("alias.wav").getFullPathName().toRawUTF8()), 0);
    f.write ("side.wav", twoSines (4800));
    const auto before = f.contents();

    struct Failure
    {
        int number;
        const char* name;
        const char* message;
    };
    const Failure failures[] = {
        { 2, "garbage.wav", "not an audio file" },
        { 3, "missing.wav", "no such file: " },
        { 4, "slow.wav", "the sidechain's sample rate (48000 Hz) differs from the input's (44100 Hz)" },
        { 5, "kept.wav", "output is read-only: " },
        { 7, "out/self.wav", "the output would overwrite the input: " },
        { 8, "shared.wav", "the output would overwrite another input: " },
    };
    const auto rack = juce::String (neutralRack) + "--tail 0 --sidechain side.wav ";
    const auto r = f.render (rack + "--out-dir out --jobs 2 good1.wav garbage.wav missing.wav slow.wav kept.wav "
                                    "good2.wav out/self.wav shared.wav alias.wav");
    EXPECT_EQ (r.exitCode, 1) << r.output;
    for (const auto& fail : failures)
    {
        const auto prefix = "[" + juce::String (fail.number) + "/9] " + fail.name + ": error: ";
        EXPECT_TRUE (r.output.contains (prefix)) << prefix << "\n" << r.output;
        const auto line =
            r.output.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (line.contains (fail.message)) << line;
    }
    EXPECT_TRUE (r.output.contains ("rendered 3 of 9 files into " + f.file ("out").getFullPathName())) << r.output;
    EXPECT_TRUE (r.output.contains ("; 6 failed")) << r.output;
    for (const char* untouched : { "out/kept.wav", "out/self.wav", "out/shared.wav" })
        EXPECT_EQ (f.contents()[untouched], before[untouched]) << untouched;

    for (const char* good : { "good1", "good2", "alias" })
    {
        const auto alone = f.render (rack + good + ".wav " + good + "-alone.wav");
        ASSERT_EQ (alone.exitCode, 0) << alone.output;
        EXPECT_TRUE (
            sameBytes (f.file ("out/" + juce::String (good) + ".wav"), f.file (juce::String (good) + "-alone.wav")))
            << good;
    }
}

TEST (RenderToolBatch, AMistakeThatConcernsEveryFileStopsTheBatchBeforeAnythingIsWritten)
{
    RenderFolder f;
    f.write ("a.wav", noiseBurst (2, 1000, 1));
    f.file ("sub").createDirectory();
    f.write ("sub/a.flac", noiseBurst (2, 1000, 2), "flac");
    f.file ("out").createDirectory();

    struct Case
    {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        { "--out-dir nofolder a.wav", "no such folder: " },
        { "--out-dir a.wav a.wav", "not a folder: " },
        { "--out-dir ''", "--out-dir needs a folder name" },
        { "--out-dir out", "--out-dir needs at least one INPUT" },
        { "--out-dir out a.wav ''", "an INPUT is an empty name" },
        { "--out-dir out a.wav sub/a.flac", "a.wav and sub/a.flac would both be written to " },
        { "--out-dir out a.wav a.wav", "would both be written to " },
        { "--out-dir out --jobs 0 a.wav", "--jobs must be a whole number from 1 to 256" },
        { "--out-dir out --jobs 2.5 a.wav", "--jobs must be a whole number" },
        { "--jobs 2 a.wav out/a.wav", "--jobs needs --out-dir" },
        { "--out-dir out --demo d.wav", "--demo renders one file" },
        { "--out-dir out --set nope=1 a.wav", "unknown parameter id 'nope'" },
        { "--out-dir out --sidechain missing.wav a.wav", "no such file: " },
        { "--out-dir out --save-chain nofolder/rack a.wav", "no such folder: " },
        { "--out-dir out --save-chain a --snapshot a.pvchain a.wav", "are one file" },
    };
    const auto before = f.contents();
    for (const auto& c : cases)
    {
        const auto r = f.render (c.args);
        EXPECT_EQ (r.exitCode, 1) << c.args << " -> " << r.output;
        EXPECT_TRUE (r.output.startsWith ("orlune-render: error: ")) << c.args << " -> " << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << c.args << " -> " << r.output;
        EXPECT_EQ (r.output.trim().indexOfChar ('\n'), -1) << c.args << " -> " << r.output;
        EXPECT_EQ (f.contents(), before) << c.args << " changed the folder";
    }
}
