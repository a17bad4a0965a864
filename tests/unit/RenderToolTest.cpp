// orlune-render as a user meets it: its output for a neutral rack, the demo,
// the parameter table, and a clear one-line error for every kind of bad input.
#include "support/AudioFiles.h"
#include "support/Process.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace orlune::test;

namespace
{
// Runs the real orlune-render program through a shell and judges it by its exit code, its printed
// text and the files it leaves. Each test gets its own fixture object and so its own temporary
// folder, writes its inputs there, renders with that folder as the working directory, and reads
// the result back as samples. Plain file names in the arguments therefore stay inside the folder,
// which is deleted when the test ends.
struct RenderFixture : ::testing::Test
{
    juce::File dir = orlune::test::makeTempFolder ("orlune-render-test");

    // Also runs when a fatal ASSERT has ended the test early, so the folder does not stay behind.
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // 32-bit float, so the renderer reads exactly what the test wrote.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double sr = 48000.0)
    {
        return writeAudio (file (name), audio, sr, 32);
    }

    static juce::AudioBuffer<float> read (const juce::File& f) { return readAudio (f); }

    // Rises in a straight line from -top to top in the first channel; further channels are
    // inverted and half as loud, so mixed-up channels show. With top 1.5 the first runs from -1.5
    // to 1.5, the second from 0.75 to -0.75. n must be at least 2, since the slope divides by n -
    // 1.
    static juce::AudioBuffer<float> ramp (int channels, int n, float top)
    {
        juce::AudioBuffer<float> b (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, top * (2.0f * (float) i / (float) (n - 1) - 1.0f) * (ch == 0 ? 1.0f : -0.5f));
        return b;
    }

    // The paths are quoted but args goes to the shell as it stands, so a caller must quote any
    // value that holds a space. The && keeps the program from running in some other folder if the
    // cd fails.
    ProcessResult render (const juce::String& args) const
    {
        return runCommand ("cd " + shellQuote (dir.getFullPathName()) + " && " + shellQuote (ORLUNE_RENDER_BIN) + " " +
                           args);
    }
};

// The trailing space matters, because tests append further arguments directly. The two settings
// also cover both spellings of off, the number and the text.
const juce::String neutral = "--set fxM_dly_on=0 --set fxM_rev_on=off ";
} // namespace

TEST_F (RenderFixture, NeutralRackGivesInputTimesGainClampedThenOneSecondOfSilentTail)
{
    writeWav ("in.wav", ramp (2, 4800, 1.5f));
    const auto r = render (neutral + "--set output=6 --block 100 in.wav out.wav");
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto out = read (file ("out.wav"));
    ASSERT_EQ (out.getNumChannels(), 2);
    // The tail stops once the output has been below -100 dBFS for one second.
    EXPECT_EQ (out.getNumSamples(), 4800 + 48000);
    const auto in = ramp (2, 4800, 1.5f);
    // 6 dB is a factor of about 1.995, so the ramp's ends would reach 2.99 on the left and 1.50 on
    // the right. Both channels thus check the clamp near their ends and the plain gain in between.
    const float g = juce::Decibels::decibelsToGain (6.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4800; i += 7)
            ASSERT_FLOAT_EQ (out.getSample (ch, i), juce::jlimit (-1.0f, 1.0f, in.getSample (ch, i) * g))
                << ch << " " << i;
    // The silence must be exact zeros, not merely below the tail's threshold.
    EXPECT_EQ (out.getMagnitude (0, 4800, 48000), 0.0f);
}

TEST_F (RenderFixture, MonoInputFeedsBothChannelsAndTwentyFourBitIsWrittenOnRequest)
{
    writeWav ("mono.wav", ramp (1, 1000, 0.5f));
    const auto r = render (neutral + "--bits 24 --tail 0 mono.wav out.wav");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Opened directly because the bit depth is a property of the file that the sample buffer from
    // read() does not carry. The reader is null if no registered format accepts the file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file ("out.wav")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    // With --tail 0 the output ends with the input, with no silent second added.
    EXPECT_EQ (reader->lengthInSamples, 1000);
    const auto out = read (file ("out.wav"));
    EXPECT_NEAR (out.getSample (0, 10), out.getSample (1, 10), 1.0e-6f);
}

