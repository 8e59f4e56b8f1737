// wztool index: the key frames of a stream file as the library's index finds them.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "progress.h"
#include "record_summary.h"
#include "stream_index.h"
#include "stream_reader.h"
#include "time_argument.h"

namespace wz::tool {

namespace {

// Lists the key frames of a seekable file as a table or as one JSON object per line. Run opens the
// file, has StreamIndex read it while the progress bar follows, and then prints from the finished
// index, so nothing reaches stdout if the build fails. The small formatters turn codes and special
// group values into words. Times are held in microseconds and cut to milliseconds for the text.
const char* const kHelp =
    "usage: wztool index FILE [--json] [--progress | -q]\n"
    "\n"
    "Builds the library's key-frame index of FILE and prints one line per key frame: its\n"
    "number, byte offset in FILE, presentation time (from the first picture, on the library's\n"
    "timeline), date (the stream's own clock), picture size, codec, frame rate and the\n"
    "pictures of its group; then the count, the first and last picture's date and the\n"
    "duration. These are the key frames snapshot, play, convert and extract seek to.\n"
    "\n"
    "  --json      one JSON object per key frame, then one with \"summary\": true\n"
    "  --progress  the progress bar also when stderr is no terminal (-q: none)\n"
    "\n"
    "Exit status: 0 printed, 1 unreadable input or no video key frame, 2 bad arguments.\n";

constexpr int64_t kMicrosPerMs = 1000;

// A codec without a name here is shown by its number, so the column is never blank.
std::string DescribeCodec(uint8_t encoding) {
    if (encoding == WZ_VIDEO_H264) return "H.264";
    if (encoding == WZ_VIDEO_MPEG4) return "MPEG-4";
    return "encoding " + std::to_string(encoding);
}

// Two values of the count are markers and are tested before it is printed as a number; a plain 12
// gives "12". The JSON output does not use this and carries the raw value, markers included.
std::string FormatGroup(uint16_t group) {
    if (group == WZIX_GROUP_OPEN) return "open";
    if (group == WZIX_GROUP_LONG) return "65535+";
    return std::to_string(group);
}

struct Options {
    std::vector<std::string> files;
    bool json = false;
    VerbosityFlags verbosity;
    void Declare(CommandLine& line) {
        line.Words(&files);
        line.Flag("--json", &json);
        verbosity.Declare(line);
    }
};

int Run(const Options& o) {
    constexpr const char* kName = "index";
    std::string error;
    if (o.files.size() != 1) return FailUsage(kName, "expects exactly one FILE");
    const bool json = o.json;
    InputFile file;
    if (!file.Open(o.files[0], &error)) return Fail(kName, error);
    // Checked before the index is built, and reported as a usage error instead of a read failure.
    if (!file.seekable())
        return FailUsage(kName, file.name() + " cannot seek: index a regular FILE");
    StreamIndex index;
    ProgressBar progress("index", o.verbosity.level());
    const bool built = index.Build(
        file, [&](uint64_t done, uint64_t total) { progress.Update(done, total); }, &error);
    // Ends the bar before the error or the table is printed, on success and failure alike.
    progress.Finish(built);
    if (!built) return Fail(kName, error);

    // The column widths match those of the row format below; change both together. JSON output has
    // no heading, so that each of its lines is an object.
    if (!json)
        std::printf("%-6s %12s %-13s %-23s %-10s %-7s %4s %6s\n", "key", "offset", "time",
                    "date", "size", "codec", "fps", "group");
    for (uint32_t s = 0; s < index.count(); ++s) {
        const WZIX_KEY_FRAME k = index.Get(s);
        // The division drops the rest: 1234567 us becomes 1234 ms. The JSON keeps the exact
        // microseconds beside the text.
        const std::string time = FormatTimeMs(static_cast<uint64_t>(k.time_us / kMicrosPerMs));
        const std::string date = FormatDateMs(k.date_us / kMicrosPerMs);
        const std::string size = std::to_string(k.width) + "x" + std::to_string(k.height);
        if (json) {
            const Json key = {{"key", s},
                              {"offset", k.offset},
                              {"time_us", k.time_us},
                              {"time", time},
                              {"date_us", k.date_us},
                              {"date", date},
                              {"width", k.width},
                              {"height", k.height},
                              {"encoding", k.encoding},
                              {"codec", DescribeCodec(k.encoding)},
                              {"frame_rate", k.frame_rate},
                              {"group_pictures", k.group_pictures}};
            std::printf("%s\n", JsonLine(key).c_str());
        } else {
            std::printf("%-6u %12" PRIu64 " %-13s %-23s %-10s %-7s %4u %6s\n", s, k.offset,
                        time.c_str(), date.c_str(), size.c_str(), DescribeCodec(k.encoding).c_str(),
                        k.frame_rate, FormatGroup(k.group_pictures).c_str());
        }
    }
    // Without a date the text is "-", in the JSON summary too, so a reader of first_date and
    // last_date must expect it.
    const std::string first = index.FirstDate() ? FormatDateMs(*index.FirstDate() / kMicrosPerMs) : "-";
    const std::string last = index.LastDate() ? FormatDateMs(*index.LastDate() / kMicrosPerMs) : "-";
    const std::string duration = FormatTimeMs(static_cast<uint64_t>(index.Duration() / kMicrosPerMs));
    if (json) {
        // The "summary" member tells this last object apart from the key frame objects, which do
        // not have it.
        const Json summary = {
            {"summary", true},   {"key_frames", index.count()},     {"first_date", first},
            {"last_date", last}, {"duration_us", index.Duration()}, {"duration", duration}};
        std::printf("%s\n", JsonLine(summary).c_str());
    } else {
        std::printf("key frames: %u\nfirst date: %s\nlast date:  %s\nduration:   %s\n",
                    index.count(), first.c_str(), last.c_str(), duration.c_str());
    }
    return kExitOk;
}

}  // namespace

// Ties the command's name and help texts to Options, which declares the arguments, and to Run,
// which receives them.
const Command kIndexCommand{
    "index", "  index FILE [--json]\n"
             "      the key frames: offset, time, date, size\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
