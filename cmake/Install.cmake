# Installs the bundles where hosts look for them: ~/.vst3 and ~/.lv2, or
# $PREFIX/lib/vst3 and $PREFIX/lib/lv2 when PREFIX is set at install time.
# The factory racks go beside them: the VST3 presets into the standard user
# folder ~/.vst3/presets/Orlune Audio/Orlune FX ($PREFIX/share/vst3/presets/...)
# and the chain files into ~/.local/share/orlune-fx/chains
# ($PREFIX/share/orlune-fx/chains), where the LOAD CHAIN dialog finds them.
# The LV2 presets travel inside the LV2 bundle.
set(ORLUNE_ARTEFACTS ${CMAKE_BINARY_DIR}/OrluneFX_artefacts/$<CONFIG>)
install(CODE "
  if(DEFINED ENV{PREFIX})
    set(vst3_dir \"\$ENV{PREFIX}/lib/vst3\")
    set(lv2_dir \"\$ENV{PREFIX}/lib/lv2\")
    set(vst3_presets \"\$ENV{PREFIX}/share/vst3/presets\")
    set(chains_dir \"\$ENV{PREFIX}/share/orlune-fx/chains\")
  else()
    set(vst3_dir \"\$ENV{HOME}/.vst3\")
    set(lv2_dir \"\$ENV{HOME}/.lv2\")
    set(vst3_presets \"\$ENV{HOME}/.vst3/presets\")
    set(chains_dir \"\$ENV{HOME}/.local/share/orlune-fx/chains\")
  endif()
  file(REMOVE_RECURSE \"\${vst3_dir}/OrluneFX.vst3\" \"\${lv2_dir}/OrluneFX.lv2\"
       \"\${vst3_presets}/Orlune Audio/Orlune FX\" \"\${chains_dir}\")
  file(INSTALL \"${ORLUNE_ARTEFACTS}/VST3/OrluneFX.vst3\" DESTINATION \"\${vst3_dir}\" USE_SOURCE_PERMISSIONS)
  file(INSTALL \"${ORLUNE_ARTEFACTS}/LV2/OrluneFX.lv2\" DESTINATION \"\${lv2_dir}\" USE_SOURCE_PERMISSIONS)
  file(INSTALL \"${ORLUNE_FACTORY_VST3}\" DESTINATION \"\${vst3_presets}/Orlune Audio\")
  file(INSTALL \"${ORLUNE_FACTORY_CHAINS}/\" DESTINATION \"\${chains_dir}\")
")
