# 32-bit x86 Linux (i686) on an x86_64 Debian machine: the native gcc with -m32 and the
# i386 packages of Debian's multiarch (scripts/setup installs them).
#
# Not a cross build in CMake's sense: the machine runs the programs it builds, so the tests
# run directly. Time stays 64-bit: glibc's 32-bit ABI has a 64-bit time_t only on request,
# and a 32-bit one would send the dates of 2038 and later through the wrong conversions.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(wz_i686_flags "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${wz_i686_flags}")
set(CMAKE_CXX_FLAGS_INIT "${wz_i686_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries, packages and pkg-config files of the i386 half only, never the machine's own.
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
