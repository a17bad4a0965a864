// JUCE's LV2 host first reads every bundle installed in ~/.lv2, /usr/lib/lv2
// and /usr/local/lib/lv2, and lilv keeps the first bundle it meets for a
// plug-in URI: the bundle a host is then given, with the same URI, is ignored
// and an installed copy (a stale one, or one whose binary is missing) would be
// tested instead. Our hosts exist to check the bundle they are given, so
// every call of JUCE's into lilv_world_load_bundle (the given bundle and the
// LV2 vocabulary bundles the framework ships; never lilv's scan of the installed
// folders) is routed here by the linker (--wrap, see tools/CMakeLists.txt):
// installed bundles that declare a plug-in of the given bundle are set aside
// before it is read.

#include <lilv/lilv.h>

extern "C"
{
    void __real_lilv_world_load_bundle (LilvWorld* world, const LilvNode* bundleUri);
    void __wrap_lilv_world_load_bundle (LilvWorld* world, const LilvNode* bundleUri);
}

extern "C" void __wrap_lilv_world_load_bundle (LilvWorld* world, const LilvNode* bundleUri)
{
    // What is not a URI at all is left to lilv, which reports it.
    if (lilv_node_is_uri (bundleUri))
    {
        // Read in a world of its own (with nodes of its own), it tells what
        // the bundle declares, whatever is loaded already.
        LilvWorld* alone = lilv_world_new();
        LilvNode* bundleAlone = lilv_new_uri (alone, lilv_node_as_uri (bundleUri));
        __real_lilv_world_load_bundle (alone, bundleAlone);
        const LilvPlugins* declared = lilv_world_get_all_plugins (alone);
        LILV_FOREACH (plugins, i, declared)
        {
            // Unloading moves the plug-in out of the world's list, so the
            // lookup finds the next copy, if any, until none is left.
            LilvNode* uri =
                lilv_new_uri (world, lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (declared, i))));
            for (;;)
            {
                const LilvPlugin* other = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
                if (other == nullptr || lilv_node_equals (lilv_plugin_get_bundle_uri (other), bundleUri))
                    break;
                lilv_world_unload_bundle (world, lilv_plugin_get_bundle_uri (other));
            }
            lilv_node_free (uri);
        }
        lilv_node_free (bundleAlone);
        lilv_world_free (alone);
    }
    __real_lilv_world_load_bundle (world, bundleUri);
}
