# Outside dependencies, all from Debian packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(FFMPEG_FORMAT IMPORTED_TARGET libavformat)
pkg_check_modules(SWSCALE IMPORTED_TARGET libswscale)

# libpostproc deblocks the pictures of libavcodec's MPEG-4 decoder; off Windows the tests also
# check that backend against xvidcore, so it is needed there whichever backend ships.
if(WZ_MPEG4_BACKEND STREQUAL "avcodec" OR NOT WIN32)
    pkg_check_modules(POSTPROC REQUIRED IMPORTED_TARGET libpostproc)
endif()

if(WZ_MPEG4_BACKEND STREQUAL "xvidcore" OR NOT WIN32)
    find_path(XVID_INCLUDE_DIR xvid.h REQUIRED)
    find_library(XVID_LIBRARY xvidcore REQUIRED)
    add_library(wz_xvidcore INTERFACE)
    target_include_directories(wz_xvidcore SYSTEM INTERFACE ${XVID_INCLUDE_DIR})
    target_link_libraries(wz_xvidcore INTERFACE ${XVID_LIBRARY})
endif()

if(WZ_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(WZ_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
