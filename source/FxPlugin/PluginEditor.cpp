#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/FactoryChains.h"
#include "FxPlugin/PluginProcessor.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/ModuleReorder.h"
#include "ui/Palette.h"

namespace
{
// What each panel shows, in display order; the first id of a module is its
// switch. Module ids are registered with the "fxM_" prefix, the others as they
// stand.
const std::array<std::vector<const char*>, pv::numStages> moduleParamIds { {
    { "dist_on", "dist_mode", "dist_drive", "dist_tone", "dist_mix" },
    { "shift_on", "shift_mode", "shift_amt", "shift_mix" },
    { "chor_on", "chor_rate", "chor_depth", "chor_mix" },
    { "phas_on", "phas_rate", "phas_depth", "phas_fb", "phas_mix" },
    { "dly_on", "dly_mode", "dly_time", "dly_fb", "dly_tone", "dly_mix" },
    { "rev_on", "rev_type", "rev_size", "rev_damp", "rev_width", "rev_mix" },
    { "eq_on", "eq_low", "eq_mid", "eq_midf", "eq_high" },
    { "comp_on", "comp_mode", "comp_thresh", "comp_ratio", "comp_amt", "comp_atk", "comp_rel", "comp_gain" },
    // Mid/side right after the switch, though the record keeps it last.
    { "util_on", "util_ms", "util_gain", "util_pan", "util_width", "util_mono", "util_hp", "util_lp" },
} };
const char* const motionParamIds[] = { "mod_src", "mod_rate", "mod_depth", "mod_target" };
const char* const duckParamIds[] = { "duck_on", "duck_src", "duck_amt", "duck_rel" };
const char* const headerParamIds[] = { "input", "output" };

constexpr int gap = 8;

// Places controls left to right, u wide and h high, starting a new row where the
// next one would pass the right edge of the inner width iw.
void flow (const std::vector<juce::Component*>& controls, size_t first, int x0, int y0, int iw, int u, int h)
{
    int x = x0, y = y0;
    for (size_t i = first; i < controls.size(); ++i)
    {
        auto* c = controls[i];
        if (c == nullptr)
            continue;
        if (x + u > x0 + iw + 1)
        {
            x = x0;
            y += h + 4;
        }
        c->setBounds (x, y, u, h);
        x += u + 4;
    }
}

void flowSection (const std::vector<juce::Component*>& controls, juce::Rectangle<int> panel)
{
    const int iw = juce::jmax (0, panel.getWidth() - 16);
    const int h = juce::jmax (panel.getHeight() - 16, 20) - 20;
    flow (controls, 0, panel.getX() + 8, panel.getY() + 28, iw, (iw - 12) / 4, h);
}
} // namespace

PulsanvexFxEditor::PulsanvexFxEditor (PulsanvexFxProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p), tooltipWindow (this, 600), historyBar (p.history)
{
    setLookAndFeel (&look);

    for (int i = 0; i < pv::numStages; ++i)
    {
        panels[(size_t) i] = std::make_unique<pv::ui::Panel> (pv::stageNames[i]);
        addAndMakeVisible (*panels[(size_t) i]);
        for (const char* id : moduleParamIds[(size_t) i])
            addControl (juce::String ("fxM_") + id, moduleControls[(size_t) i]);
    }

    for (const char* id : headerParamIds)
        addControl (id, headerControls);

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

    for (const char* id : motionParamIds)
        addControl (id, motionControls);
    for (const char* id : duckParamIds)
        addControl (id, duckControls);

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

    startTimer (1000);

    setResizable (true, true);
    setResizeLimits (800, 600, 2000, 1500);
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
        c->setBounds (header.removeFromLeft (juce::jmin (64, header.getWidth())));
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

    // The nine panels stand in processing order, three to a row.
    body.removeFromBottom (gap);
    const int cw = (body.getWidth() - 16) / 3;
    const int ch = (body.getHeight() - 16) / 3;
    const int iw = juce::jmax (0, cw - 16);
    const auto order = pv::unpackOrder (processorRef.chain.order.load());
    for (int k = 0; k < pv::numStages; ++k)
    {
        const auto s = (size_t) order[(size_t) k];
        const int px = gap + (k % 3) * (cw + gap);
        const int py = 70 + (k / 3) * (ch + gap);
        panels[s]->setBounds (px, py, cw, ch);
        // The title strip, leaving room on the right for the switch.
        handles[s].setBounds (px + 4, py + 1, cw - 100, 22);

        const auto& controls = moduleControls[s];
        if (controls.empty())
            continue;
        if (controls[0] != nullptr)
            controls[0]->setBounds (px + iw - 82, py + 1, 86, 20);
        const int n = (int) controls.size() - 1;
        const int rows = n >= 6 ? 2 : 1;
        const int h = juce::jmin ((juce::jmax (ch - 16, 20) - 24) / rows, 76);
        flow (controls, 1, px + 8, py + 28, iw, (iw - 20) / 5, h);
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
        g.setFont (pv::ui::font (12.0f, false));
        g.setColour (pv::ui::C::chromeLo);
        g.drawFittedText ("Drag a title to reorder.  IR: " + processorRef.chain.irName, { 330, 8, statusWidth, 20 },
                          juce::Justification::centredLeft, 1, 0.7f);
        g.setColour (pv::ui::C::orangeLo);
        g.drawFittedText (linkStatus, { 330, 28, statusWidth, 18 }, juce::Justification::centredLeft, 1, 0.7f);
    }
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
    auto status = processorRef.link.statusText();
    if (status == linkStatus)
        return;
    linkStatus = std::move (status);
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
    if (!file.existsAsFile() || !processorRef.loadImpulseResponseFile (file))
        return;
    repaint(); // the status line shows the new name
}
