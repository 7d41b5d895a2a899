# QZ_VERSION: the version every program prints and every package is named
# by. The number itself is project(VERSION) in the top CMakeLists.txt.
#
# With QZ_VERSION_FROM_GIT (scripts/package.sh sets it) a build that does
# not come from a committed tree says so, in a suffix that sorts before the
# release in Debian's and in semantic versioning's order:
#   1.0.0                   a clean checkout
#   1.0.0~dirty.g1a2b3c4    uncommitted changes on top of commit 1a2b3c4
#   1.0.0~unversioned       no git history to tell (an unpacked source copy)
option(QZ_VERSION_FROM_GIT "Mark the version of a build from a changed or unversioned tree" OFF)

set(QZ_VERSION "${PROJECT_VERSION}")
if(QZ_VERSION_FROM_GIT)
  find_package(Git QUIET)
  set(commit "")
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE commit ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_commit)
    if(no_commit)
      set(commit "")
    endif()
  endif()
  if(commit STREQUAL "")
    set(QZ_VERSION "${PROJECT_VERSION}~unversioned")
  else()
    # Tracked files changed, or files that are neither tracked nor ignored.
    execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=normal
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      set(QZ_VERSION "${PROJECT_VERSION}~dirty.g${commit}")
    endif()
  endif()
endif()
