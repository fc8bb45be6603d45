# Writes the header OUTPUT, which defines AGC_VERSION: the project's version
# VERSION and, for a build from a git checkout, "+" and the commit as
# `git describe --always --dirty` names it ("1.0.0+9d19f70",
# "1.0.0+9d19f70-dirty"); built from the commit tagged v<VERSION>, or from
# sources that are no checkout of their own, the version alone.
#
#   cmake -DVERSION=1.0.0 -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P cmake/version.cmake
#
# The build runs it every time; the header is rewritten only when its text
# changes, so a new commit recompiles one source and relinks what prints it.
set(version "${VERSION}")
find_program(AGC_GIT git)
if(AGC_GIT)
  # Sources unpacked inside another checkout are not that checkout's commit.
  execute_process(COMMAND "${AGC_GIT}" rev-parse --show-toplevel WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE top RESULT_VARIABLE top_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(top_status EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  if(top_status EQUAL 0 AND top STREQUAL source_real)
    execute_process(COMMAND "${AGC_GIT}" describe --always --dirty WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE described RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND NOT described STREQUAL "" AND NOT described STREQUAL "v${VERSION}")
      string(APPEND version "+${described}")
    endif()
  endif()
endif()

set(text "// Made by cmake/version.cmake at each build.\n#define AGC_VERSION \"${version}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
