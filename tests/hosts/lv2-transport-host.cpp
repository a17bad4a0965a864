// A minimal LV2 host, plain C++ on the LV2 headers (no JUCE, so the bundle's
// own JUCE is the only one in the process): runs the plug-in over a stereo
// file of raw floats in 512-frame cycles with a rolling transport, telling it
// the song position the way a given host does, and writes the output as raw
// floats.
//
//   lv2-transport-host BUNDLE IN.f32 OUT.f32 STYLE BPM [SYMBOL=VALUE ...]
//
// STYLE: ardour  a time:Position in every cycle with time:bar, time:barBeat,
//                time:frame and the tempo, but no time:beat (as Ardour 7)
//        once    one such message before the first cycle only (as jalv)
//        frame   one message with time:frame and the tempo only
//        beat    time:beat in every cycle
//        idle    as once, then three seconds without a cycle, as a host
//                with a stopped transport: prints how often each other
//                thread woke meanwhile ("woke NAME COUNT")
// The control ports start at their defaults as the bundle declares them
// (read from dsp.ttl by their lv2:index) unless set here.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include "support/ThreadSwitches.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::map<std::string, LV2_URID> uris;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    return uris.emplace (uri, (LV2_URID) uris.size() + 1).first->second;
}

int fail (const std::string& message)
{
    std::fprintf (stderr, "lv2-transport-host: %s\n", message.c_str());
    return 1;
}

struct ControlPort
{
    int index = -1;
    float value = 0.0f;
};

