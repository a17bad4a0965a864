#include "FxChain/FxChain.h"
#include "Params/Choices.h"

#include <algorithm>
#include <cmath>

namespace pv
{

namespace
{
constexpr float algorithmicWetGain = AlgorithmicReverb::wetGain;

// The algorithmic reverb hears the mono sum of its input, so centred material
// drives it 3 dB harder than material the two sides do not share; the
// convolution runs each side on its own. Each side of the convolution's input
// takes in part of the other, scaled so that unshared material keeps its
// level: centred material then reaches it as much louder as the Hall.
constexpr float sideShare = FxChain::convolutionSideShare;
const float shareScale = 1.0f / std::sqrt (1.0f + sideShare * sideShare);

void shareSides (float* l, float* r, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float a = l[i], b = r[i];
        l[i] = (a + sideShare * b) * shareScale;
        r[i] = (b + sideShare * a) * shareScale;
    }
}
} // namespace

void FxChain::processReverb (float* left, float* right, int n, const FxP& p) noexcept
{
    const auto type = clampedChoiceEntry<ReverbType> (p.rev_type);
    if (!isOn (p.rev_on))
    {
        // An engine no longer heard goes back to the worker.
        convolution.idle();
        reverbTypeFade.forget();
        return;
    }

    n = juce::jmin (n, wet.getNumSamples());
    if (n <= 0)
        return;

    float* wetL = wet.getWritePointer (0);
    float* wetR = wet.getWritePointer (1);
    std::copy (left, left + n, wetL);
    std::copy (right, right + n, wetR);

    // The algorithmic types share one engine, whose own smoothing glides from
    // one room to the next; between it and the convolution, both engines run
    // while the new one fades in, and the one faded out is cleared, so its
    // tail is not heard again when its type comes back.
    bool convolving = type == ReverbType::convolution;
    // The worker builds the convolution's engine only once it is asked for:
    // until it is there the algorithmic reverb goes on, rather than fading
    // into silence, and a new engine, which starts with no past, first hears
    // the input for a tenth of a second, so that it does not fade in thin.
    // Offline the convolution waits for its engine itself, so a render does
    // not depend on how fast the worker was.
    if (!convolving)
        convolutionWarmup = (int) (0.1 * sampleRate);
    else if (reverbTypeFade.current == 0 && !convolution.isOffline())
    {
        if (!convolution.takeOverIfReady())
        {
            convolving = false;
        }
        else if (convolutionWarmup > 0)
        {
            const int count = juce::jmin (n, choiceScratch.getNumSamples());
            float* warmL = choiceScratch.getWritePointer (0);
            float* warmR = choiceScratch.getWritePointer (1);
            std::copy (left, left + count, warmL);
            std::copy (right, right + count, warmR);
            shareSides (warmL, warmR, count);
            convolution.process (warmL, warmR, count);
            convolutionWarmup -= count;
            convolutionFlush = 0;
            convolving = false;
        }
    }
    reverbTypeFade.follow (convolving ? 1 : 0, switchFadeLength);
    const int faded = reverbTypeFade.fading() ? juce::jmin (n, reverbTypeFade.remaining) : 0;
    float* oldL = choiceScratch.getWritePointer (0);
    float* oldR = choiceScratch.getWritePointer (1);

    const auto runConvolution = [this] (float* l, float* r, int count)
    {
        shareSides (l, r, count);
        convolution.process (l, r, count);
    };
    const auto runAlgorithmic = [this, &p, type] (float* l, float* r, int count)
    { algorithmic.process (l, r, count, p, type); };

    if (faded > 0)
    {
        std::copy (left, left + faded, oldL);
        std::copy (right, right + faded, oldR);
        if (convolving)
            runAlgorithmic (oldL, oldR, faded);
        else
            runConvolution (oldL, oldR, faded);
    }
    else if (!convolving)
    {
        // Faded out, the engine goes back to the worker (the next one starts
        // with its tail clear); one the worker cannot take yet hears silence
        // until its tail has left it.
        convolution.idle();
    }
    if (faded == 0 && !convolving && convolutionFlush > 0)
    {
        // The faded-out convolution hears silence until its tail has left it.
        const int count = juce::jmin (n, choiceScratch.getNumSamples());
        choiceScratch.clear (0, count);
        convolution.process (oldL, oldR, count);
        convolutionFlush = juce::jmax (0, convolutionFlush - count);
    }

    const float g = convolving ? convolutionWetGain : algorithmicWetGain;
    if (convolving)
        runConvolution (wetL, wetR, n);
    else
        runAlgorithmic (wetL, wetR, n);

    // During a fade the two engines' outputs, each at its own gain, are
    // blended into `wet` at unity; otherwise the gain goes into the mix.
    float wetScale = g;
    if (faded > 0)
    {
        const float gOld = convolving ? algorithmicWetGain : convolutionWetGain;
        for (int i = 0; i < faded; ++i)
        {
            const float w = reverbTypeFade.step (switchFadeLength);
            const float ol = gOld * oldL[i], orr = gOld * oldR[i];
            wetL[i] = ol + w * (g * wetL[i] - ol);
            wetR[i] = orr + w * (g * wetR[i] - orr);
        }
        for (int i = faded; i < n; ++i)
        {
            wetL[i] *= g;
            wetR[i] *= g;
        }
        wetScale = 1.0f;
        if (!reverbTypeFade.fading())
        {
            if (convolving)
                algorithmic.reset();
            else
                convolutionFlush = convolution.currentLength() + maxBlock;
        }
    }
    if (convolving)
        convolutionFlush = 0;

    // The dry signal only drops to half at full mix, so the source stays in front.
    reverbMixGlide.follow (p.rev_mix);
    if (!reverbMixGlide.moving())
    {
        const float mix = reverbMixGlide.to;
        const float dry = 1.0f - 0.5f * mix;
        const float wetGain = wetScale * mix;
        for (int i = 0; i < n; ++i)
        {
            left[i] = left[i] * dry + wetL[i] * wetGain;
            right[i] = right[i] * dry + wetR[i] * wetGain;
        }
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const float mix = reverbMixGlide.at (i, n);
        const float dry = 1.0f - 0.5f * mix;
        const float wetGain = wetScale * mix;
        left[i] = left[i] * dry + wetL[i] * wetGain;
        right[i] = right[i] * dry + wetR[i] * wetGain;
    }
}

std::uint64_t FxChain::loadImpulseResponse (const juce::File& file)
{
    // Read by the convolution's worker rather than the framework's loader: its
    // loader believes a header's length (allocating gigabytes for a small
    // file), takes any file it cannot decode for an empty response (the reverb
    // turns into a dry copy), and its thread ends for good when an allocation
    // fails, so no later response would ever arrive.
    return convolution.loadFile (file);
}

std::uint64_t FxChain::loadBuiltInHall()
{
    return convolution.loadBuiltInHall (sampleRate);
}

void FxChain::waitForImpulseResponse()
{
    convolution.waitUntilCurrent();
}

} // namespace pv
