// Parsing the numbers and sizes of the command line.
#include "number_argument.h"

#include <cerrno>
#include <cstdlib>

namespace wz::tool {

// Turns command-line text into range-checked numbers, with ParseSize splitting at the first 'x'
// and using ParseNumber for both halves. Signs, spaces and empty text fail.
std::optional<long> ParseNumber(const std::string& text, long min, long max) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < min || value > max) return std::nullopt;
    return value;
}

bool ParseSize(const std::string& text, long min, long max, int* width, int* height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const auto w = ParseNumber(text.substr(0, x), min, max);
    // A second 'x' lands in this half and fails the digit check, as in "640x480x2".
    const auto h = ParseNumber(text.substr(x + 1), min, max);
    // Both outputs stay untouched on failure.
    if (!w || !h) return false;
    *width = static_cast<int>(*w);
    *height = static_cast<int>(*h);
    return true;
}

}  // namespace wz::tool
