# The factory racks, made by tools/orlune-presets from presets/factory-racks.txt
# into build/factory: chains/*.pvchain and vst3/Orlune Audio/Orlune FX/*.vstpreset,
# and the LV2 presets into the built LV2 bundle (its manifest). JUCE's manifest
# helper rewrites the manifest whenever the bundle is linked, so the presets
# are written again by the bundle's own build, right after the helper: no
# build of the bundle, of that target alone included, leaves them out. The
# step below also runs when the table changes.
# Not in the sanitizer builds of the test suite alone (ORLUNE_TESTS_ONLY): an
# instrumented tool run by the build would need the suite's launchers and
# suppressions; the tests of the racks skip themselves there.
set(ORLUNE_FACTORY_TABLE ${PROJECT_SOURCE_DIR}/presets/factory-racks.txt)
if(ORLUNE_TESTS_ONLY)
  return()
endif()
set(ORLUNE_FACTORY_DIR ${CMAKE_BINARY_DIR}/factory)
set(ORLUNE_FACTORY_CHAINS ${ORLUNE_FACTORY_DIR}/chains)
set(ORLUNE_FACTORY_VST3 "${ORLUNE_FACTORY_DIR}/vst3/Orlune Audio/Orlune FX")
set(factory_args ${ORLUNE_FACTORY_TABLE} --chains ${ORLUNE_FACTORY_CHAINS})
set(factory_depends orlune-presets ${ORLUNE_FACTORY_TABLE})
if(TARGET OrluneFX_LV2)
  add_dependencies(OrluneFX_LV2 orlune-presets)
  add_custom_command(TARGET OrluneFX_LV2 POST_BUILD
    COMMAND orlune-presets ${ORLUNE_FACTORY_TABLE} --lv2 $<TARGET_FILE_DIR:OrluneFX_LV2>
    VERBATIM)
  list(APPEND factory_args --lv2 $<TARGET_FILE_DIR:OrluneFX_LV2> --vst3 ${ORLUNE_FACTORY_VST3})
  list(APPEND factory_depends OrluneFX_LV2 $<TARGET_FILE:OrluneFX_LV2>)
endif()
add_custom_command(OUTPUT ${ORLUNE_FACTORY_DIR}/made.stamp
  COMMAND orlune-presets ${factory_args}
  COMMAND ${CMAKE_COMMAND} -E touch ${ORLUNE_FACTORY_DIR}/made.stamp
  DEPENDS ${factory_depends}
  COMMENT "Factory racks: chain files, LV2 and VST3 presets"
  VERBATIM)
add_custom_target(orlune_factory_racks ALL DEPENDS ${ORLUNE_FACTORY_DIR}/made.stamp)
