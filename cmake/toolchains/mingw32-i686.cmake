# Cross build for 32-bit Windows with mingw-w64, posix threads flavour (std::thread and
# std::mutex on winpthreads). Used by scripts/build-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WZ_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${WZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WZ_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${WZ_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${WZ_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${WZ_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${WZ_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")

# Libraries and headers of the target come from the mingw sysroot and from the prefix the
# cross-built dependencies were installed into (WZ_WINDOWS_DEPS); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${WZ_MINGW_TRIPLE} ${WZ_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A 64-bit time_t, as on every other target: without __MINGW_USE_VC2005_COMPAT mingw-w64 gives
# 32-bit Windows the 32-bit one (msvcrt has the 64-bit time functions the headers then map to).
# The C99 printf family (%zu, %lld) of mingw's own stdio instead of msvcrt's.
set(CMAKE_C_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT -D__USE_MINGW_ANSI_STDIO=1")

# The C, C++ and thread runtimes are linked in statically: wzdecode.dll, dllh264.dll and
# DllMonitor.dll are all a host needs, with no libgcc_s, libstdc++ or libwinpthread DLL beside
# them.
# Programs (the tests among them) may use the whole 4 GiB that a 64-bit Windows gives a 32-bit
# process: 128 open playback instances need about 2.8 GB.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--large-address-aware")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
