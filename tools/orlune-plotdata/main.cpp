// orlune-plotdata: measures the real effect chain for the manual's pictures and
// writes gnuplot data files (scripts/make-docs-plots draws them).
//
//   orlune-plotdata OUTDIR
//
// Every curve is measured on the sound: an impulse or a steady sine goes
// through pv::FxChain::processStage exactly as the processor runs it (48 kHz,
// 512-sample slices), and the output is analysed.
#include "FxChain/FxChain.h"
#include "Params/Choices.h"
#include "Params/ParamDef.h"
#include "Params/ParamRecord.h"
#include "common/Arguments.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

namespace
{
constexpr double sr = 48000.0;
constexpr int slice = 512;
constexpr double bpm = 120.0;

// Runs one stage over whole buffers in 512-sample slices.
void run (pv::FxChain& chain, int stage, std::vector<float>& l, std::vector<float>& r, const pv::FxP& p)
{
    juce::ScopedNoDenormals noDenormals;
    for (size_t start = 0; start < l.size(); start += slice)
    {
        const int n = (int) std::min<size_t> (slice, l.size() - start);
        chain.processStage (stage, l.data() + start, r.data() + start, n, p, bpm);
    }
}

std::unique_ptr<pv::FxChain> freshChain()
{
    auto chain = std::make_unique<pv::FxChain>();
    chain->prepare (sr, slice);
    return chain;
}

// Magnitude response in dB from an impulse response, at the given frequencies.
std::vector<double> magnitudeDb (const std::vector<float>& ir, const std::vector<double>& freqs)
{
    constexpr int order = 16;
    constexpr int n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * n, 0.0f);
    std::copy_n (ir.begin(), std::min<size_t> (ir.size(), (size_t) n), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> out;
    for (double f : freqs)
    {
        const double bin = f * n / sr;
        const int k = (int) bin;
        const double frac = bin - k;
        const double m = data[(size_t) k] * (1.0 - frac) + data[(size_t) k + 1] * frac;
        out.push_back (20.0 * std::log10 (std::max (m, 1e-12)));
    }
    return out;
}

std::vector<double> logFrequencies (double lo, double hi, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back (lo * std::pow (hi / lo, i / (double) (count - 1)));
    return f;
}

std::vector<float> impulseThrough (int stage, const pv::FxP& p, int length, int channel = 0)
{
    auto chain = freshChain();
    std::vector<float> l ((size_t) length, 0.0f), r ((size_t) length, 0.0f);
    l[0] = 1.0f;
    r[0] = 1.0f;
    run (*chain, stage, l, r, p);
    return channel == 0 ? l : r;
}

struct Curve
{
    juce::String title;
    std::function<void (pv::FxP&)> set;
};

bool writeResponses (const juce::File& file, int stage, const std::vector<Curve>& curves)
{
    const auto freqs = logFrequencies (20.0, 20000.0, 400);
    std::vector<std::vector<double>> columns;
    // No comment mark: gnuplot takes the curve titles from this first line.
    juce::String header = "frequency_Hz";
    for (const auto& c : curves)
    {
        auto p = pv::defaultFxP();
        c.set (p);
        columns.push_back (magnitudeDb (impulseThrough (stage, p, 1 << 16), freqs));
        header << "\t\"" << c.title << "\"";
    }
    juce::String text = header + "\n";
    for (size_t i = 0; i < freqs.size(); ++i)
    {
        text << juce::String (freqs[i], 2);
        for (const auto& col : columns)
            text << "\t" << juce::String (col[i], 3);
        text << "\n";
    }
    return file.replaceWithText (text);
}

// The three bands of the multiband split, from the chain's own crossover
// filters, and their sum through the compressor at ratio 1 (no gain change).
bool writeCrossover (const juce::File& file)
{
    constexpr int n = 1 << 16;
    auto chain = freshChain();
    std::vector<float> low (n), mid (n), high (n);
    for (int i = 0; i < n; ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        chain->compressor.splitLeft (x, low[(size_t) i], mid[(size_t) i], high[(size_t) i]);
    }
    auto p = pv::defaultFxP();
    p.comp_on = 1.0f;
    p.comp_mode = (float) pv::CompMode::multiband;
    p.comp_ratio = 1.0f;
    p.comp_gain = 0.0f;
    p.comp_amt = 1.0f;
    const auto sum = impulseThrough (pv::stageCompressor, p, n);

    const auto freqs = logFrequencies (20.0, 20000.0, 400);
    const auto ml = magnitudeDb (low, freqs), mm = magnitudeDb (mid, freqs), mh = magnitudeDb (high, freqs),
               ms = magnitudeDb (sum, freqs);
    juce::String text = "# frequency_Hz\tlow\tmid\thigh\tsum\n";
    for (size_t i = 0; i < freqs.size(); ++i)
        text << juce::String (freqs[i], 2) << "\t" << juce::String (ml[i], 3) << "\t" << juce::String (mm[i], 3) << "\t"
             << juce::String (mh[i], 3) << "\t" << juce::String (ms[i], 4) << "\n";
    return file.replaceWithText (text);
}

// Steady output level against input level for a 1 kHz sine, both modes at the
// default threshold, ratio and makeup.
bool writeCompressorCurves (const juce::File& file)
{
    juce::String text = "# input_dBFS\tsingle_band_dBFS\tmultiband_dBFS\t(1 kHz sine, peak level; threshold "
                        "-18 dB, ratio 4, makeup 3 dB)\n";
    for (int inDb = -60; inDb <= 0; inDb += 1)
    {
        text << inDb;
        for (float mode : { (float) pv::CompMode::singleBand, (float) pv::CompMode::multiband })
        {
            auto chain = freshChain();
            auto p = pv::defaultFxP();
            p.comp_on = 1.0f;
            p.comp_mode = mode;
            const int n = (int) (1.5 * sr);
            const float a = (float) std::pow (10.0, inDb / 20.0);
            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
                l[(size_t) i] = r[(size_t) i] =
                    a * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / sr);
            run (*chain, pv::stageCompressor, l, r, p);
            double sum = 0.0;
            const int from = n - (int) (0.25 * sr);
            for (int i = from; i < n; ++i)
                sum += (double) l[(size_t) i] * l[(size_t) i];
            const double peak = std::sqrt (2.0 * sum / (n - from));
            text << "\t" << juce::String (20.0 * std::log10 (std::max (peak, 1e-9)), 3);
        }
        text << "\n";
    }
    return file.replaceWithText (text);
}

