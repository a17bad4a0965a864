#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/FactoryChains.h"
#include "FxPlugin/PluginProcessor.h"
#include "ui/ControlFlow.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/ModuleReorder.h"
#include "ui/Palette.h"

#include "Params/Choices.h"

namespace
{
static_assert (std::size (pv::Registry::moduleStems) == pv::numStages, "one id stem per module");
const char* const headerParamIds[] = { "input", "output" };

constexpr int gap = 8;

// The folders the file dialogs last opened in, for the whole session: a
// producer loading one response after another stays where the files are.
juce::File& lastImpulseResponseFolder()
{
    static juce::File folder;
    return folder;
}
juce::File& lastChainFolder()
{
    static juce::File folder;
    return folder;
}

// Where a dialog starts the first time: the user's music folder, else home.
juce::File firstFolder()
{
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    return music.isDirectory() ? music : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// A name shortened in its middle to at most n characters.
juce::String shortened (const juce::String& name, int n)
{
    if (name.length() <= n)
        return name;
    const int head = juce::jmax (1, (n - 1) * 2 / 3);
    return name.substring (0, head) + juce::String::charToString (0x2026) +
           name.substring (name.length() - juce::jmax (1, n - 1 - head));
}

float widthOf (const juce::Font& f, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (f, text);
}

// The header's INPUT and OUTPUT: a knob as tall as the header strip with its
// caption beside it, so it is large enough to grab.
constexpr int headerKnobSide = 52;

// A section's knob is never narrower than this, even in the smallest window.
constexpr int smallestSectionKnob = 36;

// The module switch at the right of the title strip: as wide as its caption
// needs, at most 86, its right edge 12 inside the panel's.
constexpr int widestSwitch = 86;

void flowSection (const std::vector<juce::Component*>& controls, juce::Rectangle<int> panel, int caption,
                  int titleStrip)
{
    const int iw = juce::jmax (0, panel.getWidth() - 16);
    const int h = juce::jmax (panel.getHeight() - 16, 20) - (titleStrip - 2);
    pv::ui::flow::placeRow (controls, { panel.getX() + 8, panel.getY() + 6 + titleStrip, iw, h }, smallestSectionKnob,
                            caption);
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
    loadIrButton.setTooltip ("Load a WAV, AIFF or FLAC impulse response: the reverb switches on and to Convolution "
                             "to play it (undo puts the reverb back).");
    loadIrButton.onClick = [this] { loadImpulseResponse(); };
    addAndMakeVisible (loadIrButton);

    inputMeter.setTooltip ("Input peak level, after INPUT. " +
                           inputMeter.getTooltip().fromFirstOccurrenceOf ("level. ", false, false));
    outputMeter.setTooltip ("Output peak level, before the final clamp to full scale. " +
                            outputMeter.getTooltip().fromFirstOccurrenceOf ("level. ", false, false));
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
    addAndMakeVisible (reductionMeter);

    auto& apvts = processorRef.apvts;
    for (int i = 0; i < pv::numStages; ++i)
        switches[(size_t) i] = apvts.getRawParameterValue (registry.defs[(size_t) registry.moduleParameters (i)[0]].id);
    reverbType = apvts.getRawParameterValue ("fxM_rev_type");
    motionSource = apvts.getRawParameterValue ("mod_src");
    duckOn = apvts.getRawParameterValue ("duck_on");
    processorRef.meters.watch();

    addAndMakeVisible (historyBar);

    shownIrName = processorRef.impulseResponseName();
    startTimer (1000);
    pv::ui::SharedTick::add (tick);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (firstWidth, firstHeight);
}

PulsanvexFxEditor::~PulsanvexFxEditor()
{
    pv::ui::SharedTick::remove (tick);
    processorRef.meters.unwatch();
    setLookAndFeel (nullptr);
}

void PulsanvexFxEditor::addControl (const juce::String& id, std::vector<juce::Component*>& list)
{
    auto control = pv::ui::makeControl (processorRef.apvts, id, pv::Registry::fxOnly());
    addAndMakeVisible (*control);
    controlById[id] = control.get();
    list.push_back (control.get());
    ownedControls.push_back (std::move (control));
}

void PulsanvexFxEditor::resized()
{
    const int W = getWidth(), H = getHeight();

    textScale = juce::jlimit (1.0f, 1.6f, juce::jmin ((float) W / (float) firstWidth, (float) H / (float) firstHeight));
    for (auto& c : ownedControls)
    {
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (c.get()))
            knob->setTextScale (textScale);
        else if (auto* choice = dynamic_cast<pv::ui::Choice*> (c.get()))
            choice->setTextScale (textScale);
        else if (auto* toggle = dynamic_cast<pv::ui::Toggle*> (c.get()))
            toggle->setTextScale (textScale);
    }
    for (auto& panel : panels)
        panel->setTextScale (textScale);
    motionPanel->setTextScale (textScale);
    duckPanel->setTextScale (textScale);
    // The header's knobs keep the header's size.
    for (auto* c : headerControls)
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (c))
            knob->setTextScale (1.0f);
    const int caption = juce::roundToInt (14.0f * textScale);

