// wztool: lists, wraps, generates, converts and unpacks streams of the three formats.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "file_io.h"

namespace wz::tool {
namespace {

// In the order of the tool's list of commands.
const Command* const kCommands[] = {&kProbeCommand,   &kMuxCommand,     &kSampleCommand,
                                    &kConvertCommand, &kExtractCommand, &kSnapshotCommand,
                                    &kIndexCommand,   &kPlayCommand};

// The match is exact and case-sensitive. A null result is left to the caller: main falls back to
// the general help in one place and reports an unknown command in the other.
const Command* FindCommand(const std::string& name) {
    for (const Command* command : kCommands)
        if (name == command->name) return command;
    return nullptr;
}

std::string ComposeToolHelp() {
    std::string help =
        "usage: wztool COMMAND [ARGS]\n"
        "\n"
        "Commands:\n";
    for (const Command* command : kCommands) help += command->synopsis;
    return help +
           "\n"
           "FILE '-' reads standard input (probe, convert, extract, play; no seeking then).\n"
           "Formats: std (\"WZAV\" frames), avs (\"AVE0\" frames), new (00 00 01 Fx start codes).\n"
           "'wztool COMMAND --help' describes a command; 'wztool --version' prints the version.\n";
}

}  // namespace
}  // namespace wz::tool

int main(int argc, char** argv) {
    using namespace wz::tool;
    if (argc < 2) {
        std::fputs(ComposeToolHelp().c_str(), stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--version" || name == "-V") {
        std::fputs("wztool (wzdecode) " WZ_PROJECT_VERSION "\n", stdout);
        return kExitOk;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        const Command* command = argc > 2 ? FindCommand(argv[2]) : nullptr;
        std::fputs(command ? command->help : ComposeToolHelp().c_str(), stdout);
        return kExitOk;
    }
    const Command* command = FindCommand(name);
    if (!command) {
        std::fprintf(stderr, "wztool: unknown command '%s'\n\n%s", name.c_str(),
                     ComposeToolHelp().c_str());
        return kExitUsage;
    }
    int status;
    try {
        status = command->run(*command, std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {  // out of memory and the like
        std::fprintf(stderr, "wztool %s: %s\n", name.c_str(), e.what());
        return kExitFailure;
    }
    // A listing or summary that did not reach standard output (a full disk, a closed pipe's
    // reader) is a failed command, not a success.
    std::string error;
    if (!CloseStandardOutput(&error) && status == kExitOk) return Fail(name.c_str(), error);
    return status;
}
