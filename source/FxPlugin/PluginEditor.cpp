#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/FactoryChains.h"
#include "FxPlugin/PluginProcessor.h"
#include "ui/ControlFlow.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/ModuleReorder.h"
#include "ui/Palette.h"

namespace
{
static_assert (std::size (pv::Registry::moduleStems) == pv::numStages, "one id stem per module");
const char* const headerParamIds[] = { "input", "output" };

constexpr int gap = 8;

// The header's INPUT and OUTPUT: a knob as tall as the header strip with its
// caption beside it, so it is large enough to grab.
constexpr int headerKnobSide = 52;

// A section's knob is never narrower than this, even in the smallest window.
constexpr int smallestSectionKnob = 36;

// The module switch at the right of the title strip: as wide as its caption
// needs, at most 86, its right edge 12 inside the panel's.
constexpr int widestSwitch = 86;

void flowSection (const std::vector<juce::Component*>& controls, juce::Rectangle<int> panel)
{
    const int iw = juce::jmax (0, panel.getWidth() - 16);
    const int h = juce::jmax (panel.getHeight() - 16, 20) - 20;
    pv::ui::flow::placeRow (controls, { panel.getX() + 8, panel.getY() + 28, iw, h }, smallestSectionKnob);
}

// Draws the first of the texts that fits the area whole (squeezed to no less
// than 0.7 of its width). When none does, the last is drawn shortened, but
// only where enough of it shows to be read: never a line of bare dots.
void drawStatusLine (juce::Graphics& g, const juce::StringArray& texts, juce::Rectangle<int> area)
{
    constexpr float squeeze = 0.7f;
    constexpr int shortestReadable = 60;
    if (area.isEmpty() || texts.isEmpty())
        return;
    const auto f = g.getCurrentFont();
    for (const auto& text : texts)
        if (juce::GlyphArrangement::getStringWidth (f, text) * squeeze <= (float) area.getWidth())
        {
            g.drawFittedText (text, area, juce::Justification::centredLeft, 1, squeeze);
            return;
        }
    if (area.getWidth() >= shortestReadable)
        g.drawFittedText (texts[texts.size() - 1], area, juce::Justification::centredLeft, 1, squeeze);
}
} // namespace

PulsanvexFxEditor::PulsanvexFxEditor (PulsanvexFxProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p), tooltipWindow (this, 600), historyBar (p.history)
{
    setLookAndFeel (&look);

    const auto& registry = *processorRef.registry;
    for (int i = 0; i < pv::numStages; ++i)
    {
        panels[(size_t) i] = std::make_unique<pv::ui::Panel> (pv::stageNames[i]);
        addAndMakeVisible (*panels[(size_t) i]);
        for (const int def : registry.moduleParameters (i))
            addControl (registry.defs[(size_t) def].id, moduleControls[(size_t) i]);
    }

    for (const char* id : headerParamIds)
        addControl (id, headerControls);
    for (auto* c : headerControls)
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (c))
            knob->placeCaptionBeside();

    for (int i = 0; i < pv::numStages; ++i)
    {
        auto& h = handles[(size_t) i];
        h.stage = i;
        h.setTooltip ("Drag onto another module to change the order the sound goes through them.");
        h.onSwap = [this] (int dragged, int target)
        {
            pv::ui::reorderModules (processorRef.chain.order, dragged, target);
            resized();
        };
        addAndMakeVisible (h);
    }

    motionPanel = std::make_unique<pv::ui::Panel> ("Motion  -  moves one knob for you");
    duckPanel = std::make_unique<pv::ui::Panel> ("Duck  -  pump on the kick");
    addAndMakeVisible (*motionPanel);
    addAndMakeVisible (*duckPanel);

    for (const int def : registry.parametersStartingWith ("mod_"))
        addControl (registry.defs[(size_t) def].id, motionControls);
    for (const int def : registry.parametersStartingWith ("duck_"))
        addControl (registry.defs[(size_t) def].id, duckControls);

    saveChainButton.setButtonText ("SAVE CHAIN...");
    saveChainButton.setTooltip ("Save the whole rack (settings, order and reverb IR) to use again in any project.");
    saveChainButton.onClick = [this] { saveChain(); };
    loadChainButton.setButtonText ("LOAD CHAIN...");
    loadChainButton.setTooltip ("Load a saved rack.");
    loadChainButton.onClick = [this] { loadChain(); };
    resetOrderButton.setButtonText ("RESET ORDER");
    resetOrderButton.setTooltip ("Put the modules back in their standard order.");
    resetOrderButton.onClick = [this]
    {
        pv::ui::resetModuleOrder (processorRef.chain.order);
        resized();
    };
    for (auto* b : { &saveChainButton, &loadChainButton, &resetOrderButton })
        addAndMakeVisible (*b);

    loadIrButton.setButtonText ("LOAD IR...");
    loadIrButton.onClick = [this] { loadImpulseResponse(); };
    addAndMakeVisible (loadIrButton);

    addAndMakeVisible (historyBar);

    shownIrName = processorRef.chain.irName;
    startTimer (1000);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (firstWidth, firstHeight);
}

