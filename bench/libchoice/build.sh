#!/bin/sh
# minizip's pkg-config cflags add -I/usr/include/minizip, whose zip.h would
# shadow libzip's; bench.cpp includes <minizip/unzip.h> instead, so only libs.
set -e
cd "$(dirname "$0")"
g++ -std=c++20 -O2 -Wall -Wextra -o bench bench.cpp $(pkg-config --libs libzip minizip expat pugixml libdeflate zlib)
