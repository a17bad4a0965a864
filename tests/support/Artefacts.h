#pragma once

// Where the shipped bundles and our own hosts were built. A build of the test
// suite alone (ORLUNE_TESTS_ONLY, as in the sanitizer builds) has none of
// them: each is then nullptr (so the build defines) and the tests that need
// it skip themselves.
namespace orlune::test::artefacts
{

inline constexpr const char* lifecycleInProcessBin = ORLUNE_LIFECYCLE_INPROC_BIN;
inline constexpr const char* lv2Dir = ORLUNE_LV2_DIR;
inline constexpr const char* vst3Bundle = ORLUNE_VST3_BUNDLE;
inline constexpr const char* hostBin = ORLUNE_HOST_BIN;
inline constexpr const char* validateBin = ORLUNE_VALIDATE_BIN;
inline constexpr const char* lifecycleBin = ORLUNE_LIFECYCLE_BIN;
inline constexpr const char* standaloneBin = ORLUNE_STANDALONE_BIN;
inline constexpr const char* lv2TransportHostBin = ORLUNE_LV2_TRANSPORT_HOST_BIN;
inline constexpr const char* jalvScript = ORLUNE_JALV_SCRIPT;
inline constexpr const char* ardourScript = ORLUNE_ARDOUR_SCRIPT;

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