PulsanvexFxEditor::~PulsanvexFxEditor()
{
    setLookAndFeel (nullptr);
}

void PulsanvexFxEditor::addControl (const juce::String& id, std::vector<juce::Component*>& list)
{
    auto control = pv::ui::makeControl (processorRef.apvts, id, pv::Registry::fxOnly());
    addAndMakeVisible (*control);
    list.push_back (control.get());
    ownedControls.push_back (std::move (control));
}

void PulsanvexFxEditor::resized()
{
    const int W = getWidth(), H = getHeight();

    // Header: input and output knobs, then "LOAD IR..." in what is left.
    juce::Rectangle<int> header (W - 294, 2, 288, 52);
    for (auto* c : headerControls)
    {
        const auto* knob = dynamic_cast<pv::ui::Knob*> (c);
        const int w = knob != nullptr ? knob->captionWidth() + headerKnobSide : 64;
        c->setBounds (header.removeFromLeft (juce::jmin (w, header.getWidth())));
    }
    loadIrButton.setBounds (header.reduced (4, 12));

    historyBar.setBounds (W - 522, 15, pv::AnvexHistoryBar::naturalWidth, 26);

    juce::Rectangle<int> body (gap, 70, juce::jmax (0, W - 16), juce::jmax (0, H - 78));

    // Bottom strip: Motion, Duck and a column of the three chain buttons.
    auto strip = body.removeFromBottom (juce::jmin (100, body.getHeight()));
    auto column = strip.removeFromRight (juce::jmin (150, strip.getWidth()));
    saveChainButton.setBounds (column.removeFromTop (30));
    column.removeFromTop (5);
    loadChainButton.setBounds (column.removeFromTop (30));
    column.removeFromTop (5);
    resetOrderButton.setBounds (column.removeFromTop (30));
    strip.removeFromRight (gap);
    const auto motionArea = strip.removeFromLeft (strip.getWidth() * 55 / 100);
    strip.removeFromLeft (gap);
    motionPanel->setBounds (motionArea);
    duckPanel->setBounds (strip);
    flowSection (motionControls, motionArea);
    flowSection (duckControls, strip);

    body.removeFromBottom (gap);
    layOutModulePanels (body);
}

