#pragma once

#include "Params/ParamDef.h"
#include "ui/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace pv::ui
{

// The three controls the window is made of. Each binds one widget to one host
// parameter through a ParameterLink, so the host, the history and the control
// always agree. The definition is read only while constructing.
// Each shows its parameter's help text as its tooltip, over the widget and
// over the caption alike.

// The knob of a Knob: the keys a producer expects (arrows step 1 % of the
// travel, with Shift 0.1 %; Page Up and Down 10 %; Home and End the ends),
// and a fine drag, ten times slower, with Shift or Ctrl held.
class KnobSlider : public juce::Slider
{
public:
    static constexpr int dragPixels = 250, fineDragPixels = 2500;
    KnobSlider();
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    // Called with the new value for a key: one whole gesture.
    std::function<void (double)> onKeyStep;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    bool fine = false;
};

// A rotary knob with its caption underneath, or to its left where the knob
// needs the full height (the header's INPUT and OUTPUT). The value, in the
// parameter's own text, stands under the knob wherever the knob leaves room
// for it, and in place of the caption while the knob is hovered or turned.
class Knob : public juce::Component, public juce::SettableTooltipClient
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const ParamDef& def);
    ~Knob() override;
    void resized() override;

    // The value line under the knob: shown when the knob area is at least
    // this tall.
    static constexpr int valueLineFrom = 44;
    bool showsValueLine() const;
    // The caption's text now: the label, or the value while hovered or turned.
    juce::String captionText() const { return caption.getText(); }
    void refreshCaption();

    // A control its module ignores in the current mode or while switched off:
    // drawn grey but still free to set.
    void setIgnored (bool ignored);
    // Text grows with the window: the caption's font and strip by this factor.
    void setTextScale (float scale);
    int captionHeight() const;
    // Where Motion has the knob now, as a share of its travel; negative for
    // no marker.
    void showMotionAt (double proportion);

    // Puts the caption to the left of the knob, with a narrow border, for
    // good: the knob then takes the control's full height.
    void placeCaptionBeside();
    // Width the caption needs, its text squeezed to the given share of its
    // width at most (a label squeezes text down to 0.7 before it cuts it).
    int captionWidth (float squeeze = 1.0f) const;

    KnobSlider slider;
    juce::Label caption;
    std::unique_ptr<SliderLink> attachment;

private:
    void mouseEnter (const juce::MouseEvent&) override { refreshCaption(); }
    void mouseExit (const juce::MouseEvent&) override { refreshCaption(); }
    void mouseUp (const juce::MouseEvent&) override { refreshCaption(); }

    juce::String label;
    float textScale = 1.0f;
    bool captionBeside = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// A drop-down list with its caption above.
class Choice : public juce::Component, public juce::SettableTooltipClient
{
public:
    Choice (juce::AudioProcessorValueTreeState& state, const ParamDef& def);
    void resized() override;

    // The box width at which its longest entry reads in full, in the font
    // and text area of the box's look.
    int widthForLongestEntry();

    // Greys the box (and caption) while the current mode ignores it.
    void setIgnored (bool ignored);
    // Text grows with the window: caption, box height and entry font.
    void setTextScale (float scale);
    // In a row too crowded for the longest entry at this box's width, the
    // entries' font shrinks (to no less than 0.7 of its size) so every entry
    // still reads in full; a box wide enough gets its own size back.
    void fitEntriesTo (int boxWidth);

    juce::ComboBox box;
    juce::Label caption;
    std::unique_ptr<ComboBoxLink> attachment;

private:
    float textScale = 1.0f;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

// A switch; its button text is its caption.
class Toggle : public juce::Component, public juce::SettableTooltipClient
{
public:
    Toggle (juce::AudioProcessorValueTreeState& state, const ParamDef& def);
    void resized() override;

    // The width at which the switch shows its caption in full.
    int widthForCaption() const;
    // The caption grows with the window's text.
    void setTextScale (float scale);

    juce::ToggleButton button;
    std::unique_ptr<ButtonLink> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

// Builds the control that suits the parameter registered under id (the full
// id, with its "fxM_" prefix where it has one): a Choice for a choice, a
// Toggle for a switch, a Knob for everything else. Returned invisible and
// without bounds; the caller adds, shows and places it.
std::unique_ptr<juce::Component> makeControl (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                              const Registry& registry);

} // namespace pv::ui
