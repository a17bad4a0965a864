/*
 * Shared host code for the LV2 benches: it parses the common command line, finds one plug-in
 * through lilv and gives its instances features, port buffers, state and patch messages. The
 * constructor loads the world and maps the URIDs that the later steps rely on. readPorts then
 * fixes each port's kind and start value, features and instantiate produce an instance, and
 * connectPorts binds its control and atom buffers. Before a block is run, clearAtomBuffers resets
 * the atom buffers, and writePatches may then fill an input. Errors mostly end the process through
 * fail.
 */
#include "LilvHost.h"

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lilvhost
{
// Does not return, so code after a failed check can rely on what was checked. std::exit does not
// unwind the stack, so objects local to the callers are not destroyed.
void fail (const std::string& message)
{
    std::fprintf (stderr, "%s: %s\n", programName, message.c_str());
    std::exit (2);
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        fail ("cannot read " + path);
    std::stringstream s;
    // An empty file inserts nothing and sets the failbit on s, but str() still returns an empty
    // string, so it reads as empty text and not as an error.
    s << in.rdbuf();
    return s.str();
}

namespace
{
// Moves i on to the value it returns, so that the ++i of the caller's loop lands on the next
// argument. With "--uri" at i = 1 it returns argv[2] and leaves i at 2.
std::string valueAfter (int& i, int argc, char** argv)
{
    if (i + 1 >= argc)
        fail (std::string ("missing value after ") + argv[i]);
    return argv[++i];
}

bool parsePluginOption (PluginOptions& o, int& i, int argc, char** argv)
{
    auto pair = [&] (const char* form)
    {
        // Copied before valueAfter moves i, so that the error names the option and not its value.
        const std::string what = argv[i];
        const auto kv = valueAfter (i, argc, argv);
        const auto eq = kv.find ('=');
        // Splits at the first '=', so a value may contain more of them: "ir=/tmp/a=b.wav" gives
        // "ir" and "/tmp/a=b.wav". An empty name is refused.
        if (eq == std::string::npos || eq == 0)
            fail (what + " takes " + form);
        return std::make_pair (kv.substr (0, eq), kv.substr (eq + 1));
    };
    const std::string a = argv[i];
    if (a == "--uri")
        o.uri = valueAfter (i, argc, argv);
    else if (a == "--label")
        o.label = valueAfter (i, argc, argv);
    else if (a == "--set")
    {
        const auto [symbol, value] = pair ("symbol=value");
        o.sets.emplace_back (symbol, std::stof (value));
    }
    else if (a == "--patch-path")
        o.patches.push_back (pair ("property-suffix=path"));
    else if (a == "--state")
        o.stateFile = valueAfter (i, argc, argv);
    else
        return false;
    return true;
}
} // namespace

void parseCommandLine (PluginOptions& o, int argc, char** argv, const char* usage,
                       const std::function<bool (const std::string& arg, const NextValue& value)>& own)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::fputs (usage, stdout);
            std::exit (0);
        }
        // Shared options are tried first, so a program cannot redefine one of them in `own`. The
        // lambda takes a value only when `own` calls it; a plain flag such as --memory-only leaves
        // i where it is.
        if (!parsePluginOption (o, i, argc, argv) && !own (a, [&] { return valueAfter (i, argc, argv); }))
            fail ("unknown argument " + a);
    }
}

// An id is the URI's index in uris, so entries must not be removed or reordered once handed out. A
// URI seen before gets its old id again. LV2 reserves 0 for "no URID", so index 0 has to be taken
// before the first call.
LV2_URID UridMap::map (const char* uri)
{
    auto it = ids.find (uri);
    if (it != ids.end())
        return it->second;
    uris.emplace_back (uri);
    const auto id = (LV2_URID) (uris.size() - 1);
    ids.emplace (uri, id);
    return id;
}

