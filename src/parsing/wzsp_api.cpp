// The exported parser functions: thin wrappers around one front end per handle. Nothing
// thrown inside crosses them.
#include <wzdecode/wzsp.h>

#include "parsing/format_front_end.h"

using wz::parsing::FormatFrontEnd;

namespace {

FormatFrontEnd* FrontEnd(void* handle) {
    return static_cast<FormatFrontEnd*>(handle);
}

}  // namespace

extern "C" {

WZ_API void* WZSP_CALL WZSP_Init(WZSP_Callback /*cb*/, uint32_t /*user*/) {
    try {
        return FormatFrontEnd::Create().release();
    } catch (...) {
        return nullptr;
    }
}

WZ_API int WZSP_CALL WZSP_InputData(void* handle, uint8_t* data, uint32_t length) {
    if (handle == nullptr || data == nullptr || length == 0) return -1;
    try {
        return FrontEnd(handle)->InputData(data, length);
    } catch (...) {
        // Only allocating a record beyond the pool can throw; the half-scanned chunk is
        // given up so that no state points into it.
        FrontEnd(handle)->Reset(1);
        return -1;
    }
}

WZ_API WZ_FRAME_INFO* WZSP_CALL WZSP_GetNextFrame(void* handle) {
    if (handle == nullptr) return nullptr;
    return FrontEnd(handle)->GetNextFrame();
}

WZ_API WZ_FRAME_INFO* WZSP_CALL WZSP_GetNextKeyFrame(void* handle) {
    if (handle == nullptr) return nullptr;
    return FrontEnd(handle)->GetNextKeyFrame();
}

WZ_API void WZSP_CALL WZSP_Reset(void* handle, int level) {
    if (handle == nullptr) return;
    FrontEnd(handle)->Reset(level);
}

WZ_API int WZSP_CALL WZSP_Free(void* handle) {
    if (handle == nullptr) return -1;
    delete FrontEnd(handle);
    return 0;
}

}  // extern "C"
