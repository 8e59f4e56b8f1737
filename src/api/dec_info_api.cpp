// The informational exported functions: version, description and the ones kept for
// compatibility that do nothing.
#include "api/port_table.h"
#include "wzdecode/wzdec.h"

namespace {

// Answers queries about the library from fixed constants and gives the functions kept for
// compatibility a fixed result. Those that take a handle only look it up in the port table and
// touch neither the instance nor their further arguments.
constexpr uint32_t kVersionMajor = 528;
constexpr uint32_t kVersionMinor = 1284;
constexpr uint32_t kVersionBuild = 6;

constexpr char kDescription[] =
    "wzdecode playback library, version 3.0.6\n"
    "author: the wzdecode developers\n"
    "release date: 20060608 (with 3 stream parser, auto scan)";

int ZeroForOpenHandle(void* handle) noexcept {
    try {
        return wz::api::Ports().BeginCall(handle).instance() != nullptr ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

// Null pointers are skipped, so a caller can ask for one number alone.
WZ_API int WZDEC_CALL dec_version(uint32_t* major, uint32_t* minor, uint32_t* build) {
    if (major != nullptr) *major = kVersionMajor;
    if (minor != nullptr) *minor = kVersionMinor;
    if (build != nullptr) *build = kVersionBuild;
    return 0;
}

WZ_API const char* WZDEC_CALL dec_description(void) {
    return kDescription;
}

WZ_API int WZDEC_CALL dec_status(void* handle, ...) {
    return ZeroForOpenHandle(handle);
}
WZ_API int WZDEC_CALL dec_adjust_color(void* handle, ...) {
    return ZeroForOpenHandle(handle);
}
WZ_API int WZDEC_CALL dec_enable_filter(void* handle, ...) {
    return ZeroForOpenHandle(handle);
}
WZ_API int WZDEC_CALL dec_print_msg(void) {
    return 0;
}
WZ_API int WZDEC_CALL dec_parse_file(void) {
    return 0;
}

}  // extern "C"