void PulsanvexFxEditor::layOutModulePanels (juce::Rectangle<int> grid)
{
    // The nine panels stand in processing order, three to a row.
    const int cw = (grid.getWidth() - 16) / 3;
    const int ch = (grid.getHeight() - 16) / 3;
    const int iw = juce::jmax (0, cw - 16);
    // The controls stand below the title strip, clear of the panel's edge.
    const int areaHeight = juce::jmax (0, ch - 32);

    // Every panel uses the same cells, so knobs match across the rack.
    std::array<std::vector<juce::Component*>, pv::numStages> knobs;
    std::vector<std::vector<int>> widths;
    for (size_t s = 0; s < knobs.size(); ++s)
    {
        widths.emplace_back();
        for (size_t i = 1; i < moduleControls[s].size(); ++i)
            if (auto* c = moduleControls[s][i])
            {
                knobs[s].push_back (c);
                widths.back().push_back (pv::ui::flow::naturalWidth (*c));
            }
    }
    const int columns = pv::ui::flow::bestColumns (widths, iw, areaHeight);

    shownOrder = processorRef.chain.order.load();
    const auto order = pv::unpackOrder (shownOrder);
    for (int k = 0; k < pv::numStages; ++k)
    {
        const auto s = (size_t) order[(size_t) k];
        const int px = grid.getX() + (k % 3) * (cw + gap);
        const int py = grid.getY() + (k / 3) * (ch + gap);
        panels[s]->setBounds (px, py, cw, ch);

        // The switch at the right of the title strip, and the drag handle
        // over the rest of it, up to 2 px short of the switch.
        int switchX = px + cw - 12;
        if (!moduleControls[s].empty() && moduleControls[s][0] != nullptr)
        {
            auto& toggle = *moduleControls[s][0];
            const int w = juce::jmin (widestSwitch, pv::ui::flow::naturalWidth (toggle));
            switchX -= w;
            toggle.setBounds (switchX, py + 1, w, 20);
        }
        handles[s].setBounds (px + 4, py + 1, juce::jmax (0, switchX - 2 - (px + 4)), 22);

        const auto plan = pv::ui::flow::planPanel (widths[s], columns, iw, areaHeight);
        pv::ui::flow::placePanel (knobs[s], plan, { px + 8, py + 27, iw, areaHeight });
    }
}

void PulsanvexFxEditor::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const auto whole = getLocalBounds().toFloat();

    g.fillAll (pv::hw::col::body);
    pv::hw::fillGrain (g, whole, 0.35f);

    // Lit from the top left: light top and left edges, dark bottom and right.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xcc));
    g.fillRect (0, 0, W, 1);
    g.fillRect (0, 0, 1, H);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x2e));
    g.fillRect (0, H - 1, W, 1);
    g.fillRect (W - 1, 0, 1, H);

    g.setColour (juce::Colour (0xffeceef0));
    g.fillRect (0, 0, W, headerHeight);
    pv::hw::fillGrain (g, juce::Rectangle<float> (0.0f, 0.0f, (float) W, (float) headerHeight), 0.3f);
    g.setColour (juce::Colours::white);
    g.fillRect (0, 0, W, 1);
    g.setColour (juce::Colour (0xffb4b9bf));
    g.fillRect (0, 52, W, 1);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
    g.fillRect (0, 53, W, 1);
    g.setColour (pv::hw::col::orange);
    g.fillRect (0, 54, W, 2);

    const auto titleFont = pv::ui::font (26.0f, true);
    const float n = juce::GlyphArrangement::getStringWidth (titleFont, "ORLUNE");
    const float f = juce::GlyphArrangement::getStringWidth (titleFont, "FX");
    const float fh = titleFont.getHeight();
    g.setFont (titleFont);
    g.setColour (pv::ui::C::dark);
    g.drawText ("ORLUNE", juce::Rectangle<float> (16.0f, 8.0f, n + 4.0f, 40.0f), juce::Justification::centredLeft,
                false);
    g.setColour (pv::ui::C::orange);
    g.drawText ("FX", juce::Rectangle<float> (16.0f + n + 0.26f * fh, 8.0f, f + 4.0f, 40.0f),
                juce::Justification::centredLeft, false);

    // The status lines sit between the title and the history bar; a narrow
    // window has no room for them.
    const int statusWidth = W - 864;
    if (statusWidth > 0)
    {
        const auto& ir = processorRef.chain.irName;
        g.setFont (pv::ui::font (12.0f, false));
        g.setColour (pv::ui::C::chromeLo);
        const auto full = irStatusText();
        drawStatusLine (g, { full, full.fromFirstOccurrenceOf ("reorder.  ", false, false), "IR: " + ir },
                        { 330, 8, statusWidth, 20 });
        g.setColour (pv::ui::C::orangeLo);
        drawStatusLine (g, { linkStatus }, { 330, 28, statusWidth, 18 });
    }
}

