# A build that sets SOURCE_DATE_EPOCH (scripts/package) stamps JUCE's
# compilation date and time (__DATE__ and __TIME__ in
# juce_core_CompilationTime.cpp) with that moment, which the compiler and
# ccache take from the environment. The moment is also put on that one
# file's command line, so a tree built again for another commit recompiles
# it, and only it, instead of keeping the old object.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  get_target_property(orlune_stamped_sources juce::juce_core INTERFACE_SOURCES)
  list(FILTER orlune_stamped_sources INCLUDE REGEX "/juce_core_CompilationTime\\.cpp$")
  set_source_files_properties(${orlune_stamped_sources}
    PROPERTIES COMPILE_DEFINITIONS "ORLUNE_SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
endif()
