# JUCE 8: an installed package when ORLUNE_USE_INSTALLED_JUCE is on
# (find_package(JUCE 8.0.6 CONFIG)), otherwise the source tree that
# scripts/setup prepares (override with -DORLUNE_JUCE_DIR=...).
option(ORLUNE_USE_INSTALLED_JUCE "Use an installed JUCE package instead of a source tree" OFF)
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

# Debian's tree uses the system codecs but its CMake does not link them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORLUNE_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)
add_library(orlune_system_codecs INTERFACE)
target_link_libraries(orlune_system_codecs INTERFACE PkgConfig::ORLUNE_CODECS)

# What JUCE's modules need from the system, for static libraries of our own
# that compile the modules privately.
pkg_check_modules(ORLUNE_SYSLIBS REQUIRED IMPORTED_TARGET libpng libjpeg alsa fontconfig freetype2 zlib)
add_library(orlune_system_libs INTERFACE)
target_link_libraries(orlune_system_libs INTERFACE orlune_system_codecs PkgConfig::ORLUNE_SYSLIBS ${CMAKE_DL_LIBS} rt pthread)
