# Sourced by the scripts that build for a packager: the input directory a
# build is for, taken from the environment and checked before anything is
# built (cmake/input_dir.cmake has the rules; cmake must be installed).
#
# input_dir NAME SYSTEM DEFAULT: prints the value of the environment variable
# NAME, or DEFAULT when it is unset or empty. A value that is no absolute
# path of SYSTEM (Windows or POSIX), or that ends in white space (which CMake
# would drop), is refused with one line on standard error and status 2.
input_dir() {
  local name=$1 system=$2 value=${!1:-$3} problem
  if [[ $value =~ [[:space:]]$ ]]; then
    problem="ends in white space"
  else
    problem=$(cmake -DDIR="$value" -DSYSTEM="$system" -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/input_dir.cmake" 2>&1)
  fi
  if [[ -n $problem ]]; then
    echo "${0##*/}: $name \"$value\" $problem" >&2
    return 2
  fi
  printf '%s\n' "$value"
}
