// libav's error codes as the tool's messages.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace wz::tool {

// "what: libav's text for code".
inline std::string DescribeAvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace wz::tool
