# Warnings: our own code builds without any (CI makes them errors with
# ORLUNE_WERROR, off by default so that a newer compiler's new warnings do not
# break a user's build); the framework's sources and the SDKs it compiles in
# (VST3, LV2) are not ours to mend, so theirs are silenced.

# Called at the end of the top-level CMakeLists.txt, once every directory that
# compiles the framework's module sources into one of its targets is known.
# -Werror goes on our own sources only, so the framework's compile the same
# with or without it (and come from the same ccache entries).
function(orlune_set_warning_options)
  get_target_property(core_sources juce::juce_core INTERFACE_SOURCES)
  list(FILTER core_sources INCLUDE REGEX "juce_core\\.(cpp|mm)$")
  list(GET core_sources 0 core_source)
  get_filename_component(modules "${core_source}" DIRECTORY)
  get_filename_component(modules "${modules}" DIRECTORY)
  # Each module compiles from the few files at its top (and the plug-in
  # client's manifest helpers one level down); the SDKs come in through them.
  file(GLOB framework_sources "${modules}/*/*.cpp" "${modules}/*/*.c" "${modules}/*/*/*.cpp")
  set(dirs ${PROJECT_SOURCE_DIR})
  set(queue ${PROJECT_SOURCE_DIR})
  while(queue)
    list(POP_FRONT queue dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    list(APPEND queue ${subdirs})
  endwhile()
  set_property(SOURCE ${framework_sources} DIRECTORY ${dirs} APPEND PROPERTY COMPILE_OPTIONS -w)
  if(ORLUNE_WERROR)
    set(own_sources "")
    foreach(folder IN ITEMS source tools tests bench fuzz)
      file(GLOB_RECURSE found "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
      list(APPEND own_sources ${found})
    endforeach()
    set_property(SOURCE ${own_sources} DIRECTORY ${dirs} APPEND PROPERTY COMPILE_OPTIONS -Werror)
  endif()
endfunction()
