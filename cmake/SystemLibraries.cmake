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