juce::String PulsanvexFxEditor::irStatusText() const
{
    juce::String text ("Drag a title to reorder.  IR: " + processorRef.chain.irName);
    if (processorRef.chain.irRefusal.isNotEmpty())
        text << "  -  " << processorRef.chain.irRefusal;
    return text;
}

void PulsanvexFxEditor::visibilityChanged()
{
    if (isShowing())
        processorRef.link.join();
}

void PulsanvexFxEditor::parentHierarchyChanged()
{
    if (isShowing())
        processorRef.link.join();
}

void PulsanvexFxEditor::timerCallback()
{
    // A restore by the host, a chain loaded elsewhere: the panels follow the
    // order in use within one tick.
    if (processorRef.chain.order.load() != shownOrder)
        resized();

    // A restore can load or refuse a response while the window is open.
    bool headerChanged = false;
    auto irStatus = irStatusText();
    if (processorRef.chain.irName != shownIrName || irStatus != shownIrStatus)
    {
        shownIrName = processorRef.chain.irName;
        shownIrStatus = std::move (irStatus);
        headerChanged = true;
    }
    auto status = processorRef.link.statusText();
    if (status != linkStatus)
    {
        linkStatus = std::move (status);
        headerChanged = true;
    }
    if (headerChanged)
        repaint (0, 0, getWidth(), headerHeight);
}

bool PulsanvexFxEditor::keyPressed (const juce::KeyPress& pressed)
{
    // Modifier keys compare exactly; a mouse button held during the key is no
    // modifier key.
    const juce::KeyPress key (pressed.getKeyCode(), pressed.getModifiers().withoutMouseButtons(),
                              pressed.getTextCharacter());
    // The framework's command modifier: Cmd on macOS, Ctrl elsewhere.
    const int cmd = juce::ModifierKeys::commandModifier;
    const int shift = juce::ModifierKeys::shiftModifier;
    if (key == juce::KeyPress ('z', cmd, 0))
    {
        processorRef.history.undo();
        historyBar.refresh();
        return true;
    }
    if (key == juce::KeyPress ('z', cmd | shift, 0) || key == juce::KeyPress ('y', cmd, 0))
    {
        processorRef.history.redo();
        historyBar.refresh();
        return true;
    }
    return false;
}

void PulsanvexFxEditor::saveChain()
{
    const auto folder = PulsanvexFxProcessor::chainFolder();
    folder.createDirectory();
    chooser =
        std::make_unique<juce::FileChooser> ("Save FX chain", folder.getChildFile ("My Chain.pvchain"), "*.pvchain");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc) { chainSaveChosen (fc.getResult()); });
}

void PulsanvexFxEditor::loadChain()
{
    // The factory racks sit in a "Factory" entry beside the user's own chains.
    pv::FactoryChains::offerIn (PulsanvexFxProcessor::chainFolder());
    chooser = std::make_unique<juce::FileChooser> ("Load FX chain", PulsanvexFxProcessor::chainFolder(), "*.pvchain");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) { chainLoadChosen (fc.getResult()); });
}

void PulsanvexFxEditor::loadImpulseResponse()
{
    chooser = std::make_unique<juce::FileChooser> ("Load impulse response", juce::File(), "*.wav;*.aif;*.aiff;*.flac");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) { impulseResponseChosen (fc.getResult()); });
}

void PulsanvexFxEditor::chainSaveChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    // The extension is forced to "pvchain"; a failed write is not reported.
    processorRef.saveChainFile (file);
}

void PulsanvexFxEditor::chainLoadChosen (const juce::File& file)
{
    if (!file.existsAsFile() || !processorRef.loadChainFile (file))
        return;
    resized(); // the panels follow the loaded order
    repaint();
}

void PulsanvexFxEditor::impulseResponseChosen (const juce::File& file)
{
    if (file == juce::File())
        return; // the dialog was cancelled
    // The status line shows the new name, or why the file was refused beside
    // the name of the response that stays.
    processorRef.loadImpulseResponseFile (file);
    repaint();
}
