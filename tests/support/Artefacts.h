#pragma once

// Where the shipped bundles and our own hosts were built. A build of the test
// suite alone (ORLUNE_TESTS_ONLY, as in the sanitizer builds) has none of
// them: each is then nullptr and the tests that need it skip themselves.
namespace orlune::test::artefacts
{

#ifdef ORLUNE_LV2_DIR
inline constexpr const char* lv2Dir = ORLUNE_LV2_DIR;
#else
inline constexpr const char* lv2Dir = nullptr;
#endif

#ifdef ORLUNE_VST3_BUNDLE
inline constexpr const char* vst3Bundle = ORLUNE_VST3_BUNDLE;
#else
inline constexpr const char* vst3Bundle = nullptr;
#endif

#ifdef ORLUNE_HOST_BIN
inline constexpr const char* hostBin = ORLUNE_HOST_BIN;
#else
inline constexpr const char* hostBin = nullptr;
#endif

#ifdef ORLUNE_STANDALONE_BIN
inline constexpr const char* standaloneBin = ORLUNE_STANDALONE_BIN;
#else
inline constexpr const char* standaloneBin = nullptr;
#endif

#ifdef ORLUNE_LV2_TRANSPORT_HOST_BIN
inline constexpr const char* lv2TransportHostBin = ORLUNE_LV2_TRANSPORT_HOST_BIN;
#else
inline constexpr const char* lv2TransportHostBin = nullptr;
#endif

#ifdef ORLUNE_JALV_SCRIPT
inline constexpr const char* jalvScript = ORLUNE_JALV_SCRIPT;
#else
inline constexpr const char* jalvScript = nullptr;
#endif

#ifdef ORLUNE_ARDOUR_SCRIPT
inline constexpr const char* ardourScript = ORLUNE_ARDOUR_SCRIPT;
#else
inline constexpr const char* ardourScript = nullptr;
#endif

inline constexpr const char* leftOut =
    "this build leaves the plug-in bundles and hosts out (ORLUNE_TESTS_ONLY, on in the sanitizer builds)";

} // namespace orlune::test::artefacts

// Skips the current test when one of the artefacts it needs was not built.
#define ORLUNE_SKIP_WITHOUT(artefact)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (orlune::test::artefacts::artefact == nullptr)                                                              \
            GTEST_SKIP() << #artefact << ": " << orlune::test::artefacts::leftOut;                                     \
    } while (false)