// Answers the plug-in's restore call for the single key that restoreStateString set up; other keys
// get null, meaning not stored. The size includes the terminating zero, as for an LV2 string. The
// pointer leads into the StateRetrieve, so it holds only as long as that object.
const void* retrieveState (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    auto* s = static_cast<StateRetrieve*> (h);
    if (key != s->key)
        return nullptr;
    *size = s->value.size() + 1;
    *type = s->stringType;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return s->value.c_str();
}

LilvHost::LilvHost (const std::string& pluginUri, int blockLength, double sampleRate, LV2_Log_Log logFunctions)
    : uri (pluginUri), block (blockLength), rate (sampleRate), log (logFunctions)
{
    world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, uri.c_str());
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    lilv_node_free (uriNode);
    if (plugin == nullptr)
        fail ("no LV2 plug-in " + uri + " on LV2_PATH");

    atomSequence = map.map (LV2_ATOM__Sequence);
    atomChunk = map.map (LV2_ATOM__Chunk);
    atomString = map.map (LV2_ATOM__String);
    atomInt = map.map (LV2_ATOM__Int);
    atomFloat = map.map (LV2_ATOM__Float);
    patchSet = map.map (LV2_PATCH__Set);
    patchProperty = map.map (LV2_PATCH__property);
    patchValue = map.map (LV2_PATCH__value);
    // The options below store the addresses of these three members, not their values. The host
    // must therefore stay at one address while a plug-in may read them.
    blockInt = block;
    rateFloat = (float) rate;
    seqSize = (int32_t) atomCapacity;
    // Minimum, maximum and nominal block length are all the same value, in line with the
    // fixedBlockLength feature, so run() has to be called with exactly that many frames. The
    // zeroed entry ends the list.
    options = {
        { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &blockInt },
        { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &blockInt },
        { LV2_OPTIONS_INSTANCE, 0, map.map ("http://lv2plug.in/ns/ext/buf-size#nominalBlockLength"), sizeof (int32_t),
          atomInt, &blockInt },
        { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &seqSize },
        { LV2_OPTIONS_INSTANCE, 0, map.map ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float),
          atomFloat, &rateFloat },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
}

// The plug-in belongs to the world and is not freed on its own. Whatever else was made from the
// world must go first, as Host does by freeing its default state in its destructor body.
LilvHost::~LilvHost()
{
    lilv_world_free (world);
}

// Builds kinds and values with one entry per port, both indexed by port number, plus the lists of
// audio and atom ports. A control input's value is settled in rising priority: range, designation,
// then `sets`.
PortLayout LilvHost::readPorts (const PortSets& sets) const
{
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* enabled = lilv_new_uri (world, LV2_CORE__enabled);
    LilvNode* freeWheeling = lilv_new_uri (world, LV2_CORE__freeWheeling);
    LilvNode* designation = lilv_new_uri (world, LV2_CORE__designation);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> mins (numPorts), maxs (numPorts), defs (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defs.data());
    PortLayout layout;
    layout.kinds.assign (numPorts, PortKind::other);
    layout.values.assign (numPorts, 0.0f);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool in = lilv_port_is_a (plugin, port, inputClass);
        auto& kind = layout.kinds[i];
        if (lilv_port_is_a (plugin, port, audioClass))
            kind = in ? PortKind::audioIn : PortKind::audioOut;
        else if (lilv_port_is_a (plugin, port, controlClass))
            kind = in ? PortKind::controlIn : PortKind::controlOut;
        else if (lilv_port_is_a (plugin, port, atomClass))
            kind = in ? PortKind::atomIn : PortKind::atomOut;

        // lilv reports a missing range value as NaN. The default is preferred, then the minimum,
        // then 0: no default and a minimum of -12 starts the port at -12.
        float v = std::isnan (defs[i]) ? (std::isnan (mins[i]) ? 0.0f : mins[i]) : defs[i];
        if (kind == PortKind::controlIn)
        {
            // A port designated as enabled is held at 1 so that the plug-in processes and is not
            // bypassed; freeWheeling is held at 0 so that it behaves as in real-time use.
            if (LilvNodes* d = lilv_port_get_value (plugin, port, designation))
            {
                LILV_FOREACH (nodes, it, d)
                {
                    const LilvNode* n = lilv_nodes_get (d, it);
                    if (lilv_node_equals (n, enabled))
                        v = 1.0f;
                    else if (lilv_node_equals (n, freeWheeling))
                        v = 0.0f;
                }
                lilv_nodes_free (d);
            }
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            // Comes last so that the command line overrides the designations too. If a symbol is
            // given twice, the later value stays.
            for (const auto& [sym, value] : sets)
                if (sym == symbol)
                    v = value;
        }
        layout.values[i] = v;
        if (kind == PortKind::audioIn)
            layout.audioIn.push_back (i);
        else if (kind == PortKind::audioOut)
            layout.audioOut.push_back (i);
        else if (kind == PortKind::atomIn)
            layout.atomIn.push_back (i);
        else if (kind == PortKind::atomOut)
            layout.atomOut.push_back (i);
    }
    // A mistyped symbol matches nothing in the loop above and would otherwise leave the default in
    // force unnoticed.
    for (const auto& [sym, value] : sets)
    {
        LilvNode* s = lilv_new_string (world, sym.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, s);
        lilv_node_free (s);
        if (port == nullptr)
            fail ("no control port '" + sym + "' on " + uri);
    }
    for (auto* n : { audioClass, controlClass, atomClass, inputClass, enabled, freeWheeling, designation })
        lilv_node_free (n);
    if (layout.audioIn.empty() || layout.audioOut.empty())
        fail ("plug-in has no audio input or output");
    return layout;
}

