// Start-up costs a user waits for: a new instance (construction, which also
// generates the built-in hall, then the host's prepare) and opening and closing
// the plug-in window (construction, layout and the first paint).
#include "FxPlugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void processorConstructionAndPrepare (benchmark::State& state)
{
    const int block = (int) state.range (0);
    for (auto _ : state)
    {
        auto proc = std::make_unique<PulsanvexFxProcessor>();
        proc->setPlayConfigDetails (2, 2, 48000.0, block);
        proc->prepareToPlay (48000.0, block);
        benchmark::DoNotOptimize (proc.get());
        state.PauseTiming(); // destruction is not what the user waits for
        proc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (processorConstructionAndPrepare)->Arg (512)->Arg (32)->Unit (benchmark::kMillisecond);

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
