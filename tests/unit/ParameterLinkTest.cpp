// The controls' link to their parameters when a host automates on its audio
// thread: the change reaches the control on the message thread's next tick,
// and the audio thread pays nothing for the control being there.
#include "FxPlugin/PluginProcessor.h"
#include "support/AllocationTrap.h"
#include "ui/Controls.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orlune::test;

namespace
{
struct Cost
{
    std::size_t allocations = 0, locks = 0, systemCalls = 0;
};

// Sets every parameter a few times on another thread, trapped, as host
// automation on an audio thread does.
Cost automateOnAnotherThread (PulsanvexFxProcessor& proc, int rounds)
{
    Cost c;
    std::thread audio (
        [&]
        {
            const auto& params = proc.getParameters();
            for (int round = 0; round < rounds; ++round)
                for (auto* p : params)
                {
                    const float v = (float) ((round + p->getParameterIndex()) % 5) / 4.0f;
                    AllocationTrap trap;
                    p->setValueNotifyingHost (v);
                    c.allocations += trap.allocations();
                    c.locks += trap.locks();
                    c.systemCalls += trap.systemCalls();
                }
        });
    audio.join();
    return c;
}
} // namespace

TEST (ParameterLink, AChangeFromAnotherThreadReachesEveryKindOfControlOnTheNextTick)
{
    PulsanvexFxProcessor proc;
    const auto& registry = pv::Registry::fxOnly();
    auto knob = pv::ui::makeControl (proc.apvts, "fxM_dist_drive", registry);
    auto choice = pv::ui::makeControl (proc.apvts, "fxM_dist_mode", registry);
    auto toggle = pv::ui::makeControl (proc.apvts, "fxM_dist_on", registry);
    auto* k = dynamic_cast<pv::ui::Knob*> (knob.get());
    auto* c = dynamic_cast<pv::ui::Choice*> (choice.get());
    auto* t = dynamic_cast<pv::ui::Toggle*> (toggle.get());
    ASSERT_TRUE (k != nullptr && c != nullptr && t != nullptr);

    auto& drive = *proc.apvts.getParameter ("fxM_dist_drive");
    auto& mode = *proc.apvts.getParameter ("fxM_dist_mode");
    auto& on = *proc.apvts.getParameter ("fxM_dist_on");
    std::thread host (
        [&]
        {
            drive.setValueNotifyingHost (drive.convertTo0to1 (0.8f));
            mode.setValueNotifyingHost (mode.convertTo0to1 (3.0f));
            on.setValueNotifyingHost (1.0f);
        });
    host.join();

    k->attachment->showPendingChange();
    c->attachment->showPendingChange();
    t->attachment->showPendingChange();
    EXPECT_NEAR (k->slider.getValue(), 0.8, 1.0e-4);
    EXPECT_EQ (c->box.getSelectedItemIndex(), 3);
    EXPECT_TRUE (t->button.getToggleState());

    // On the message thread itself the control follows at once.
    drive.setValueNotifyingHost (drive.convertTo0to1 (0.3f));
    EXPECT_NEAR (k->slider.getValue(), 0.3, 1.0e-4);
}

TEST (ParameterLink, AutomationOnTheAudioThreadCostsNothingMoreWhileTheControlsAreShown)
{
    PulsanvexFxProcessor proc;
    automateOnAnotherThread (proc, 2); // first calls: the listener lists settle
    const auto without = automateOnAnotherThread (proc, 4);

    std::vector<std::unique_ptr<juce::Component>> controls;
    for (const auto& d : pv::Registry::fxOnly().defs)
        controls.push_back (pv::ui::makeControl (proc.apvts, d.id, pv::Registry::fxOnly()));
    automateOnAnotherThread (proc, 2);
    const auto with = automateOnAnotherThread (proc, 4);

    // Posting a message per change (the framework's attachments) would
    // allocate, lock the message queue and write to its pipe.
    EXPECT_EQ (with.allocations, without.allocations);
    EXPECT_EQ (with.locks, without.locks);
    EXPECT_EQ (with.systemCalls, 0u);
}
