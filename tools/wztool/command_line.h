// The commands' one argument-parsing path: a command declares its words, its "--name VALUE"
// options and its flags once on a CommandLine; Parse reads the words after the command's
// name with CLI11 and prints the help or a usage error the tool's way.
//
// An option's value is the next word whatever it starts with ("--keys -,+", "--seconds -3"),
// or follows '=' ("--chunk=4096"); a repeated option keeps its last value; "--" ends the
// options, every word after it is a word.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace wz::tool {

// The tool's exit status: success, failure (input, output), bad usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "wztool NAME: message" and the command's usage hint to stderr; returns kExitUsage.
int FailUsage(const char* name, const std::string& message);
// Prints "wztool NAME: message" to stderr; returns kExitFailure.
int Fail(const char* name, const std::string& message);

class CommandLine {
  public:
    // help: printed to stdout for --help and -h.
    CommandLine(std::string name, const char* help);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The words that are no option, in their order.
    void Words(std::vector<std::string>* words);
    // "--name" or "-n": true when given.
    void Flag(const std::string& name, bool* given);
    // "--name VALUE": the value, when given.
    void Value(const std::string& name, std::optional<std::string>* value);

    // nullopt when the words were good and the command runs; otherwise the exit status after
    // the help (kExitOk) or a usage error (kExitUsage) was printed.
    std::optional<int> Parse(const std::vector<std::string>& words);

  private:
    std::string name_;
    const char* help_;
    std::unique_ptr<CLI::App> app_;
    bool help_asked_ = false;
};

}  // namespace wz::tool
