# JUCE 8: an installed package when ORLUNE_USE_INSTALLED_JUCE is on
# (find_package(JUCE 8.0.6 CONFIG)), otherwise the source tree that
# scripts/setup prepares (override with -DORLUNE_JUCE_DIR=...).
if(ORLUNE_USE_INSTALLED_JUCE)
  find_package(JUCE 8.0.6 CONFIG REQUIRED)
else()
  if(NOT ORLUNE_JUCE_DIR)
    if(DEFINED ENV{ORLUNE_CACHE})
      set(ORLUNE_JUCE_DIR "$ENV{ORLUNE_CACHE}/juce-tree")
    else()
      set(ORLUNE_JUCE_DIR "$ENV{HOME}/.cache/orlune-fx/juce-tree")
    endif()
  endif()
  if(NOT EXISTS "${ORLUNE_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree at ${ORLUNE_JUCE_DIR}: run scripts/setup first")
  endif()
  add_subdirectory(${ORLUNE_JUCE_DIR} ${CMAKE_BINARY_DIR}/juce EXCLUDE_FROM_ALL)
endif()
