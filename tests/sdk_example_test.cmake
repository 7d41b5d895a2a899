# The SDK as a shader writer uses it: install the build into WORK_DIR/prefix,
# build examples/sdk out of tree against that prefix (with the same tool
# chain), install its plug-in there, and render with the installed qzrender
# (through EMULATOR for a Windows build). With one tile the checkerboard is
# its `even` colour all over, so the PFM's bytes are known exactly; the
# example scene, which connects the board to the project's own plug-ins,
# must render too.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endfunction()

run("installing the build" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(configure ${CMAKE_COMMAND} -S "${SDK_EXAMPLE_DIR}" -B "${WORK_DIR}/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  "-Dqzfractal_DIR=${prefix}/lib/cmake/qzfractal")
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
run("configuring examples/sdk" ${configure})
run("building examples/sdk" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("installing examples/sdk" ${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${prefix}")

set(qzrender ${EMULATOR} "${prefix}/bin/qzrender${EXECUTABLE_SUFFIX}")
set(scene "${SDK_EXAMPLE_DIR}/checkerboard.mi")
run("rendering one tile" ${qzrender} "${scene}" -o "${WORK_DIR}/tile.pfm" --res 2 1 --param board.tiles=1 --quiet)
file(READ "${WORK_DIR}/tile.pfm" tile HEX)
# "PF\n2 1\n-1.0\n", then two pixels of (0.9, 0.9, 0.85) as little-endian floats.
set(pixel "6666663f6666663f9a99593f")
set(expected "50460a3220310a2d312e300a${pixel}${pixel}")
if(NOT tile STREQUAL expected)
  message(FATAL_ERROR "the checkerboard of one tile gave\n  ${tile}\nnot\n  ${expected}")
endif()
run("rendering the example scene" ${qzrender} "${scene}" -o "${WORK_DIR}/board.png" --res 64 64 --quiet)
file(REMOVE_RECURSE "${WORK_DIR}")
