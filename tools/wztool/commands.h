// The subcommands of wztool, as entries of the command table in main.cpp. Each runs on the
// words after its name and returns the process exit status (kExitOk, kExitFailure,
// kExitUsage).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace wz::tool {

struct Command {
    const char* name;
    const char* synopsis;  // its lines in the tool's list of commands
    const char* help;      // for --help, -h and 'wztool help NAME'
    int (*run)(const Command& self, const std::vector<std::string>& words);
};

// The one path from a command's words to its run: Options declares its fields on a
// CommandLine (Options::Declare), the words are parsed, and kRun sees the filled Options
// only when they were good.
template <typename Options, int (*kRun)(const Options&)>
int ParseAndRun(const Command& self, const std::vector<std::string>& words) {
    Options options;
    CommandLine line(self.name, self.help);
    options.Declare(line);
    if (const std::optional<int> status = line.Parse(words)) return *status;
    return kRun(options);
}

extern const Command kProbeCommand;
extern const Command kMuxCommand;
extern const Command kSampleCommand;
extern const Command kConvertCommand;
extern const Command kExtractCommand;
extern const Command kSnapshotCommand;
extern const Command kIndexCommand;
extern const Command kPlayCommand;

}  // namespace wz::tool
