#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/SharedTick.h"

#include <atomic>
#include <functional>

namespace pv::ui
{

// Ties a control to one parameter, as the framework's attachments do, with one
// difference: hosts automate on their audio thread, and the framework's
// attachment answers a change there by posting a message (an allocation, a
// lock and a write to the message queue's pipe, on the audio thread). Here a
// change off the message thread only raises a flag that the window's shared
// tick reads on the message thread; a change on the message thread shows at
// once.
// [message thread] everything but the parameter's own listener call.
class ParameterLink : private juce::AudioProcessorParameter::Listener, private SharedTick::Client
{
public:
    ParameterLink (juce::RangedAudioParameter& parameter, std::function<void (float plain)> show);
    ~ParameterLink() override;

    // Shows the parameter's current value.
    void sendInitialUpdate();

    // Values in the parameter's own units; nothing is sent when the value is
    // already there.
    void setValueAsCompleteGesture (float plain);
    void beginGesture();
    void setValueAsPartOfGesture (float plain);
    void endGesture();

    // Shows a change made off the message thread, if there was one since the
    // last look. The shared tick calls it 30 times a second.
    void showPendingChange();

    juce::RangedAudioParameter& parameter;

private:
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void tick() override { showPendingChange(); }
    void showNow (float normalised);
    bool sendIfChanged (float plain);

    std::function<void (float)> show;
    std::atomic<bool> changedElsewhere { false };
};

// A slider showing one parameter: its range, skew, text and default.
class SliderLink : private juce::Slider::Listener
{
public:
    SliderLink (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderLink() override;
    void showPendingChange() { link.showPendingChange(); }
    // A step from the keyboard: the slider moves and the parameter follows as
    // one gesture.
    void setValueAsCompleteGesture (double value);

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { link.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { link.endGesture(); }

    juce::Slider& slider;
    ParameterLink link;
    bool ignoreCallbacks = false;
};

// A drop-down list whose items are the choices of one parameter, in order.
class ComboBoxLink : private juce::ComboBox::Listener
{
public:
    ComboBoxLink (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~ComboBoxLink() override;
    void showPendingChange() { link.showPendingChange(); }

private:
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& box;
    ParameterLink link;
    bool ignoreCallbacks = false;
};

// A toggle button for a switch parameter.
class ButtonLink : private juce::Button::Listener
{
public:
    ButtonLink (juce::RangedAudioParameter& parameter, juce::Button& button);
    ~ButtonLink() override;
    void showPendingChange() { link.showPendingChange(); }

private:
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    ParameterLink link;
    bool ignoreCallbacks = false;
};

} // namespace pv::ui
