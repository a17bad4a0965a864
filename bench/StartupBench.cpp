// Start-up costs a user waits for in the window: opening and closing it
// (construction, layout and the first paint) and a full redraw. A new
// instance's construction and prepare is BM_ConstructAndPrepare in SlicingBench.
#include "FxPlugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void editorOpenAndClose (benchmark::State& state)
{
    PulsanvexFxProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
        // The first paint is part of opening: the window is not open until drawn.
        auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        benchmark::DoNotOptimize (image.getWidth());
        editor.reset();
    }
}
BENCHMARK (editorOpenAndClose)->Unit (benchmark::kMillisecond);

// A window that is already open, redrawn whole (what a resize costs).
void editorFullRepaint (benchmark::State& state)
{
    PulsanvexFxProcessor proc;
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
    for (auto _ : state)
    {
        auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        benchmark::DoNotOptimize (image.getWidth());
    }
}
BENCHMARK (editorFullRepaint)->Unit (benchmark::kMillisecond);
} // namespace
