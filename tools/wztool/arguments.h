// Command-line arguments of one subcommand: positional words, "--name value" options and
// "--name" flags, checked against what the subcommand accepts.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wz::tool {

class Arguments {
  public:
    // false with a message for an unknown option or an option without its value.
    bool Parse(const std::vector<std::string>& words, const std::set<std::string>& value_options,
               const std::set<std::string>& flags, std::string* error);

    const std::vector<std::string>& positional() const { return positional_; }
    bool Has(const std::string& name) const {
        return values_.count(name) != 0 || flags_.count(name) != 0;
    }
    std::optional<std::string> Value(const std::string& name) const;

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

// Whole-string decimal number in [min, max], or nullopt.
std::optional<long> ParseNumber(const std::string& text, long min, long max);
// "WxH" with both parts in [min, max], or false.
bool ParseSize(const std::string& text, long min, long max, int* width, int* height);

}  // namespace wz::tool
