// The command line of one command, parsed by CLI11.
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <CLI/CLI.hpp>

namespace wz::tool {

namespace {
// CLI11 leaves the end-of-options mark among the words it did not take.
constexpr const char* kEndOfOptions = "--";
}  // namespace

int FailUsage(const char* name, const std::string& message) {
    std::fprintf(stderr, "wztool %s: %s\n(see 'wztool %s --help')\n", name, message.c_str(), name);
    return kExitUsage;
}

int Fail(const char* name, const std::string& message) {
    std::fprintf(stderr, "wztool %s: %s\n", name, message.c_str());
    return kExitFailure;
}

CommandLine::CommandLine(std::string name, const char* help)
    : name_(std::move(name)), help_(help), app_(std::make_unique<CLI::App>("", name_)) {
    app_->set_help_flag();  // the command's own help text, below
    app_->allow_extras();   // unknown options are reported in the tool's words
    app_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_->add_flag("-h,--help", help_asked_);
}

CommandLine::~CommandLine() = default;

void CommandLine::Words(std::vector<std::string>* words) {
    app_->add_option("words", *words);
}

void CommandLine::Flag(const std::string& name, bool* given) {
    app_->add_flag(name, *given);
}

void CommandLine::Value(const std::string& name, std::optional<std::string>* value) {
    app_->add_option_function<std::string>(name, [value](const std::string& v) { *value = v; });
}

std::optional<int> CommandLine::Parse(const std::vector<std::string>& words) {
    try {
        app_->parse(std::vector<std::string>(words.rbegin(), words.rend()));
    } catch (const CLI::ArgumentMismatch& e) {
        // An option's value is taken whatever it looks like, so only the last word can lack it.
        if (words.empty()) return FailUsage(name_.c_str(), e.what());
        return FailUsage(name_.c_str(), "option " + words.back() + " needs a value");
    } catch (const CLI::ParseError& e) {
        return FailUsage(name_.c_str(), e.what());
    }
    for (const std::string& extra : app_->remaining())
        if (extra != kEndOfOptions) return FailUsage(name_.c_str(), "unknown option " + extra);
    if (help_asked_) {
        std::fputs(help_, stdout);
        return kExitOk;
    }
    return std::nullopt;
}

}  // namespace wz::tool
