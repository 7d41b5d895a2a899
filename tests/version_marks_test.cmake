# A build for packages says in its version when it does not come from a
# clean checkout: cmake/QzVersion.cmake on a scratch repository, clean, with
# an uncommitted change, with a new untracked file, and without git history.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(PROJECT_VERSION 1.2.3)
set(PROJECT_SOURCE_DIR "${WORK_DIR}")
set(QZ_VERSION_FROM_GIT ON)

function(expect_version pattern state)
  include("${VERSION_CMAKE}")
  if(NOT QZ_VERSION MATCHES "${pattern}")
    message(FATAL_ERROR "${state}: version ${QZ_VERSION} does not match ${pattern}")
  endif()
endfunction()

# WORK_DIR lies inside the project's own checkout, whose history is not
# that of the sources in WORK_DIR.
expect_version("^1\\.2\\.3~unversioned$" "no git history of its own")

find_package(Git REQUIRED)
function(git)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -c user.name=test -c user.email=test@localhost ${ARGN}
    WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
endfunction()
git(init -q)
file(WRITE "${WORK_DIR}/source.txt" "one\n")
git(add source.txt)
git(commit -q -m first)
expect_version("^1\\.2\\.3$" "clean checkout")
file(WRITE "${WORK_DIR}/source.txt" "two\n")
expect_version("^1\\.2\\.3~dirty\\.g[0-9a-f]+$" "changed file")
git(checkout -q source.txt)
file(WRITE "${WORK_DIR}/new.txt" "new\n")
expect_version("^1\\.2\\.3~dirty\\.g[0-9a-f]+$" "untracked file")
file(REMOVE_RECURSE "${WORK_DIR}")
