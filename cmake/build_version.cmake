# Writes the source file that tells xmmlab which build it is (OUTPUT), from
# the project's version (VERSION) and the Git commit of the sources
# (SOURCE_DIR): "0.1.0+d92804d5e1f2", with ".dirty.<hash>" where tracked
# files differ from the commit (the hash is of that difference, so two
# different edits of one commit are two builds), "+unknown" where Git cannot
# say (no Git, or the sources are no checkout). Run at every build; the file
# is rewritten only when its text changes, so that only it is compiled again.
# Usage: cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P build_version.cmake
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed OR commit STREQUAL "")
  set(build "${VERSION}+unknown")
else()
  set(build "${VERSION}+${commit}")
  execute_process(COMMAND git -C "${SOURCE_DIR}" diff --no-ext-diff --binary HEAD
                  OUTPUT_VARIABLE difference RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(build "${build}.dirty")
  elseif(NOT difference STREQUAL "")
    string(SHA1 hash "${difference}")
    string(SUBSTRING "${hash}" 0 8 hash)
    set(build "${build}.dirty.${hash}")
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[// Made by cmake/build_version.cmake at every build: do not edit.
#include "lab/harness/build_version.h"

const char* xmmlab_version()
{
    return "@build@";
}
]] @ONLY)