    // Header: input and output knobs, then "LOAD IR..." in what is left.
    juce::Rectangle<int> header (W - 294, 2, 288, 52);
    for (auto* c : headerControls)
    {
        const auto* knob = dynamic_cast<pv::ui::Knob*> (c);
        const int w = knob != nullptr ? knob->captionWidth() + headerKnobSide : 64;
        c->setBounds (header.removeFromLeft (juce::jmin (w, header.getWidth())));
    }
    loadIrButton.setBounds (header.reduced (4, 12));
    // Each meter under its knob's caption, the clip light at its end.
    for (auto [control, meter] :
         { std::pair { headerControls[0], &inputMeter }, std::pair { headerControls[1], &outputMeter } })
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (control))
        {
            const auto b = knob->getBounds();
            meter->setBounds (b.getX() + 2, b.getY() + b.getHeight() / 2 + 4, juce::jmax (0, knob->captionWidth() - 4),
                              12);
        }

    historyBar.setBounds (W - 522, 15, pv::AnvexHistoryBar::naturalWidth, 26);

    juce::Rectangle<int> body (gap, 70, juce::jmax (0, W - 16), juce::jmax (0, H - 78));

    // Bottom strip: Motion, Duck and a column of the three chain buttons.
    auto strip = body.removeFromBottom (juce::jmin (juce::roundToInt (100.0f * textScale), body.getHeight()));
    auto column = strip.removeFromRight (juce::jmin (juce::roundToInt (150.0f * textScale), strip.getWidth()));
    const int buttonHeight = (column.getHeight() - 10) / 3;
    saveChainButton.setBounds (column.removeFromTop (buttonHeight));
    column.removeFromTop (5);
    loadChainButton.setBounds (column.removeFromTop (buttonHeight));
    column.removeFromTop (5);
    resetOrderButton.setBounds (column.removeFromTop (buttonHeight));
    strip.removeFromRight (gap);
    const auto motionArea = strip.removeFromLeft (strip.getWidth() * 55 / 100);
    strip.removeFromLeft (gap);
    motionPanel->setBounds (motionArea);
    duckPanel->setBounds (strip);
    const int titleStrip = juce::roundToInt (22.0f * textScale);
    flowSection (motionControls, motionArea, caption, titleStrip);
    flowSection (duckControls, strip, caption, titleStrip);

    body.removeFromBottom (gap);
    layOutModulePanels (body, caption);

    // The gain-reduction meter in the Compressor's title strip, between its
    // badge and the grip dots of its handle.
    {
        const auto& panel = *panels[pv::stageCompressor];
        const auto& handle = handles[pv::stageCompressor];
        const int left = panel.getX() + (int) std::ceil (panel.badgeRight()) + 8;
        const int right = handle.getRight() - 26;
        reductionMeter.setBounds (left, panel.getY() + 6, juce::jmax (0, right - left),
                                  juce::roundToInt (14.0f * textScale));
    }

    // Tab walks the window as it reads: the header, the panels in processing
    // order (each left to right, top to bottom), Motion, Duck, the buttons.
    int focusOrder = 1;
    for (juce::Component* c :
         { (juce::Component*) &historyBar, headerControls[0], headerControls[1], (juce::Component*) &loadIrButton })
        c->setExplicitFocusOrder (focusOrder++);
    for (const int s : pv::unpackOrder (shownOrder))
        for (auto* c : moduleControls[(size_t) s])
            c->setExplicitFocusOrder (focusOrder++);
    for (const auto* list : { &motionControls, &duckControls })
        for (auto* c : *list)
            c->setExplicitFocusOrder (focusOrder++);
    for (auto* b : { &saveChainButton, &loadChainButton, &resetOrderButton })
        b->setExplicitFocusOrder (focusOrder++);
}

