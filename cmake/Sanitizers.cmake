# Compiler and linker flags of the sanitizer and fuzzing builds; the options
# themselves are declared in the top-level CMakeLists.txt.
if(ORLUNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORLUNE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(ORLUNE_ASAN ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(ORLUNE_ASAN AND ORLUNE_TSAN)
  message(FATAL_ERROR "ORLUNE_ASAN and ORLUNE_TSAN cannot be combined")
endif()

# Compile options for our own code only (the plug-in's sources, tools, tests
# and benchmarks), applied by orlune_link_shared_code and to the library's
# own sources in CMakeLists.txt.
set(ORLUNE_OWN_CODE_OPTIONS "")

if(ORLUNE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORLUNE_ASAN OR ORLUNE_TSAN)
  # The test-suite builds (scripts/sanitize): Debug (the default build type
  # here, so JUCE's and our own assertions stay on) at -O1, fast enough to run
  # the whole suite. -g1 (functions and line tables) is all a report's stack
  # needs, inlined frames included, and compiles the framework in about two
  # thirds of the time -g takes under AddressSanitizer.
  add_compile_options(-O1 -g1 -fno-omit-frame-pointer)
  # A debug build's version banner would land in the output of the tools the
  # tests start and compare.
  add_compile_definitions(JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
  if(ORLUNE_ASAN)
    # AddressSanitizer everywhere: our buffers reach the framework's code.
    # UBSan (with float-to-int overflow, which -fsanitize=undefined leaves
    # out, for the choices and indices we truncate from floats) on our own
    # code only: on the framework's sources it would more than double their
    # compile time for findings that are not ours.
    add_compile_options(-fsanitize=address)
    add_link_options(-fsanitize=address,undefined)
    set(ORLUNE_OWN_CODE_OPTIONS -fsanitize=undefined,float-cast-overflow)
  else()
    # Everything instrumented, the framework included: a race is only seen
    # when both sides of it are.
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
  endif()
endif()

# Called once JUCE is loaded: its recommended flags would put -O0 (Debug) or
# -O3 (Release) after the -O1 above.
function(orlune_sanitizer_optimisation)
  if((ORLUNE_ASAN OR ORLUNE_TSAN) AND NOT ORLUNE_FUZZ)
    get_target_property(flags juce::juce_recommended_config_flags ALIASED_TARGET)
    if(NOT flags)
      set(flags juce::juce_recommended_config_flags)
    endif()
    set_property(TARGET ${flags} PROPERTY INTERFACE_COMPILE_OPTIONS "")
  endif()
endfunction()
