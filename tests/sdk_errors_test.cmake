# qzfractal_add_shader called wrongly must stop the configuration with a
# message that says what is missing. Each case is a small project of its own.
set(cases
  "no-sources|qzfractal_add_shader(qzBad DECLARATION bad.mi)|no SOURCES given"
  "no-declaration|qzfractal_add_shader(qzBad SOURCES bad.cpp)|no DECLARATION given"
  "missing-declaration|qzfractal_add_shader(qzBad SOURCES bad.cpp DECLARATION missing.mi)|missing.mi\" does not exist"
  "stray-argument|qzfractal_add_shader(qzBad SOURCES bad.cpp DECLARATION bad.mi VERSION 2)|unexpected arguments: VERSION")
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 call)
  list(GET parts 2 expected)
  set(project "${WORK_DIR}/${name}")
  file(WRITE "${project}/bad.mi" "")
  file(WRITE "${project}/bad.cpp" "")
  file(WRITE "${project}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(bad LANGUAGES NONE)\ninclude(\"${SHADER_CMAKE}\")\n${call}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${project}" -B "${project}/build"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "${name}: configuring succeeded")
  endif()
  # CMake wraps long messages: compare with the lines joined.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: the message lacks \"${expected}\":\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