void PulsanvexFxEditor::setIgnored (const char* id, bool ignored)
{
    const auto it = controlById.find (id);
    if (it == controlById.end())
        return;
    if (auto* knob = dynamic_cast<pv::ui::Knob*> (it->second))
        knob->setIgnored (ignored);
    else if (auto* choice = dynamic_cast<pv::ui::Choice*> (it->second))
        choice->setIgnored (ignored);
}

void PulsanvexFxEditor::followProcessor()
{
    // What the user changed through this window becomes an undo step.
    processorRef.history.joinTickIfWanted();
    auto& meters = processorRef.meters;
    inputMeter.showPeak (meters.takeInputPeak());
    outputMeter.showPeak (meters.takeOutputPeak());
    float reduction[pv::LevelMeters::bands];
    for (int b = 0; b < pv::LevelMeters::bands; ++b)
        reduction[b] = meters.takeReduction (b);
    reductionMeter.showReduction (meters.reductionBands(), reduction);

    // Motion's marker on the knob it moves.
    pv::ui::Knob* moved = nullptr;
    const int target = meters.motionTargetEntry();
    if (target >= 0 && target < (int) pv::MotionTarget::count)
        if (const char* id = pv::motionTargetParameter ((pv::MotionTarget) target))
            if (const auto it = controlById.find (id); it != controlById.end())
                moved = dynamic_cast<pv::ui::Knob*> (it->second);
    if (motionKnob != nullptr && motionKnob != moved)
        motionKnob->showMotionAt (-1.0);
    motionKnob = moved;
    if (moved != nullptr)
        moved->showMotionAt (moved->slider.valueToProportionOfLength (meters.motionPlainValue()));

    // A module that is off is dimmed with all its controls; in a module that
    // is on, the controls its current mode does not use are greyed.
    for (int s = 0; s < pv::numStages; ++s)
    {
        const bool off = switches[(size_t) s] != nullptr && switches[(size_t) s]->load() <= 0.5f;
        panels[(size_t) s]->setDimmed (off);
        const auto& list = moduleControls[(size_t) s];
        for (size_t i = 1; i < list.size(); ++i)
        {
            if (auto* knob = dynamic_cast<pv::ui::Knob*> (list[i]))
                knob->setIgnored (off);
            else if (auto* choice = dynamic_cast<pv::ui::Choice*> (list[i]))
                choice->setIgnored (off);
        }
    }
    if (panels[pv::stageReverb] != nullptr && !panels[pv::stageReverb]->isDimmed() && reverbType != nullptr &&
        pv::choiceEntry<pv::ReverbType> (reverbType->load()) == pv::ReverbType::convolution)
        for (const char* id : { "fxM_rev_size", "fxM_rev_damp", "fxM_rev_width" })
            setIgnored (id, true);

    const auto source =
        motionSource != nullptr ? pv::choiceEntry<pv::MotionSource> (motionSource->load()) : pv::MotionSource::off;
    const bool motionOff = source == pv::MotionSource::off;
    setIgnored ("mod_rate", source != pv::MotionSource::lfo);
    setIgnored ("mod_depth", motionOff);
    setIgnored ("mod_target", motionOff);
    const bool duckIsOff = duckOn != nullptr && duckOn->load() <= 0.5f;
    for (const char* id : { "duck_src", "duck_amt", "duck_rel" })
        setIgnored (id, duckIsOff);
}

