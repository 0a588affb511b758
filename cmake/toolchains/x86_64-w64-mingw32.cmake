# Cross build for Windows x86-64 (the framework's desktop simulation on
# Windows) with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix); programs
# run under wine64 (Debian package wine64).
#
# On Windows the caller and the framework are built with MSVC: the library
# takes only C names from them, and carries its own C++ runtime. libstdc++,
# libgcc and winpthreads are linked statically into every binary, and kept
# out of every DLL's exports, so that a program loads wpiHal.dll, wpiutil.dll
# and ZYNLibWpi.dll side by side without one's runtime clashing with
# another's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
# printf and scanf of C99 (%zu, %llu), as on the other platforms.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# (Not --exclude-libs,ALL: CMake hands a target's own objects to the linker
# as an archive too, and they must stay exported.)
set(ZYNLIBWPI_RUNTIME_ARCHIVES
    "libstdc++.a:libgcc.a:libgcc_eh.a:libwinpthread.a:libpthread.a:libmingwex.a:libmingw32.a:libssp.a")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs=${ZYNLIBWPI_RUNTIME_ARCHIVES}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs=${ZYNLIBWPI_RUNTIME_ARCHIVES}")

# Tests and test discovery run the target's programs through this: wine64,
# with a wine prefix of the build folder's own (created on first use).
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