// An impulse into the left input of the Ping-Pong delay at 120 BPM: the
// strength of each echo on the left and on the right, as the sum of the
// samples' magnitudes over 5 ms (an echo darkened by the tone filter is spread
// over a few samples, so its peak alone would understate it), in dB.
bool writePingPong (const juce::File& file)
{
    auto chain = freshChain();
    auto p = pv::defaultFxP();
    p.dly_on = 1.0f;
    p.dly_mode = (float) pv::DelayMode::pingPong;
    p.dly_fb = 0.6f;
    p.dly_mix = 1.0f;
    const int n = (int) (3.0 * sr);
    std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
    l[0] = 1.0f;
    run (*chain, pv::stageDelay, l, r, p);
    const int win = (int) (0.005 * sr);
    auto db = [] (double v) { return juce::String (20.0 * std::log10 (std::max (v, 1e-6)), 2); };
    juce::String text = "# time_s\tleft_dB\tright_dB\t(3/16 at 120 BPM = 0.375 s, feedback 0.6, mix 1, tone 0.55)\n";
    for (int start = 0; start + win <= n; start += win)
    {
        double sl = 0.0, sr2 = 0.0;
        for (int i = start; i < start + win; ++i)
        {
            sl += std::abs (l[(size_t) i]);
            sr2 += std::abs (r[(size_t) i]);
        }
        text << juce::String (start / sr, 4) << "\t" << db (sl) << "\t" << db (sr2) << "\n";
    }
    return file.replaceWithText (text);
}

