// The numbers and picture sizes the user gives on the command line (--chunk, --fps,
// --seconds, --frame, --size).
#pragma once

#include <optional>
#include <string>

namespace wz::tool {

// Whole-string decimal number in [min, max], or nullopt.
std::optional<long> ParseNumber(const std::string& text, long min, long max);
// "WxH" with both parts in [min, max], or false.
bool ParseSize(const std::string& text, long min, long max, int* width, int* height);

}  // namespace wz::tool