// The entries point into this object and at workerSchedule, so both must outlive the instances
// that use them. The list has no terminator: the caller builds the pointer array and appends the
// null that LV2 expects.
std::vector<LV2_Feature> LilvHost::features (void* workerSchedule)
{
    std::vector<LV2_Feature> f;
    f.push_back ({ LV2_URID__map, &map.mapFeature });
    f.push_back ({ LV2_URID__unmap, &map.unmapFeature });
    f.push_back ({ LV2_OPTIONS__options, options.data() });
    f.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
    f.push_back ({ LV2_BUF_SIZE__fixedBlockLength, nullptr });
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 480 & 479 is
    // 448, so a block of 480 does not announce the feature.
    if ((block & (block - 1)) == 0)
        f.push_back ({ LV2_BUF_SIZE__powerOf2BlockLength, nullptr });
    f.push_back ({ LV2_LOG__log, &log });
    f.push_back ({ LV2_STATE__loadDefaultState, nullptr });
    f.push_back ({ LV2_WORKER__schedule, workerSchedule });
    return f;
}

LilvInstance* LilvHost::instantiate (const LV2_Feature* const* featureList) const
{
    LilvInstance* inst = lilv_plugin_instantiate (plugin, rate, featureList);
    if (inst == nullptr)
        fail ("could not instantiate " + uri);
    return inst;
}

// Audio ports are left out; the caller connects them before running a block. The plug-in keeps raw
// pointers into controls, atomIn and atomOut, so these must not be resized or freed while the
// instance lives.
void LilvHost::connectPorts (LilvInstance* inst, const PortLayout& layout, std::vector<float>& controls,
                             std::vector<std::vector<uint8_t>>& atomIn,
                             std::vector<std::vector<uint8_t>>& atomOut) const
{
    controls = layout.values;
    for (uint32_t i = 0; i < (uint32_t) layout.kinds.size(); ++i)
    {
        const auto k = layout.kinds[i];
        if (k == PortKind::controlIn || k == PortKind::controlOut || k == PortKind::other)
            lilv_instance_connect_port (inst, i, &controls[i]);
    }
    for (uint32_t p : layout.atomIn)
    {
        // The extra LV2_Atom is room for the header in front of a body of atomCapacity bytes.
        // Growing the outer vector moves the inner ones without moving their storage, so addresses
        // already connected stay valid.
        atomIn.emplace_back (atomCapacity + sizeof (LV2_Atom), 0);
        lilv_instance_connect_port (inst, p, atomIn.back().data());
    }
    for (uint32_t p : layout.atomOut)
    {
        atomOut.emplace_back (atomCapacity + sizeof (LV2_Atom), 0);
        lilv_instance_connect_port (inst, p, atomOut.back().data());
    }
}

