# Cross build for 64-bit Windows with Debian's MinGW-w64, POSIX threads flavour.
#
#   cmake -G Ninja -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DAGC_WINDOWS_PREFIX="$(scripts/windows-deps.sh | tail -1)"
#
# AGC_WINDOWS_PREFIX (or the environment variable of that name) is the folder
# that scripts/windows-deps.sh fills with the Windows builds of protobuf,
# libzip, expat and googletest. Libraries, headers, CMake packages and
# pkg-config files are looked up only there and in /usr/x86_64-w64-mingw32;
# programs (protoc, pkg-config) are always the host's own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AGC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AGC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AGC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AGC_MINGW_TRIPLE}-windres)

if(NOT AGC_WINDOWS_PREFIX AND DEFINED ENV{AGC_WINDOWS_PREFIX})
  set(AGC_WINDOWS_PREFIX "$ENV{AGC_WINDOWS_PREFIX}")
endif()
# try_compile() projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AGC_WINDOWS_PREFIX)

# The prefix comes first, so its static libz.a wins over the import library
# libz.dll.a in /usr/x86_64-w64-mingw32/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${AGC_MINGW_TRIPLE})
if(AGC_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${AGC_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (the host's) reads only the Windows .pc files.
set(_agc_pc_dirs "/usr/${AGC_MINGW_TRIPLE}/lib/pkgconfig")
if(AGC_WINDOWS_PREFIX)
  set(_agc_pc_dirs "${AGC_WINDOWS_PREFIX}/lib/pkgconfig:${_agc_pc_dirs}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${_agc_pc_dirs}")
unset(ENV{PKG_CONFIG_PATH})
unset(_agc_pc_dirs)

# Executables carry libgcc, libstdc++ and winpthread inside them: they run
# under Wine or on Windows without any MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test executables run under Wine when CTest runs them.
find_program(AGC_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(AGC_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${AGC_WINE}")
endif()