void PulsanvexFxEditor::layOutModulePanels (juce::Rectangle<int> grid, int caption)
{
    // The nine panels stand in processing order, three to a row.
    const int cw = (grid.getWidth() - 16) / 3;
    const int ch = (grid.getHeight() - 16) / 3;
    const int iw = juce::jmax (0, cw - 16);
    // The controls stand below the title strip, clear of the panel's edge.
    const int titleStrip = juce::roundToInt (22.0f * textScale);
    const int areaHeight = juce::jmax (0, ch - 10 - titleStrip);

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
    const int columns = pv::ui::flow::bestColumns (widths, iw, areaHeight, caption);
    std::array<pv::ui::flow::PanelPlan, pv::numStages> plans;
    for (size_t s = 0; s < plans.size(); ++s)
        plans[s] = pv::ui::flow::planPanel (widths[s], columns, iw, areaHeight, caption);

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
            const int w = juce::jmin (juce::roundToInt (widestSwitch * textScale), pv::ui::flow::naturalWidth (toggle));
            switchX -= w;
            toggle.setBounds (switchX, py + 1, w, titleStrip - 2);
        }
        handles[s].setBounds (px + 4, py + 1, juce::jmax (0, switchX - 2 - (px + 4)), titleStrip);

        // The panels of a grid row share their row positions, so knobs side
        // by side stand level.
        int rowsHere = 0;
        for (int j = k - k % 3; j < k - k % 3 + 3; ++j)
            rowsHere = juce::jmax (rowsHere, plans[(size_t) order[(size_t) j]].rows);
        pv::ui::flow::placePanel (knobs[s], plans[s], { px + 8, py + 5 + titleStrip, iw, areaHeight }, rowsHere);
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

    const auto status = statusLayout();
    g.setFont (pv::ui::font (status.fontHeight, false));
    g.setColour (pv::ui::C::text);
    g.drawText (status.irText, status.irArea, juce::Justification::centredLeft, false);
    g.setColour (pv::ui::C::orangeLo);
    g.drawText (status.linkText, status.linkArea, juce::Justification::centredLeft, false);
}

PulsanvexFxEditor::StatusLayout PulsanvexFxEditor::statusLayout() const
{
    const int W = getWidth();
    const auto titleFont = pv::ui::font (26.0f, true);
    const int left =
        16 +
        (int) std::ceil (widthOf (titleFont, "ORLUNE") + 0.26f * titleFont.getHeight() + widthOf (titleFont, "FX")) +
        20;
    const int right = historyBar.getX() - 10;

    const auto& chain = processorRef.chain;
    // The response's line, longest first: the hint, then the name and any
    // refusal with the file names shortened, never the message itself.
    const auto irLine = [&chain] (bool hint, int longestName)
    {
        juce::String text (hint ? "Drag a title to reorder.  IR: " : "IR: ");
        text << shortened (chain.irName.get(), longestName);
        const auto refusal = chain.irRefusal.get();
        if (refusal.isNotEmpty())
        {
            const auto file = refusal.upToFirstOccurrenceOf (" refused", false, false);
            text << "  -  " << shortened (file, longestName) << refusal.fromFirstOccurrenceOf (file, false, false);
        }
        return text;
    };
    // The link line: its names give way to a count of those left out.
    const auto linkLine = [this] (const juce::Font& f, float width)
    {
        if (widthOf (f, linkStatus) <= width)
            return linkStatus;
        const auto head = linkStatus.upToFirstOccurrenceOf ("  -  ", true, false);
        auto names = juce::StringArray::fromTokens (linkStatus.fromFirstOccurrenceOf ("  -  ", false, false), ",", "");
        names.trim();
        int dropped = 0;
        while (!names.isEmpty())
        {
            names.remove (names.size() - 1);
            ++dropped;
            const auto text = head + names.joinIntoString (", ") + (names.isEmpty() ? "" : ", ") + "+" +
                              juce::String (dropped) + " more";
            if (widthOf (f, text) <= width || names.isEmpty())
                return text;
        }
        return linkStatus;
    };
    const auto fitIr = [&irLine] (const juce::Font& f, float width)
    {
        for (const bool hint : { true, false })
            if (const auto t = irLine (hint, 1000); widthOf (f, t) <= width)
                return t;
        for (int n = 40; n > 4; n -= 4)
            if (const auto t = irLine (false, n); widthOf (f, t) <= width)
                return t;
        return irLine (false, 4);
    };

    StatusLayout layout;
    const auto headerFont = pv::ui::font (12.0f, false);
    const float room = (float) (right - left);
    const auto irInFull = irLine (false, 1000);
    if (room > 0.0f && widthOf (headerFont, irInFull) <= room && widthOf (headerFont, linkStatus) <= room)
    {
        layout.irArea = { left, 8, right - left, 20 };
        layout.linkArea = { left, 28, right - left, 18 };
        layout.irText = fitIr (headerFont, room);
        layout.linkText = linkStatus;
        return layout;
    }

    // One row under the header's orange line, above the panels: the response
    // on the left, the link on the right, each with the room it needs where
    // there is enough, else half each.
    layout.fontHeight = 11.0f;
    const auto f = pv::ui::font (layout.fontHeight, false);
    const int rowWidth = juce::jmax (0, W - 2 * gap);
    const int ir = (int) std::ceil (widthOf (f, irInFull)), link = (int) std::ceil (widthOf (f, linkStatus));
    int irWidth = rowWidth / 2;
    if (ir + link + 24 <= rowWidth)
        irWidth = ir + 12;
    else if (link + 24 < rowWidth / 2)
        irWidth = rowWidth - link - 24;
    else if (ir + 12 < rowWidth / 2)
        irWidth = ir + 12;
    layout.irArea = { gap, headerHeight, irWidth, 14 };
    layout.linkArea = { gap + irWidth + 12, headerHeight, juce::jmax (0, rowWidth - irWidth - 12), 14 };
    layout.irText = fitIr (f, (float) layout.irArea.getWidth());
    layout.linkText = linkLine (f, (float) layout.linkArea.getWidth());
    return layout;
}