// Needed before every block: the plug-in overwrites the output headers with what it wrote, and
// input events left in place would be delivered again.
void LilvHost::clearAtomBuffers (std::vector<std::vector<uint8_t>>& atomIn,
                                 std::vector<std::vector<uint8_t>>& atomOut) const
{
    for (auto& buf : atomIn)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (buf.data());
        // An atom's size leaves out its own header, so a sequence holding just its body struct has
        // no events.
        seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
        seq->atom.type = atomSequence;
        seq->body.unit = 0;
        seq->body.pad = 0;
    }
    for (auto& buf : atomOut)
    {
        auto* atom = reinterpret_cast<LV2_Atom*> (buf.data());
        // On an output the size states how many body bytes the plug-in may write, and the Chunk
        // type marks the content as not yet a sequence.
        atom->size = atomCapacity;
        atom->type = atomChunk;
    }
}

// Returns false only when the plug-in cannot restore state at all; a restore that reports an error
// ends the process. r lives on this stack frame, which is enough because the plug-in fetches the
// value during the restore call.
bool LilvHost::restoreStateString (LilvInstance* inst, const std::string& text, const LV2_Feature* const* featureList)
{
    StateRetrieve r;
    r.key = map.map ((uri + ":StateString").c_str());
    r.stringType = atomString;
    r.value = text;
    const auto* iface = (const LV2_State_Interface*) lilv_instance_get_extension_data (inst, LV2_STATE__interface);
    if (iface == nullptr || iface->restore == nullptr)
        return false;
    if (iface->restore (lilv_instance_get_handle (inst), retrieveState, &r, 0, featureList) != LV2_STATE_SUCCESS)
        fail ("state restore failed");
    return true;
}

// Finds the writable parameter whose URI ends in the given suffix. What the
// plug-in itself mapped comes first: some bundles' Turtle names their
// parameters differently from the code (LSP's "http://lsp-plug.in//ports#").
LV2_URID LilvHost::propertyFor (const std::string& suffix)
{
    const std::string own = uri + "/ports#" + suffix;
    // The URI is already in the table when it matches, so map() only looks it up and does not grow
    // uris during the loop.
    for (const auto& u : map.uris)
        if (u == own)
            return map.map (u.c_str());
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNodes* props = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);
    lilv_node_free (writable);
    std::string found;
    LILV_FOREACH (nodes, it, props)
    {
        const std::string u = lilv_node_as_uri (lilv_nodes_get (props, it));
        // The length test keeps the subtraction from wrapping when the URI is shorter than the
        // suffix. If several parameters end in the suffix, the last one found is used, so a longer
        // suffix is the surer choice.
        if (u.size() >= suffix.size() && u.compare (u.size() - suffix.size(), suffix.size(), suffix) == 0)
            found = u;
    }
    lilv_nodes_free (props);
    if (found.empty())
        fail ("no writable parameter ending in '" + suffix + "'");
    return map.map (found.c_str());
}

// Writes from the start of the buffer and replaces the empty sequence there, so it belongs after
// clearAtomBuffers and before the run. Each pair becomes one patch:Set event at frame 0, all in a
// single sequence.
void LilvHost::writePatches (std::vector<uint8_t>& buffer, const Patches& patches)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map.mapFeature);
    lv2_atom_forge_set_buffer (&forge, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame seqFrame;
    lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
    for (const auto& [suffix, path] : patches)
    {
        const LV2_URID prop = propertyFor (suffix);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &frame, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, prop);
        lv2_atom_forge_key (&forge, patchValue);
        lv2_atom_forge_path (&forge, path.c_str(), (uint32_t) path.size());
        // Closes this object before the next event; while its frame is open, whatever is written
        // also counts towards its size.
        lv2_atom_forge_pop (&forge, &frame);
    }
    lv2_atom_forge_pop (&forge, &seqFrame);
}
} // namespace lilvhost