// The reverb's answer to an impulse, fully wet, as the level of every 10 ms
// and the energy decay (backward-integrated) in dB: the built-in hall in the
// Convolution type against the algorithmic Hall.
bool writeHallDecay (const juce::File& file)
{
    const int n = (int) (4.5 * sr);
    auto measure = [&] (float type)
    {
        pv::FxChain chain;
        chain.loadBuiltInHall();
        chain.prepare (sr, slice);
        auto p = pv::defaultFxP();
        p.rev_on = 1.0f;
        p.rev_type = type;
        p.rev_mix = 1.0f;
        // The convolution takes its impulse response over on a later audio call,
        // once its background loader has prepared it: run silence until then.
        std::vector<float> sl (slice, 0.0f), sr2 (slice, 0.0f);
        for (int i = 0; i < 400; ++i)
        {
            chain.processStage (pv::stageReverb, sl.data(), sr2.data(), slice, p, bpm);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
        l[0] = r[0] = 1.0f;
        run (chain, pv::stageReverb, l, r, p);
        l[0] = r[0] = 0.0f; // the dry half of the impulse is not the tail
        std::vector<double> energy ((size_t) n);
        for (int i = 0; i < n; ++i)
            energy[(size_t) i] = (double) l[(size_t) i] * l[(size_t) i] + (double) r[(size_t) i] * r[(size_t) i];
        return energy;
    };
    const auto conv = measure ((float) pv::ReverbType::convolution), hall = measure ((float) pv::ReverbType::hall);

    auto edc = [&] (const std::vector<double>& e)
    {
        std::vector<double> out (e.size());
        double acc = 0.0;
        for (size_t i = e.size(); i-- > 0;)
            out[i] = acc += e[i];
        for (auto& v : out)
            v = 10.0 * std::log10 (std::max (v / acc, 1e-12));
        return out;
    };
    const auto convEdc = edc (conv), hallEdc = edc (hall);
    auto levelDb = [&] (const std::vector<double>& e, int start, int win, double ref)
    {
        double s = 0.0;
        for (int i = start; i < start + win; ++i)
            s += e[(size_t) i];
        return 10.0 * std::log10 (std::max (s / win / ref, 1e-12));
    };
    const int win = (int) (0.01 * sr);
    double convRef = 0.0, hallRef = 0.0;
    for (int start = 0; start + win <= n; start += win)
    {
        double sc = 0.0, sh = 0.0;
        for (int i = start; i < start + win; ++i)
        {
            sc += conv[(size_t) i];
            sh += hall[(size_t) i];
        }
        convRef = std::max (convRef, sc / win);
        hallRef = std::max (hallRef, sh / win);
    }
    juce::String text = "# time_s\tconv_level_dB\tconv_decay_dB\thall_level_dB\thall_decay_dB\n";
    for (int start = 0; start + win <= n; start += win)
        text << juce::String (start / sr, 3) << "\t" << juce::String (levelDb (conv, start, win, convRef), 2) << "\t"
             << juce::String (convEdc[(size_t) start], 2) << "\t"
             << juce::String (levelDb (hall, start, win, hallRef), 2) << "\t"
             << juce::String (hallEdc[(size_t) start], 2) << "\n";
    return file.replaceWithText (text);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    orlune::Arguments args (argc, argv);
    if (args.size() != 1)
    {
        std::cerr << "usage: orlune-plotdata OUTDIR\n";
        return 2;
    }
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (args.next());
    dir.createDirectory();

    const std::vector<Curve> eq {
        { "Low +6 dB", [] (pv::FxP& p) { p.eq_on = 1, p.eq_low = 6; } },
        { "Mid +9 dB at 1 kHz", [] (pv::FxP& p) { p.eq_on = 1, p.eq_mid = 9, p.eq_midf = 1000; } },
        { "Mid -9 dB at 300 Hz", [] (pv::FxP& p) { p.eq_on = 1, p.eq_mid = -9, p.eq_midf = 300; } },
        { "High -6 dB", [] (pv::FxP& p) { p.eq_on = 1, p.eq_high = -6; } },
        { "Low +4, Mid -3 at 2.5 kHz, High +4",
          [] (pv::FxP& p) { p.eq_on = 1, p.eq_low = 4, p.eq_mid = -3, p.eq_midf = 2500, p.eq_high = 4; } },
    };
    const std::vector<Curve> util {
        { "High-pass 40 Hz", [] (pv::FxP& p) { p.util_on = 1, p.util_hp = 40; } },
        { "High-pass 150 Hz", [] (pv::FxP& p) { p.util_on = 1, p.util_hp = 150; } },
        { "High-pass 600 Hz", [] (pv::FxP& p) { p.util_on = 1, p.util_hp = 600; } },
        { "Low-pass 2 kHz", [] (pv::FxP& p) { p.util_on = 1, p.util_lp = 2000; } },
        { "Low-pass 5 kHz", [] (pv::FxP& p) { p.util_on = 1, p.util_lp = 5000; } },
        { "Low-pass 12 kHz", [] (pv::FxP& p) { p.util_on = 1, p.util_lp = 12000; } },
    };

    bool ok = writeResponses (dir.getChildFile ("eq.dat"), pv::stageEq, eq);
    ok = writeResponses (dir.getChildFile ("utility-filters.dat"), pv::stageUtility, util) && ok;
    ok = writeCrossover (dir.getChildFile ("crossover.dat")) && ok;
    ok = writeCompressorCurves (dir.getChildFile ("compressor-curves.dat")) && ok;
    ok = writePingPong (dir.getChildFile ("delay-pingpong.dat")) && ok;
    ok = writeHallDecay (dir.getChildFile ("hall-decay.dat")) && ok;
    if (!ok)
    {
        std::cerr << "orlune-plotdata: could not write every file to " << dir.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "orlune-plotdata: data in " << dir.getFullPathName() << "\n";
    return 0;
}
