#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build the converter; with
# --test, what its tests need too; with --dev, also what regenerating the
# samples, the benchmarks and fuzzing need; with --package, what making and
# unpacking the release packages needs. Does nothing when everything is
# there. Run as root (or through sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libprotobuf-dev protobuf-compiler  # record types and their runtime
  libzip-dev libexpat1-dev           # workbook reader
  libisal-dev                        # workbook reader: the fast inflater
)
if [[ "${1:-}" == "--test" || "${1:-}" == "--dev" ]]; then
  packages+=(
    libgtest-dev                           # tests
    python3-protobuf                       # tests: a second decoder of the record files
    clang libclang-rt-14-dev clang-format  # tests: the second compiler, its sanitizers, the format check
    git                                    # tests: agc-diff as git's textconv driver
    python3-openpyxl python3-xlsxwriter    # tests: workbooks as two other writers write them
    libreoffice-calc-nogui                 # tests: workbooks as a spreadsheet application writes and reads them
  )
fi
if [[ "${1:-}" == "--package" ]]; then
  packages+=(git zip unzip)  # the commit's version and time; the archives
fi
if [[ "${1:-}" == "--dev" ]]; then
  # Regenerating the samples, benchmarks and fuzzing.
  packages+=(libbenchmark-dev libdeflate-dev linux-perf)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
