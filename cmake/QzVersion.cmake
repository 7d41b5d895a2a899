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
    # Only the project's own history counts, not that of a repository the
    # sources were unpacked into.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel --short=7 HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE answer ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_commit)
    if(NOT no_commit)
      string(REPLACE "\n" ";" answer "${answer}")
      list(GET answer 0 top)
      list(GET answer 1 head)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
      if(top STREQUAL source)
        set(commit "${head}")
      endif()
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