TEST_F (RenderFixture, DemoWritesAnAudibleStereoLoopAndListParamsPrintsAllSixtyOne)
{
    const auto r = render ("--demo demo.wav");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("demo.wav"));
    const auto demo = read (file ("demo.wav"));
    ASSERT_EQ (demo.getNumChannels(), 2);
    // Eight bars of four beats are 32 beats, and 32 * 60 / 128 is 15 seconds. Only a lower bound
    // is set, so a longer file passes too.
    EXPECT_GE (demo.getNumSamples(), 15 * 48000); // 8 bars at 128 BPM
    EXPECT_GT (demo.getRMSLevel (0, 0, 15 * 48000), 0.02f);

    const auto list = render ("--list-params");
    ASSERT_EQ (list.exitCode, 0);
    EXPECT_TRUE (list.output.contains ("  0  fxM_dist_on"));
    EXPECT_TRUE (list.output.contains (" 60  duck_rel"));
    EXPECT_TRUE (list.output.contains ("Room | Plate | Hall | Vast | Convolution"));
    // Numbering starts at 0, so 60 is the last of sixty-one rows and a row 61 would mean the table
    // has grown.
    EXPECT_FALSE (list.output.contains (" 61  "));
}

TEST_F (RenderFixture, BadInputGetsAOneLineErrorAndANonZeroExit)
{
    writeWav ("in.wav", ramp (2, 480, 0.5f));
    writeWav ("three.wav", ramp (3, 480, 0.5f));
    file ("garbage.wav").replaceWithText ("this is not audio");

    struct Case
    {
        const char* args;
        const char* message;
    };
    // The messages are fragments, matched anywhere in the output, so the rows do not fix the full
    // wording.
    const Case cases[] = {
        { "missing.wav out.wav", "no such file" },
        { "garbage.wav out.wav", "cannot read audio" },
        { "--set nope=1 in.wav out.wav", "unknown parameter id 'nope'" },
        { "--set fxM_dly_fb=0.99 in.wav out.wav", "out of range for fxM_dly_fb" },
        { "--set fxM_rev_type=Cathedral in.wav out.wav", "fxM_rev_type: not a number" },
        { "--set fxM_rev_type=1.5 in.wav out.wav", "takes a whole number" },
        { "--set input in.wav out.wav", "--set expects ID=VALUE" },
        { "--sidechain three.wav in.wav out.wav", "sidechain must be mono or stereo" },
        { "--tempo fast in.wav out.wav", "--tempo: not a number" },
        { "--tempo 0 in.wav out.wav", "--tempo must lie between" },
        { "--block 0 in.wav out.wav", "--block must be a whole number" },
        { "--bits 16 in.wav out.wav", "--bits must be 24 or 32" },
        { "--tail -1 in.wav out.wav", "--tail must lie between" },
        { "--wobble in.wav out.wav", "unknown option --wobble" },
        { "in.wav", "expected INPUT and OUTPUT" },
        { "in.wav nofolder/out.wav", "no such folder" },
        { "--tempo", "--tempo needs a value" },
        { "--automate output=1 in.wav out.wav", "--automate expects ID@SECONDS=VALUE" },
        { "--automate output@soon=1 in.wav out.wav", "--automate output time: not a number" },
        { "--automate output@-1=0 in.wav out.wav", "the time must not be negative" },
        { "--automate nope@1=1 in.wav out.wav", "unknown parameter id 'nope'" },
        { "--automate output@1=99 in.wav out.wav", "out of range for output" },
        { "--automate fxM_rev_type@1=Cathedral in.wav out.wav", "fxM_rev_type: not a number" },
        { "--automate output@1=0 --save-chain x.pvchain", "--automate needs INPUT and OUTPUT" },
    };
    for (const auto& c : cases)
    {
        const auto r = render (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args;
        EXPECT_TRUE (r.output.startsWith ("orlune-render: error: ")) << c.args << " -> " << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << c.args << " -> " << r.output;
        // trim() drops the line end that closes the message, so a newline still found means a
        // second line was printed.
        EXPECT_EQ (r.output.trim().indexOfChar ('\n'), -1) << c.args << " -> " << r.output;
    }
}

TEST_F (RenderFixture, AFailedRenderLeavesTheExistingOutputAndNoTemporaryFile)
{
    writeWav ("in.wav", ramp (2, 480, 0.5f));
    file ("out.wav").replaceWithText ("previous render");
    // The value 5 lies beyond a limit that already excludes 0.99, so this run has to fail while an
    // earlier out.wav is in place.
    const auto r = render ("--set fxM_dly_fb=5 in.wav out.wav");
    EXPECT_NE (r.exitCode, 0);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "previous render");

    const auto ok = render (neutral + "--tail 0 in.wav out.wav");
    ASSERT_EQ (ok.exitCode, 0) << ok.output;
    EXPECT_EQ (read (file ("out.wav")).getNumSamples(), 480);
    // Checked after both runs, so a leftover from either the refused or the successful one would
    // be found.
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, "*.part*").size(), 0);
}

