// The progress bar of convert, extract, probe --stats, index, sample and mux.
#include "progress.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
// Draws a one-line progress bar on stderr and redraws it in place. The constructor settles from
// the verbosity and the terminal test whether the bar is shown at all. Update stores the newest
// figures and draws them only if the last drawing is old enough; Finish draws the final state and
// ends the line. The text itself comes from Line, which works on its arguments alone.
#define WZ_STDERR_IS_TERMINAL() (_isatty(2) != 0)
#else
#include <unistd.h>
#define WZ_STDERR_IS_TERMINAL() (::isatty(STDERR_FILENO) == 1)
#endif

namespace wz::tool {
namespace {
constexpr int kBarCells = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

ProgressBar::ProgressBar(std::string label, Verbosity verbosity)
    : label_(std::move(label)), verbosity_(verbosity), start_(std::chrono::steady_clock::now()) {
    // --progress skips the terminal test, and kQuiet meets neither condition.
    enabled_ = verbosity == Verbosity::kProgress ||
               (verbosity == Verbosity::kNormal && WZ_STDERR_IS_TERMINAL());
}

double ProgressBar::ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string ProgressBar::Line(const std::string& label, uint64_t done, uint64_t total,
                              double elapsed_seconds, int64_t media_ms) {
    char text[160];
    std::string line = label + ": ";
    if (total > 0) {
        // Keeps filled within 0 to kBarCells; a done beyond total would make the count of dots
        // negative, and its cast to size_t enormous.
        const uint64_t clamped = std::min(done, total);
        // Both divisions round down: 50 of 200 gives 25 % and 7 of 30 cells.
        const int percent = static_cast<int>(clamped * 100 / total);
        const int filled = static_cast<int>(clamped * kBarCells / total);
        std::snprintf(text, sizeof text, "%3d%% [%s%s] ", percent,
                      std::string(static_cast<size_t>(filled), '#').c_str(),
                      std::string(static_cast<size_t>(kBarCells - filled), '.').c_str());
        line += text;
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB ", static_cast<double>(done) / (1 << 20));
        line += text;
    }
    const auto seconds = static_cast<uint64_t>(elapsed_seconds);
    // Hours are not wrapped into days: 3725 seconds read 01:02:05.
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu elapsed",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    line += text;
    if (media_ms >= 0 && elapsed_seconds > 0.0) {
        std::snprintf(text, sizeof text, ", %.1fx real time",
                      static_cast<double>(media_ms) / 1000.0 / elapsed_seconds);
        line += text;
    }
    return line;
}

void ProgressBar::Draw() {
    const std::string line = Line(label_, done_, total_, ElapsedSeconds(), media_ms_);
    // Padded so that a shorter line wipes out the end of a longer one.
    std::fprintf(stderr, "\r%-78s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::Update(uint64_t done, uint64_t total, int64_t media_ms) {
    done_ = done;
    total_ = total;
    // A report without a stream time keeps the last known one, so the speed does not vanish from
    // the line.
    if (media_ms >= 0) media_ms_ = media_ms;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first report is drawn at once, whatever the interval.
    if (shown_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    Draw();
}

void ProgressBar::Finish(bool completed) {
    if (!enabled_) return;
    if (completed && total_ > 0) done_ = total_;
    if (done_ > 0 || shown_) {
        Draw();
        std::fputc('\n', stderr);
    }
    // Makes a second call do nothing, such as the destructor's after an explicit Finish.
    enabled_ = false;
}

}  // namespace wz::tool
