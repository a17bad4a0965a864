#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pv::ui
{

// The window's look: dark keycap buttons that light up orange, machined knobs
// in an arc ring, light popups with orange outlines.
class OrangeChromeLook : public juce::LookAndFeel_V4
{
public:
    OrangeChromeLook();
    ~OrangeChromeLook() override;

    // A combo box's text area is this much narrower than the box: the label
    // starts 4 in and stops 16 short of the right edge, where the arrow sits,
    // and keeps 2 inside each end of it.
    static constexpr int comboBoxTextMargin = 20 + 2 * 2;
    // A switch's caption starts 23 px in, after its dot, and stops 1 px short
    // of its right edge; 2 more keep rounding from cutting the last letter.
    static constexpr int toggleTextMargin = 23 + 1 + 2;
    // A switch's caption: 12 px, grown by the button's "textScale" property.
    static juce::Font toggleFont (const juce::Button& button);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // The orange ring round whatever has the keyboard focus.
    static void drawFocusRing (juce::Graphics&, juce::Rectangle<float> area);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrangeChromeLook)
};

} // namespace pv::ui
