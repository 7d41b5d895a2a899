# Compiler settings shared by every target of the project.
#
# Floating-point results must be bit-exact on every platform, so the compiler
# may neither contract a*b+c into a fused multiply-add nor reorder operations:
# -ffp-contract=off everywhere, and never -ffast-math.

add_library(qz_compile_options INTERFACE)
target_compile_options(qz_compile_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -ffp-contract=off
  $<$<BOOL:${QZ_WARNINGS_AS_ERRORS}>:-Werror>)
# On Windows every module links the compiler's own runtime (libgcc, libstdc++,
# winpthread) statically: a plug-in must load into the renderer, and a test
# program under Wine, with nothing beside it but the system's own DLLs.
target_link_options(qz_compile_options INTERFACE $<$<BOOL:${MINGW}>:-static>)

# Code that runs inside the renderer (the binding layer, test modules), built
# as the plug-ins are (sdk/qzfractalShader.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sdk/qzfractalShader.cmake)
add_library(qz_plugin_options INTERFACE)
target_link_libraries(qz_plugin_options INTERFACE qz_compile_options)
target_compile_options(qz_plugin_options INTERFACE ${QZFRACTAL_PLUGIN_COMPILE_OPTIONS})

# The test programs' own code, compiled without optimisation: their work is
# done by the plug-ins, runtime and tools they load or start, which keep the
# build's. GoogleTest, cpp-httplib and nlohmann-json make a test file mostly
# templates, which compile about twice as fast without it (the explorer's
# server test: 107 s at -O2, 60 s at -O0, on a busy machine). The long tests,
# whose reference loops run in the test program, keep the optimisation.
add_library(qz_test_code_options INTERFACE)
target_compile_options(qz_test_code_options INTERFACE -O0)
# GoogleTest's header is half of a test file's compile time; each test
# program parses it (and the standard headers every test file takes) once.
target_precompile_headers(qz_test_code_options INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
  "$<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>"
  "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
  "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>")
