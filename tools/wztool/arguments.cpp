// Argument parsing shared by the subcommands.
#include "arguments.h"

#include <cerrno>
#include <cstdlib>

namespace wz::tool {

// Sorts a subcommand's words into positional words, flags and options with values, which Has and
// Value then look up; the two functions at the end turn such texts into checked numbers. Parsing
// stops at the first bad word, and what was stored before it stays.
bool Arguments::Parse(const std::vector<std::string>& words,
                      const std::set<std::string>& value_options,
                      const std::set<std::string>& flags, std::string* error) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" or "--" counts as positional, while "-5" is looked up as an option.
        if (w.size() < 2 || w[0] != '-' || w == "--") {
            positional_.push_back(w);
            continue;
        }
        if (flags.count(w)) {
            flags_.insert(w);
        } else if (value_options.count(w)) {
            if (i + 1 >= words.size()) {
                *error = "option " + w + " needs a value";
                return false;
            }
            // Takes the next word even if it starts with a dash; a repeated option keeps its last
            // value.
            values_[w] = words[++i];
        } else {
            *error = "unknown option " + w;
            return false;
        }
    }
    return true;
}

std::optional<std::string> Arguments::Value(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<long> ParseNumber(const std::string& text, long min, long max) {
    // 18 digits fit a 64-bit long.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < min || value > max) return std::nullopt;
    return value;
}

bool ParseSize(const std::string& text, long min, long max, int* width, int* height) {
    const size_t x = text.find('x');
    // Splitting at the first x makes "1x2x3" fail, since "2x3" is no number.
    if (x == std::string::npos) return false;
    const auto w = ParseNumber(text.substr(0, x), min, max);
    const auto h = ParseNumber(text.substr(x + 1), min, max);
    if (!w || !h) return false;
    *width = static_cast<int>(*w);
    *height = static_cast<int>(*h);
    return true;
}

}  // namespace wz::tool
