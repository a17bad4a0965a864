// The lilv host scaffolding that orlune-peerbench and orlune-lifebench share,
// so that both benches meet a plug-in with the same features, options, ports
// and state handling.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lilvhost
{
// Each program names itself in its error messages.
extern const char* const programName;

[[noreturn]] void fail (const std::string& message);

std::string readFile (const std::string& path);

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID id) const { return id < uris.size() ? uris[id].c_str() : nullptr; }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                              { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                                  { return static_cast<UridMap*> (h)->unmap (id); } };
};

struct StateRetrieve
{
    LV2_URID key = 0, stringType = 0;
    std::string value;
};

const void* retrieveState (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags);

constexpr uint32_t atomCapacity = 16384;

enum class PortKind
{
    audioIn,
    audioOut,
    controlIn,
    controlOut,
    atomIn,
    atomOut,
    other
};

// Every port's kind and starting value (its default, the designated enabled
// and free-wheeling values, or what --set asks for), and the port indices of
// each stream kind in order.
struct PortLayout
{
    std::vector<PortKind> kinds;
    std::vector<float> values;
    std::vector<uint32_t> audioIn, audioOut, atomIn, atomOut;
};

using PortSets = std::vector<std::pair<std::string, float>>;      // control port symbol = value
using Patches = std::vector<std::pair<std::string, std::string>>; // property suffix = path

// What both benches take on the command line about the plug-in and its settings.
struct PluginOptions
{
    std::string uri;
    std::string label;
    PortSets sets;
    Patches patches;
    std::string stateFile; // base64 StateString for a JUCE plug-in
    int block = 512;
    double rate = 48000.0;
};

// The value after the argument being read.
using NextValue = std::function<std::string()>;

// Reads the command line: --uri, --label, --set, --patch-path and --state
// here, --help (or -h) by printing `usage`, every other argument through
// `own`, which returns false for an argument it does not know.
void parseCommandLine (PluginOptions& o, int argc, char** argv, const char* usage,
                       const std::function<bool (const std::string& arg, const NextValue& value)>& own);

template <typename Options>
Options parseCommandLine (int argc, char** argv, const char* usage,
                          bool (*own) (Options& o, const std::string& arg, const NextValue& value))
{
    Options o;
    parseCommandLine (o, argc, argv, usage,
                      [&] (const std::string& arg, const NextValue& value) { return own (o, arg, value); });
    return o;
}

// The world with one plug-in found, and what every instance of it shares:
// the URID map, the options with the block lengths and the sample rate, the log.
class LilvHost
{
public:
    LilvHost (const std::string& pluginUri, int block, double rate, LV2_Log_Log logFunctions);
    ~LilvHost();
    LilvHost (const LilvHost&) = delete;
    LilvHost& operator= (const LilvHost&) = delete;

    PortLayout readPorts (const PortSets& sets) const;

    // The features every instance gets; the worker's schedule comes last.
    std::vector<LV2_Feature> features (void* workerSchedule);

    LilvInstance* instantiate (const LV2_Feature* const* features) const;

    // Control and otherwise unused ports to `controls`, atom ports to new buffers.
    void connectPorts (LilvInstance* inst, const PortLayout& layout, std::vector<float>& controls,
                       std::vector<std::vector<uint8_t>>& atomIn, std::vector<std::vector<uint8_t>>& atomOut) const;

    // Empty input sequences and output chunks of full capacity, before a run.
    void clearAtomBuffers (std::vector<std::vector<uint8_t>>& atomIn, std::vector<std::vector<uint8_t>>& atomOut) const;

    // The StateString property of a JUCE plug-in; false when the plug-in has
    // no state interface.
    bool restoreStateString (LilvInstance* inst, const std::string& text, const LV2_Feature* const* features);

    void writePatches (std::vector<uint8_t>& buffer, const Patches& patches);

    const std::string uri;
    const int block;
    const double rate;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap map;
    LV2_URID atomSequence = 0, atomChunk = 0, atomString = 0, atomInt = 0, atomFloat = 0;
    LV2_URID patchSet = 0, patchProperty = 0, patchValue = 0;

private:
    LV2_URID propertyFor (const std::string& suffix);

    int32_t blockInt = 512, seqSize = 0;
    float rateFloat = 48000.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Log_Log log {};
};
} // namespace lilvhost
