// Loads the outside H.264 library for the fuzz targets that decode through it.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoders/h264_library.h"

namespace wz::fuzz {

// Loads libdllh264.so from the build's lib folder into the process-wide binding, or ends the
// fuzz program. Called from LLVMFuzzerInitialize, before the first run, so that libFuzzer
// sees the library's coverage counters.
//
// The library is first opened once more with RTLD_NODELETE: the binding releases it when the
// process exits, and the unmapped library (with libavcodec, loaded by it) would take the
// pointers its globals hold to libavcodec's lasting allocations out of LeakSanitizer's
// sight, which then reports those allocations as leaked from an unknown module. Kept
// mapped, nothing is reported, and our own leaks still are.
inline void LoadH264LibraryOrExit(const char* program) {
    const std::string folder = WZ_FUZZ_H264_LIBRARY_DIR;
    const std::string path = folder + "/" + decoders::kH264LibraryFileName;
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", program, dlerror());
        std::exit(1);
    }
    std::string error;
    if (!decoders::ProcessH264Library().LoadFromFolder(folder, &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
}

}  // namespace wz::fuzz
