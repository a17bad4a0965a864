#pragma once

// A top-level component that lives "on the desktop" without any display: its
// window peer is a stand-in that only keeps its bounds. Mouse input fed through
// the peer goes through the framework's real dispatch (mouse sources, click
// counting, drag-and-drop), so tests can drive gestures headlessly.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace orlune::test
{

class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags), bounds (c.getBounds()) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& b, bool) override
    {
        bounds = b;
        handleMovedOrResized();
    }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    bool isShowing() const override { return true; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

class HeadlessWindow : public juce::Component
{
public:
    // Puts the window on the (headless) desktop at the origin.
    void open (int width, int height)
    {
        addStandInDisplay();
        setBounds (0, 0, width, height);
        setVisible (true);
        addToDesktop (0);
    }

    ~HeadlessWindow() override
    {
        if (isOnDesktop())
            removeFromDesktop();
    }

    // Mouse input in window coordinates; each event is 10 ms after the last,
    // so two presses in a row count as a double-click.
    void press (juce::Point<float> p) { send (p, juce::ModifierKeys::leftButtonModifier); }
    void moveTo (juce::Point<float> p) { send (p, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> p) { send (p, 0); }

    // Lets time pass, so the next press starts a new click sequence.
    void pause() { time += 1000; }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }

private:
    // Some framework code (the drag image's fade-out, for one) looks up the
    // display under a component and does not expect there to be none.
    static void addStandInDisplay()
    {
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        if (!displays.displays.isEmpty())
            return;
        juce::Displays::Display d {};
        d.isMain = true;
        d.totalArea = d.userArea = { 0, 0, 1920, 1080 };
        d.scale = 1.0;
        d.dpi = 96.0;
        displays.displays.add (d);
    }

    void send (juce::Point<float> p, int buttons)
    {
        time += 10;
        juce::ModifierKeys::currentModifiers =
            juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons);
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                                    juce::ModifierKeys::currentModifiers, juce::MouseInputSource::defaultPressure, 0.0f,
                                    time);
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};

// A window whose stand-in peer notes every area the framework asks it to repaint.
struct RecordingPeer : HeadlessPeer
{
    using HeadlessPeer::HeadlessPeer;
    void repaint (const juce::Rectangle<int>& area) override { repaints.push_back (area); }
    std::vector<juce::Rectangle<int>> repaints;
};

struct RecordingWindow : HeadlessWindow
{
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override
    {
        peer = new RecordingPeer (*this, styleFlags);
        return peer;
    }
    RecordingPeer* peer = nullptr;
};

} // namespace orlune::test