void PulsanvexFxEditor::paintOverChildren (juce::Graphics& g)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || !historyBar.isParentOf (focused))
        return;
    pv::ui::OrangeChromeLook::drawFocusRing (
        g, getLocalArea (focused, focused->getLocalBounds()).toFloat().expanded (1.0f));
}

void PulsanvexFxEditor::focusOfChildComponentChanged (FocusChangeType)
{
    repaint (historyBar.getBounds().expanded (3));
}

juce::String PulsanvexFxEditor::irStatusText() const
{
    juce::String text ("Drag a title to reorder.  IR: " + processorRef.impulseResponseName());
    if (processorRef.impulseResponseRefusal().isNotEmpty())
        text << "  -  " << processorRef.impulseResponseRefusal();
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
    if (processorRef.impulseResponseName() != shownIrName || irStatus != shownIrStatus)
    {
        shownIrName = processorRef.impulseResponseName();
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
    {
        const auto lines = statusLayout();
        repaint (
            juce::Rectangle<int> (0, 0, getWidth(), headerHeight).getUnion (lines.irArea).getUnion (lines.linkArea));
    }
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
    const auto start = lastChainFolder().isDirectory() ? lastChainFolder() : folder;
    chooser =
        std::make_unique<juce::FileChooser> ("Save FX chain", start.getChildFile ("My Chain.pvchain"), "*.pvchain");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc) { chainSaveChosen (fc.getResult()); });
}

void PulsanvexFxEditor::loadChain()
{
    // The factory racks sit in a "Factory" entry beside the user's own chains.
    pv::FactoryChains::offerIn (PulsanvexFxProcessor::chainFolder());
    const auto start = lastChainFolder().isDirectory() ? lastChainFolder() : PulsanvexFxProcessor::chainFolder();
    chooser = std::make_unique<juce::FileChooser> ("Load FX chain", start, "*.pvchain");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) { chainLoadChosen (fc.getResult()); });
}

void PulsanvexFxEditor::loadImpulseResponse()
{
    // The folder last used, else the current response's, else music or home.
    auto start = lastImpulseResponseFolder();
    if (!start.isDirectory())
        start = juce::File (processorRef.currentIrPath()).getParentDirectory();
    if (processorRef.currentIrPath().isEmpty() || !start.isDirectory())
        start = lastImpulseResponseFolder().isDirectory() ? lastImpulseResponseFolder() : firstFolder();
    chooser = std::make_unique<juce::FileChooser> ("Load impulse response", start, "*.wav;*.aif;*.aiff;*.flac");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) { impulseResponseChosen (fc.getResult()); });
}

void PulsanvexFxEditor::chainSaveChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    lastChainFolder() = file.getParentDirectory();
    // The extension is forced to "pvchain"; a failed write is not reported.
    processorRef.saveChainFile (file);
}

void PulsanvexFxEditor::chainLoadChosen (const juce::File& file)
{
    if (file.existsAsFile())
        lastChainFolder() = file.getParentDirectory();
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
    lastImpulseResponseFolder() = file.getParentDirectory();
    // A response that loads is heard at once: the reverb switches on and to
    // Convolution, in one undoable step with the load's settings.
    if (processorRef.loadImpulseResponseFile (file))
        for (const auto& [id, value] :
             { std::pair { "fxM_rev_type", (float) pv::ReverbType::convolution }, std::pair { "fxM_rev_on", 1.0f } })
            if (auto* p = processorRef.apvts.getParameter (id);
                p != nullptr && !juce::approximatelyEqual (p->convertFrom0to1 (p->getValue()), value))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (p->convertTo0to1 (value));
                p->endChangeGesture();
            }
    repaint();
}
