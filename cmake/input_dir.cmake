# The input directory's rules, for CMakeLists.txt (AGC_INPUT_DIR) and for the
# scripts that take it from the environment before they build anything:
#
#   cmake -DDIR=<directory> -DSYSTEM=Windows|POSIX -P cmake/input_dir.cmake
#
# prints what is wrong with DIR, in one line on standard error, or nothing.

# agc_input_dir_problem(<out> <dir> <system>): what is wrong with `dir` as the
# input directory of a build for `system` (Windows or POSIX), in a few words;
# empty when nothing is. The directory is compiled in as it is written, and a
# relative one would be taken from wherever the program runs.
function(agc_input_dir_problem out dir system)
  # Control characters: a line break or carriage return pasted along.
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 control)
  set(problem "")
  if(dir MATCHES "[${control}]")
    set(problem "holds a control character (a line break?)")
  elseif(system STREQUAL "Windows")
    # A drive's folder (D:\game\tables) or a share's (\\server\share\tables);
    # "\tables" and "D:tables" depend on the current drive and folder.
    if(NOT dir MATCHES "^([A-Za-z]:[\\/]|[\\/][\\/][^\\/]+[\\/][^\\/]+)")
      set(problem "is not an absolute Windows path such as D:\\game\\tables or \\\\server\\share\\tables")
    elseif(dir MATCHES "/")
      set(problem "has a slash: write a Windows path with backslashes")
    else()
      string(SUBSTRING "${dir}" 2 -1 after_drive)
      if(dir MATCHES "[<>\"|?*]" OR after_drive MATCHES ":")
        set(problem "has a character that Windows names cannot hold (< > : \" | ? *)")
      endif()
    endif()
  elseif(NOT dir MATCHES "^/")
    set(problem "is not an absolute path (one that starts with /)")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  agc_input_dir_problem(problem "${DIR}" "${SYSTEM}")
  if(problem)
    message(NOTICE "${problem}")
  endif()
endif()
