// How a long-running command reports how far it is: a progress bar on stderr when stderr is
// a terminal (or when asked for), the final summary on stdout, or nothing at all (-q).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "command_line.h"

namespace wz::tool {

enum class Verbosity {
    kQuiet,    // -q: neither bar nor summary
    kNormal,   // the bar only on a terminal, the summary always
    kProgress  // --progress: the bar also when stderr is no terminal
};

// -q and --progress of a command's arguments (-q wins).
struct VerbosityFlags {
    bool quiet = false, progress = false;
    void Declare(CommandLine& line) {
        line.Flag("-q", &quiet);
        line.Flag("--progress", &progress);
    }
    Verbosity level() const {
        if (quiet) return Verbosity::kQuiet;
        return progress ? Verbosity::kProgress : Verbosity::kNormal;
    }
};

class ProgressBar {
  public:
    ProgressBar(std::string label, Verbosity verbosity);
    ~ProgressBar() { Finish(false); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // done of total (0: unknown, a stream) units of work, and the stream time covered so
    // far (milliseconds; negative when unknown) for the speed as a multiple of real time.
    // Redrawn at most ten times a second.
    void Update(uint64_t done, uint64_t total, int64_t media_ms = -1);
    // Ends the bar's line, drawn once more in its final state; completed: the work is all
    // done, so the bar shows 100 % even when the last report came before the end.
    void Finish(bool completed);

    bool summary_wanted() const { return verbosity_ != Verbosity::kQuiet; }
    // Wall-clock seconds since the bar was made.
    double ElapsedSeconds() const;

    // The bar's text without the carriage return, for the tests.
    static std::string Line(const std::string& label, uint64_t done, uint64_t total,
                            double elapsed_seconds, int64_t media_ms);

  private:
    void Draw();

    std::string label_;
    Verbosity verbosity_;
    bool enabled_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_draw_;
    uint64_t done_ = 0, total_ = 0;
    int64_t media_ms_ = -1;
};

}  // namespace wz::tool
