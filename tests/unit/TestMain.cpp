// Test entry point: JUCE's message manager exists for the whole run, so
// timers, parameters and the processor behave as they do in a host.
#include "support/LinkFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const orlune::test::ScopedLinkFolder linkFolder; // processors built by tests keep out of the user's link file
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
