# Installs the bundles where hosts look for them: ~/.vst3 and ~/.lv2, or
# $PREFIX/lib/vst3 and $PREFIX/lib/lv2 when PREFIX is set at install time.
set(ORLUNE_ARTEFACTS ${CMAKE_BINARY_DIR}/OrluneFX_artefacts/$<CONFIG>)
install(CODE "
  if(DEFINED ENV{PREFIX})
    set(vst3_dir \"\$ENV{PREFIX}/lib/vst3\")
    set(lv2_dir \"\$ENV{PREFIX}/lib/lv2\")
  else()
    set(vst3_dir \"\$ENV{HOME}/.vst3\")
    set(lv2_dir \"\$ENV{HOME}/.lv2\")
  endif()
  file(REMOVE_RECURSE \"\${vst3_dir}/OrluneFX.vst3\" \"\${lv2_dir}/OrluneFX.lv2\")
  file(INSTALL \"${ORLUNE_ARTEFACTS}/VST3/OrluneFX.vst3\" DESTINATION \"\${vst3_dir}\" USE_SOURCE_PERMISSIONS)
  file(INSTALL \"${ORLUNE_ARTEFACTS}/LV2/OrluneFX.lv2\" DESTINATION \"\${lv2_dir}\" USE_SOURCE_PERMISSIONS)
")
