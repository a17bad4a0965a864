/*
 * Renders the demo loop dry and once through each rack, measures every result and writes the
 * numbers as columns of text. Each render is reduced to its mid or side signal, which then yields
 * a level per frequency band over the whole render, and for mid also a level per 20 ms over the
 * first two bars. The order in which results are pushed into the two lists is the column order of
 * the data files. All measuring comes before the first write, so a rack that throws leaves
 * existing data files alone.
 */
#include "orlune-presets/RackPlots.h"

#include "files/WholeFile.h"

#include "orlune-render/DemoLoop.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <stdexcept>

namespace orlune
{

namespace
{
// Rendering and measuring share this rate; a loop made at another rate would shift every band and
// time step.
constexpr double sr = 48000.0;
constexpr int block = 512;

// The demo loop with two seconds of tail room, through a new processor
// holding the rack (its own clock runs at the loop's 128 BPM from beat 0).
juce::AudioBuffer<float> throughRack (const FactoryRack* rack, const juce::AudioBuffer<float>& loop)
{
    juce::AudioBuffer<float> audio (2, loop.getNumSamples() + (int) (2.0 * sr));
    audio.clear();
    // A mono loop would go to both channels, since the source channel is capped at the last one
    // there is.
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, loop, juce::jmin (ch, loop.getNumChannels() - 1), 0, loop.getNumSamples());
    // The dry copy keeps the silent tail too, so its band power is averaged over as many frames as
    // a rack's.
    if (rack == nullptr)
        return audio;
    PulsanvexFxProcessor proc;
    applyRack (proc, *rack);
    proc.setRateAndBufferSizeDetails (sr, block);
    proc.prepareToPlay (sr, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        // The last block may be short: 816000 samples make 1593 full blocks and one of 384.
        const int n = juce::jmin (block, audio.getNumSamples() - start);
        // The view points into audio itself, so each block is processed in place.
        float* channels[] = { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
        juce::AudioBuffer<float> view (channels, 2, n);
        proc.processBlock (view, midi);
    }
    return audio;
}

// A sign of 1 gives mid and -1 gives side: left 0.6 and right 0.2 become 0.4 and 0.2.
std::vector<float> midOrSide (const juce::AudioBuffer<float>& a, float sign)
{
    std::vector<float> out ((size_t) a.getNumSamples());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5f * (a.getSample (0, (int) i) + sign * a.getSample (1, (int) i));
    return out;
}

// Steps of a third of an octave from 31.5 Hz give 28 centres, the last near 16128 Hz.
std::vector<double> bandCentres()
{
    std::vector<double> f;
    for (double c = 31.5; c < 17000.0; c *= std::pow (2.0, 1.0 / 3.0))
        f.push_back (c);
    return f;
}

// Mean power per third-octave band (dB of full scale), Hann frames of 8192.
std::vector<double> bandLevels (const std::vector<float>& x)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    const auto centres = bandCentres();
    std::vector<double> power (centres.size(), 0.0);
    // JUCE's frequency-only transform works in place and needs twice the transform size.
    std::vector<float> frame (2 * size);
    int frames = 0;
    // Frames overlap by half. Input shorter than one frame yields none, and the scale below then
    // divides by 1 instead of 0.
    for (size_t start = 0; start + size <= x.size(); start += size / 2, ++frames)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy_n (x.begin() + (long) start, size, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), size);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (size_t b = 0; b < centres.size(); ++b)
        {
            const double lo = centres[b] / std::pow (2.0, 1.0 / 6.0), hi = centres[b] * std::pow (2.0, 1.0 / 6.0);
            // The upper edge is exclusive, so neighbouring bands don't share a bin. Bins lie about
            // 5.86 Hz apart: the 31.5 Hz band, 28.1 to 35.4 Hz, takes bins 5 and 6.
            for (int k = (int) std::ceil (lo * size / sr); k < size / 2 && k * sr / size < hi; ++k)
                power[b] += (double) frame[(size_t) k] * frame[(size_t) k];
        }
    }
    // Scaled so a full-scale sine in a band reads about 0 dB.
    const double scale = 4.0 / ((double) size * size * 0.375 * juce::jmax (1, frames));
    // The floor keeps the logarithm finite; silence reads -140 dB.
    for (auto& p : power)
        p = 10.0 * std::log10 (std::max (1.0e-14, p * scale));
    return power;
}

// Mean power of successive 960-sample steps, in dB; a full-scale sine reads about -3 here. An
// incomplete last step is dropped.
std::vector<double> levelOverTime (const std::vector<float>& x, double seconds)
{
    const int step = (int) (0.02 * sr);
    std::vector<double> out;
    for (int start = 0; start + step <= (int) (seconds * sr) && start + step <= (int) x.size(); start += step)
    {
        double sum = 0.0;
        for (int i = 0; i < step; ++i)
            sum += (double) x[(size_t) (start + i)] * x[(size_t) (start + i)];
        out.push_back (10.0 * std::log10 (std::max (1.0e-14, sum / step)));
    }
    return out;
}

void write (const juce::File& file, const juce::String& text)
{
    juce::String why;
    if (!pv::writeWholeFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), &why))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString() + ": " + why.toStdString());
}
} // namespace

void writeRackPlotData (const juce::File& dir, const std::vector<FactoryRack>& racks)
{
    if (!dir.createDirectory())
        throw std::runtime_error ("cannot make " + dir.getFullPathName().toStdString());
    const auto loop = makeDemoLoop (sr);
    // Eight beats at 128 BPM last 3.75 s, which holds 187 whole steps.
    const double twoBars = 8.0 * 60.0 / demoTempo;

    const auto dry = throughRack (nullptr, loop);
    std::vector<std::vector<double>> spectra { bandLevels (midOrSide (dry, 1.0f)) };
    std::vector<std::vector<double>> levels { levelOverTime (midOrSide (dry, 1.0f), twoBars) };
    juce::StringArray names;
    for (const auto& rack : racks)
    {
        const auto wet = throughRack (&rack, loop);
        spectra.push_back (bandLevels (midOrSide (wet, 1.0f)));
        spectra.push_back (bandLevels (midOrSide (wet, -1.0f)));
        levels.push_back (levelOverTime (midOrSide (wet, 1.0f), twoBars));
        names.add (rack.name);
    }

    juce::String spectrum = "# Hz, dry mid, then per rack: mid, side (dB)\n";
    const auto centres = bandCentres();
    for (size_t b = 0; b < centres.size(); ++b)
    {
        spectrum << juce::String (centres[b], 1);
        for (const auto& s : spectra)
            spectrum << " " << juce::String (s[b], 2);
        spectrum << "\n";
    }
    juce::String level = "# s, dry, then per rack (dB per 20 ms)\n";
    for (size_t i = 0; i < levels[0].size(); ++i)
    {
        level << juce::String ((double) i * 0.02, 2);
        // A list shorter than the dry one is filled up with the level that silence gets.
        for (const auto& l : levels)
            level << " " << juce::String (i < l.size() ? l[i] : -140.0, 2);
        level << "\n";
    }
    write (dir.getChildFile ("racks-spectrum.dat"), spectrum);
    write (dir.getChildFile ("racks-level.dat"), level);
    write (dir.getChildFile ("racks-names.txt"), names.joinIntoString ("\n") + "\n");
}

} // namespace orlune