// Automation reaches the processor at its sample, as a host splits its block
// there: the gain glides across the block that starts at the change and is
// on its new value by that block's end; a choice is named by its text.
TEST_F (RenderFixture, AutomationChangesAParameterAtItsSampleWithTheTextSetTakes)
{
    // Constant levels make each output sample a direct reading of the gain, and different levels
    // and signs per side make the later swap visible.
    juce::AudioBuffer<float> in (2, 48000);
    for (int i = 0; i < in.getNumSamples(); ++i)
    {
        in.setSample (0, i, 0.5f);
        in.setSample (1, i, -0.25f);
    }
    writeWav ("in.wav", in);
    // At 48000 Hz, 0.25 s is sample 12000 and 0.5 s is sample 24000. Both are multiples of the
    // block size of 100, so each change falls on the start of a block.
    const auto r = render (neutral + "--block 100 --tail 0 --set fxM_util_on=1 --automate output@0.25=-6 "
                                     "--automate \"fxM_util_ms@0.5=Swap L/R\" in.wav out.wav");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto out = read (file ("out.wav"));
    ASSERT_EQ (out.getNumSamples(), 48000);

    const float unity = 0.99999f; // the utility's centre pan
    const float g = juce::Decibels::decibelsToGain (-6.0f);
    // Sample 11999 is the last one before the change and must still have the old gain; 12099 is
    // the last of the 100-sample block that starts at 12000.
    EXPECT_NEAR (out.getSample (0, 11999), 0.5f * unity, 1.0e-6f) << "before the change";
    EXPECT_LT (out.getSample (0, 12000), 0.5f * unity) << "the glide starts at the change";
    EXPECT_NEAR (out.getSample (0, 12099), 0.5f * unity * g, 1.0e-6f) << "on the new gain by the block's end";
    // The last sample before the swap shows that the new gain, about 0.501, has held since the
    // glide.
    EXPECT_NEAR (out.getSample (0, 23999), 0.5f * unity * g, 1.0e-6f);
    // Swapped once the short crossfade from 24000 on is over.
    EXPECT_NEAR (out.getSample (0, 30000), -0.25f * unity * g, 1.0e-6f);
    // Both sides are checked, since copying one input to both outputs would satisfy one of the two
    // lines. The expected values are about -0.125 on the left and 0.251 on the right.
    EXPECT_NEAR (out.getSample (1, 30000), 0.5f * unity * g, 1.0e-6f);
}
