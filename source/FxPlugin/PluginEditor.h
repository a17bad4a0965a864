#pragma once

#include "FxChain/ModuleOrder.h"
#include "history/AnvexHistoryBar.h"
#include "ui/Controls.h"
#include "ui/Meters.h"
#include "ui/ModuleHandle.h"
#include "ui/OrangeChromeLook.h"
#include "ui/Panel.h"
#include "ui/SharedTick.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

class PulsanvexFxProcessor;

// The plug-in window: a header with the title, the status lines, the history
// bar, input and output and "LOAD IR..."; the nine module panels in processing
// order; and a bottom strip with Motion, Duck and the chain buttons.
//
// It owns every control and reads everything else from the processor when it
// needs it, so a reopened window shows the current rack. The processor
// outlives it.
//
// [message thread] everything, including the file dialogs' completions.
class PulsanvexFxEditor : public juce::AudioProcessorEditor, public juce::DragAndDropContainer, public juce::Timer
{
public:
    static constexpr int firstWidth = 1100, firstHeight = 780;
    static constexpr int minWidth = 800, minHeight = 600;
    static constexpr int maxWidth = 2000, maxHeight = 1500;
    static constexpr int headerHeight = 56;

    explicit PulsanvexFxEditor (PulsanvexFxProcessor& p);
    ~PulsanvexFxEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;
    // The history bar draws its own keys, without a focus ring: the window
    // draws one over the key that has the focus.
    void paintOverChildren (juce::Graphics& g) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    // The window on screen: the instance joins the link (see prepareToPlay).
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // What happens with the file a dialog returned (an empty file when it was
    // cancelled). The dialogs call these; so can tests, without a dialog.
    void chainSaveChosen (const juce::File& file);
    void chainLoadChosen (const juce::File& file);
    void impulseResponseChosen (const juce::File& file);

    PulsanvexFxProcessor& processorRef;
    pv::ui::OrangeChromeLook look;
    std::array<std::unique_ptr<pv::ui::Panel>, 9> panels;
    std::array<std::vector<juce::Component*>, 9> moduleControls; // entry 0 is the module's switch
    std::vector<juce::Component*> headerControls;                // input, output
    std::vector<std::unique_ptr<juce::Component>> ownedControls;
    juce::TextButton loadIrButton;
    juce::TextButton saveChainButton;
    juce::TextButton loadChainButton;
    juce::TextButton resetOrderButton;
    std::array<pv::ui::ModuleHandle, 9> handles;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<pv::ui::Panel> motionPanel;
    std::unique_ptr<pv::ui::Panel> duckPanel;
    std::vector<juce::Component*> motionControls;
    std::vector<juce::Component*> duckControls;
    pv::AnvexHistoryBar historyBar;
    juce::String linkStatus;
    juce::String shownIrStatus;
    // "Drag a title to reorder.  IR: " and the response's name, and why the
    // last file was refused when it was.
    juce::String irStatusText() const;
    std::unique_ptr<juce::FileChooser> chooser;

    // What the window last laid out and drew. A host may restore a project
    // while the window is open; the timer compares these with the processor
    // and catches the window up.
    pv::OrderWord shownOrder = 0;
    juce::String shownIrName;

    // Peak meters under the INPUT and OUTPUT captions, and the compressor's
    // gain reduction in its title strip.
    pv::ui::LevelMeter inputMeter, outputMeter;
    pv::ui::ReductionMeter reductionMeter;

    // One look at the processor on the window's shared tick: the meters,
    // Motion's marker, and which controls their module ignores now.
    void followProcessor();

    // The status lines as laid out for the current width: in the header beside
    // the title when both read in full there, else in one row under it.
    struct StatusLayout
    {
        juce::Rectangle<int> irArea, linkArea;
        float fontHeight = 12.0f;
        juce::String irText, linkText;
    };
    StatusLayout statusLayout() const;

    // How much the controls' text, boxes and the bottom strip grow: 1 up to
    // the first size, more in a window larger both ways.
    float textScale = 1.0f;

private:
    struct Tick : pv::ui::SharedTick::Client
    {
        explicit Tick (PulsanvexFxEditor& e) : editor (e) {}
        void tick() override { editor.followProcessor(); }
        PulsanvexFxEditor& editor;
    };
    Tick tick { *this };
    // What followProcessor compares with: the parameters it reads and the
    // knob Motion moved last.
    std::array<std::atomic<float>*, 9> switches {};
    std::atomic<float>* reverbType = nullptr;
    std::atomic<float>* motionSource = nullptr;
    std::atomic<float>* duckOn = nullptr;
    std::map<juce::String, juce::Component*> controlById;
    pv::ui::Knob* motionKnob = nullptr;

    void setIgnored (const char* id, bool ignored);
    void saveChain();
    void loadChain();
    void loadImpulseResponse();
    void addControl (const juce::String& id, std::vector<juce::Component*>& list);
    void layOutModulePanels (juce::Rectangle<int> grid, int caption);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulsanvexFxEditor)
};
