// The Standalone's audio devices come from the plug-in's own library (the
// code linked here): with a JACK server running, JACK is one of the device
// types next to ALSA, and its device opens as a client of that server, so the
// app joins a producer's session (JACK, or PipeWire's JACK).
#include "support/Process.h"
#include "support/TempFolder.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orlune::test;

namespace
{
// A JACK server of our own on the dummy driver (no sound card needed), under
// a name of its own so that no other session is joined.
struct DummyJackServer
{
    juce::File work = makeTempFolder ("orlune-jack");
    juce::String name = "orlune-devices-" + juce::String (juce::Time::currentTimeMillis());
    bool running = false;

    DummyJackServer()
    {
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // JACK serves only a few servers on one machine at a time: wait
        // for a slot while other sessions hold them.
        for (int attempt = 0; attempt < 20 && !running; ++attempt)
        {
            runCommand ("jackd --no-realtime -S -n " + shellQuote (name) + " -d dummy -r 44100 -p 256 >" +
                        shellQuote (log().getFullPathName()) + " 2>&1 & echo $! >" +
                        shellQuote (work.getChildFile ("pid").getFullPathName()));
            for (int i = 0; i < 100 && !running; ++i)
            {
                running = runCommand ("jack_lsp").exitCode == 0;
                if (!running)
                    juce::Thread::sleep (100);
            }
            if (!running)
            {
                stop();
                if (!log().loadFileAsString().contains ("Too many servers"))
                    break;
                juce::Thread::sleep (3000);
            }
        }
    }

    ~DummyJackServer()
    {
        stop();
        unsetenv ("JACK_DEFAULT_SERVER");
        work.deleteRecursively();
    }

    juce::File log() const { return work.getChildFile ("jackd.log"); }

    void stop() const
    {
        const auto pid = work.getChildFile ("pid").loadFileAsString().trim();
        if (pid.isNotEmpty())
            runCommand ("kill " + pid + "; for i in $(seq 50); do kill -0 " + pid +
                        " 2>/dev/null || exit 0; sleep 0.1; done; kill -9 " + pid);
    }
};
} // namespace

TEST (JackDevice, WithAJackServerRunningTheStandaloneOffersJackBesideAlsaAndPlaysThroughIt)
{
    if (!programExists ("jackd") || !programExists ("jack_lsp"))
        GTEST_SKIP() << "jackd2 is not installed";
    const DummyJackServer server;
    ASSERT_TRUE (server.running) << server.log().loadFileAsString();

    juce::AudioDeviceManager devices;
    juce::StringArray typeNames;
    for (auto* type : devices.getAvailableDeviceTypes())
        typeNames.add (type->getTypeName());
    EXPECT_TRUE (typeNames.contains ("ALSA")) << typeNames.joinIntoString (", ");
    ASSERT_TRUE (typeNames.contains ("JACK")) << typeNames.joinIntoString (", ");

    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
            jack = type;
    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    ASSERT_FALSE (outputs.isEmpty()) << "the server's ports are not offered";

    std::unique_ptr<juce::AudioIODevice> device (jack->createDevice (outputs[0], jack->getDeviceNames (true)[0]));
    ASSERT_NE (device, nullptr);
    juce::BigInteger stereo;
    stereo.setRange (0, 2, true);
    const auto error = device->open (stereo, stereo, 44100.0, 256);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (device->getCurrentSampleRate(), 44100.0) << "the server's rate";

    // Our client's ports are in the server's graph while the device is open.
    const auto ports = runCommand ("jack_lsp").output;
    EXPECT_TRUE (ports.contains (juce::String (JucePlugin_Name) + ":out_2")) << ports;
    device->close();
}