// symbol -> index and default of every control input port in dsp.ttl.
std::map<std::string, ControlPort> readControlPorts (const std::string& ttlPath)
{
    std::ifstream in (ttlPath);
    const std::string ttl ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::map<std::string, ControlPort> ports;
    for (size_t at = ttl.find ("lv2:ControlPort"); at != std::string::npos; at = ttl.find ("lv2:ControlPort", at + 1))
    {
        const auto end = ttl.find ("\t]", at);
        const auto block = ttl.substr (at, end - at);
        const auto field = [&] (const std::string& key) -> std::string
        {
            const auto k = block.find (key);
            if (k == std::string::npos)
                return {};
            const auto v = k + key.size();
            return block.substr (v, block.find (" ;", v) - v);
        };
        auto symbol = field ("lv2:symbol \"");
        if (symbol.empty() || field ("lv2:index ").empty())
            continue;
        symbol = symbol.substr (0, symbol.find ('"'));
        ports[symbol] = { std::atoi (field ("lv2:index ").c_str()),
                          field ("lv2:default ").empty() ? 0.0f
                                                         : std::strtof (field ("lv2:default ").c_str(), nullptr) };
    }
    return ports;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 6)
        return fail ("usage: lv2-transport-host BUNDLE IN.f32 OUT.f32 STYLE BPM [SYMBOL=VALUE ...]");
    const std::string bundle = std::string (argv[1]) + "/", style = argv[4];
    const double bpm = std::atof (argv[5]), rate = 48000.0;
    const uint32_t block = 512;

    std::vector<float> input;
    {
        std::ifstream inFile (argv[2], std::ios::binary);
        std::stringstream bytes;
        bytes << inFile.rdbuf();
        const auto s = bytes.str();
        input.assign (s.size() / sizeof (float), 0.0f);
        std::memcpy (input.data(), s.data(), input.size() * sizeof (float));
    }
    const size_t frames = input.size() / 2;

    auto ports = readControlPorts (bundle + "dsp.ttl");
    if (ports.empty())
        return fail ("no control ports in " + bundle + "dsp.ttl");
    for (int i = 6; i < argc; ++i)
    {
        const std::string kv = argv[i];
        const auto eq = kv.find ('=');
        const auto it = ports.find (kv.substr (0, eq));
        if (eq == std::string::npos || it == ports.end())
            return fail ("no port " + kv);
        it->second.value = std::strtof (kv.c_str() + eq + 1, nullptr);
    }

    void* lib = dlopen ((bundle + "libOrluneFX.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return fail (dlerror());
    const auto descriptorFn = (LV2_Descriptor_Function) dlsym (lib, "lv2_descriptor");
    const LV2_Descriptor* d = descriptorFn != nullptr ? descriptorFn (0) : nullptr;
    if (d == nullptr)
        return fail ("no lv2_descriptor");

    LV2_URID_Map map { nullptr, mapUri };
    const int32_t maxBlock = (int32_t) block;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          mapUri (nullptr, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, (void*) options },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    LV2_Handle instance = d->instantiate (d, rate, bundle.c_str(), features);
    if (instance == nullptr)
        return fail ("instantiate failed");

    std::vector<float> inL (block), inR (block), outL (block), outR (block);
    std::vector<float> controls (ports.size() + 16);
    size_t slot = 0;
    for (auto& [symbol, port] : ports)
    {
        controls[slot] = port.value;
        d->connect_port (instance, (uint32_t) port.index, &controls[slot++]);
    }
    d->connect_port (instance, 0, inL.data());
    d->connect_port (instance, 1, inR.data());
    d->connect_port (instance, 2, nullptr); // the sidechain stays unconnected
    d->connect_port (instance, 3, nullptr);
    d->connect_port (instance, 4, outL.data());
    d->connect_port (instance, 5, outR.data());
    alignas (8) static uint8_t atoms[65536];
    d->connect_port (instance, 6, atoms);
    d->connect_port (instance, 7, nullptr);
    d->activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    const auto urid = [] (const char* uri) { return mapUri (nullptr, uri); };

    std::FILE* out = std::fopen (argv[3], "wb");
    if (out == nullptr)
        return fail (std::string ("cannot write ") + argv[3]);
    const double beatsPerFrame = bpm / 60.0 / rate;
    for (size_t start = 0; start < frames; start += block)
    {
        const auto n = (uint32_t) std::min<size_t> (block, frames - start);
        for (uint32_t i = 0; i < n; ++i)
        {
            inL[i] = input[2 * (start + i)];
            inR[i] = input[2 * (start + i) + 1];
        }

        lv2_atom_forge_set_buffer (&forge, atoms, sizeof (atoms));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        const bool send = style == "ardour" || style == "beat" || start == 0;
        // Idle is the once host followed by a stopped transport.
        const bool once = style == "once" || style == "idle";
        if (send)
        {
            const double beats = (double) start * beatsPerFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_TIME__Position));
            lv2_atom_forge_key (&forge, urid (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, 1.0f);
            lv2_atom_forge_key (&forge, urid (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, (float) bpm);
            if (style != "beat")
            {
                lv2_atom_forge_key (&forge, urid (LV2_TIME__frame));
                lv2_atom_forge_long (&forge, (int64_t) start);
            }
            if (style == "ardour" || once)
            {
                lv2_atom_forge_key (&forge, urid (LV2_TIME__bar));
                lv2_atom_forge_long (&forge, (int64_t) (beats / 4.0));
                lv2_atom_forge_key (&forge, urid (LV2_TIME__barBeat));
                lv2_atom_forge_float (&forge, (float) (beats - 4.0 * (double) (int64_t) (beats / 4.0)));
                lv2_atom_forge_key (&forge, urid (LV2_TIME__beatsPerBar));
                lv2_atom_forge_float (&forge, 4.0f);
                lv2_atom_forge_key (&forge, urid (LV2_TIME__beatUnit));
                lv2_atom_forge_int (&forge, 4);
            }
            if (style == "beat")
            {
                lv2_atom_forge_key (&forge, urid (LV2_TIME__beat));
                lv2_atom_forge_double (&forge, beats);
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        d->run (instance, n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float frame[2] = { outL[i], outR[i] };
            std::fwrite (frame, sizeof (float), 2, out);
        }
    }
    std::fclose (out);
    if (style == "idle")
    {
        // Whatever started with the instance has settled by now; then three
        // seconds in which the host asks nothing of it.
        usleep (500000);
        const long self = (long) syscall (SYS_gettid);
        const auto before = orlune::test::readThreads();
        sleep (3);
        for (const auto& [tid, thread] : orlune::test::readThreads())
        {
            if (tid == self)
                continue;
            const auto earlier = before.find (tid);
            std::printf ("woke %s %lld\n", thread.name.c_str(),
                         thread.switches - (earlier != before.end() ? earlier->second.switches : 0));
        }
    }
    d->deactivate (instance);
    d->cleanup (instance);
    return 0;
}
