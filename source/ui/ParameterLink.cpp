/*
 * Keeps a control and its parameter in step in both directions. A parameter change arrives in
 * parameterValueChanged and reaches the show callback at once or, through changedElsewhere, on a
 * later tick. A control change arrives as a listener callback and goes out through the setValue
 * methods, which drop a value the parameter already has. The slider, combo box and button links
 * raise ignoreCallbacks while showing a value, so that it does not come back as an edit.
 */
#include "ui/ParameterLink.h"

#include "ui/OnMessageThread.h"

namespace pv::ui
{

ParameterLink::ParameterLink (juce::RangedAudioParameter& p, std::function<void (float)> showValue)
    : parameter (p), show (std::move (showValue))
{
    parameter.addListener (this);
    SharedTick::add (*this);
}

ParameterLink::~ParameterLink()
{
    // Both registrations refer to this object, so they must end before its members are destroyed.
    SharedTick::remove (*this);
    parameter.removeListener (this);
}

void ParameterLink::sendInitialUpdate()
{
    showNow (parameter.getValue());
}

// Sends nothing itself: true tells the caller to send. The comparison is made on normalised
// values.
bool ParameterLink::sendIfChanged (float plain)
{
    return !juce::approximatelyEqual (parameter.getValue(), parameter.convertTo0to1 (plain));
}

void ParameterLink::setValueAsCompleteGesture (float plain)
{
    // Checked before the gesture opens, so an unchanged value gives the host no empty gesture.
    if (!sendIfChanged (plain))
        return;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
    parameter.endChangeGesture();
}

void ParameterLink::beginGesture()
{
    parameter.beginChangeGesture();
}

void ParameterLink::setValueAsPartOfGesture (float plain)
{
    if (sendIfChanged (plain))
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
}

void ParameterLink::endGesture()
{
    parameter.endChangeGesture();
}

void ParameterLink::parameterValueChanged (int, float newValue)
{
    if (onMessageThread())
        showNow (newValue);
    else
        changedElsewhere.store (true, std::memory_order_release); // audio thread: nothing more
}

void ParameterLink::showPendingChange()
{
    // The flag is cleared before the value is read, so a change landing in between raises it again
    // for the next tick. Several changes between ticks show once, as the latest value.
    if (changedElsewhere.exchange (false, std::memory_order_acquire))
        showNow (parameter.getValue());
}

void ParameterLink::showNow (float normalised)
{
    if (show)
        show (parameter.convertFrom0to1 (normalised));
}

SliderLink::SliderLink (juce::RangedAudioParameter& p, juce::Slider& s)
    : slider (s), link (p,
                        [this] (float plain)
                        {
                            // Works only with a synchronous notification: a later one would arrive
                            // after the flag is restored.
                            const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
                            slider.setValue (plain, juce::sendNotificationSync);
                        })
{
    // These functions stay in the slider after the link is gone, so the parameter must outlive
    // their use.
    slider.valueFromTextFunction = [&p] (const juce::String& text)
    { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider moves through the parameter's own mapping (skew, centre),
    // with whatever ends the slider is given.
    auto range = p.getNormalisableRange();
    // Each function owns a copy of the range and overwrites its ends on every call. With ends 0
    // and 100 and a plain skew of 0.5, proportion 0.5 becomes 0.5 squared, 0.25, and gives 25.
    auto from0To1 = [range] (double start, double end, double proportion) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertFrom0to1 ((float) proportion);
    };
    auto to0To1 = [range] (double start, double end, double value) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertTo0to1 ((float) value);
    };
    auto snap = [range] (double start, double end, double value) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.snapToLegalValue ((float) value);
    };
    juce::NormalisableRange<double> sliderRange { (double) range.start, (double) range.end, std::move (from0To1),
                                                  std::move (to0To1), std::move (snap) };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // Follows the range, since the slider would clip the value to its earlier ends. The listener
    // joins last, so setting up sends nothing to the parameter.
    link.sendInitialUpdate();
    slider.valueChanged();
    slider.addListener (this);
}

SliderLink::~SliderLink()
{
    slider.removeListener (this);
}

void SliderLink::setValueAsCompleteGesture (double value)
{
    {
        // Without this, sliderValueChanged would send the value first, and the complete gesture
        // below would find nothing changed and be skipped.
        const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
        slider.setValue (value, juce::sendNotificationSync);
    }
    // Reads the slider back, so the parameter gets the value after snapping and limiting.
    link.setValueAsCompleteGesture ((float) slider.getValue());
}

void SliderLink::sliderValueChanged (juce::Slider*)
{
    if (!ignoreCallbacks)
        link.setValueAsPartOfGesture ((float) slider.getValue());
}

ComboBoxLink::ComboBoxLink (juce::RangedAudioParameter& p, juce::ComboBox& b)
    : box (b), link (p,
                     [this] (float plain)
                     {
                         const float normalised = link.parameter.convertTo0to1 (plain);
                         // Items are spread evenly over 0 to 1: with five items, 0.5 * 4 selects
                         // index 2. Rounding absorbs float error.
                         const int index = juce::roundToInt (normalised * (float) (box.getNumItems() - 1));
                         if (index == box.getSelectedItemIndex())
                             return;
                         const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
                         box.setSelectedItemIndex (index, juce::sendNotificationSync);
                     })
{
    link.sendInitialUpdate();
    box.addListener (this);
}

ComboBoxLink::~ComboBoxLink()
{
    box.removeListener (this);
}

void ComboBoxLink::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;
    const int items = box.getNumItems();
    // The inverse of the mapping above: index 2 of five gives 2 / 4 = 0.5. A single item gives 0
    // instead of dividing by zero.
    const float normalised = items > 1 ? (float) box.getSelectedItemIndex() / (float) (items - 1) : 0.0f;
    link.setValueAsCompleteGesture (link.parameter.convertFrom0to1 (normalised));
}

ButtonLink::ButtonLink (juce::RangedAudioParameter& p, juce::Button& b)
    : button (b), link (p,
                        [this] (float plain)
                        {
                            const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
                            // The notification also calls buttonClicked, where the flag stops it.
                            button.setToggleState (plain >= 0.5f, juce::sendNotificationSync);
                        })
{
    link.sendInitialUpdate();
    button.addListener (this);
}

ButtonLink::~ButtonLink()
{
    button.removeListener (this);
}

void ButtonLink::buttonClicked (juce::Button*)
{
    if (!ignoreCallbacks)
        link.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}

} // namespace pv::ui
