// wztool snapshot: pictures of a stream through the playback API, found with the key-frame
// index, as PNG or JPEG.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "number_argument.h"
#include "picture_at.h"
#include "png_writer.h"
#include "stream_index.h"
#include "stream_reader.h"
#include "time_argument.h"

namespace wz::tool {

namespace {

// Turns a moment into a picture file. Run checks the arguments, opens the file and builds the
// key-frame index; the moment then becomes a slot (a key frame's group in the index) and n (a
// picture within that group), which DecodePictureAt decodes and WritePicture stores. With --every,
// WriteSeries repeats those steps at a fixed interval. Times are in microseconds on the index's
// timeline, while the command line and the printed texts work in milliseconds.
const char* const kHelp =
    "usage: wztool snapshot FILE (--at TIME | --date DATE | --frame N) OUT.png|OUT.jpg\n"
    "       wztool snapshot FILE --every SECONDS DIR [--jpg | --png]\n"
    "\n"
    "Writes the picture shown at a moment of FILE, decoded through a playback instance of the\n"
    "library. The key-frame index of FILE finds the key frame at or before that moment, and\n"
    "only its group is decoded.\n"
    "  --at TIME    the picture on screen at presentation time TIME: the latest picture at\n"
    "               or before it. TIME counts from the first picture: seconds (12, 12.5),\n"
    "               M:SS (1:30) or H:MM:SS.fff (01:02:03.5). Times follow the library's\n"
    "               timeline: pictures in display order at the frame rate, a recording pause\n"
    "               (a key frame dated 2 s or more ahead) a jump in time.\n"
    "  --date DATE  the picture on screen at the stream's own date DATE,\n"
    "               2021-06-15T12:30:00[.fff]\n"
    "  --frame N    picture N in display order, counting from 0\n"
    "  --every S DIR  a series: the picture at 0, S, 2S, ... seconds (S may have decimals) up\n"
    "               to the end, written to DIR (made when missing) as snapshot-HH-MM-SS.fff.jpg\n"
    "               (--png: .png)\n"
    "The format follows OUT's extension: .png (RGB) or .jpg/.jpeg (libavcodec's mjpeg encoder);\n"
    "any other name is refused. Prints the picture's number, time and date.\n"
    "\n"
    "Exit status: 0 written, 1 unreadable input, no recognisable stream or key frame, a moment\n"
    "outside the stream's pictures or a write failure, 2 bad arguments (also standard input:\n"
    "a snapshot seeks in FILE).\n";

constexpr const char* kName = "snapshot";
constexpr int64_t kMicrosPerMs = 1000;

// Cuts to whole milliseconds, so 1999999 us prints as 1999 ms. The cast to unsigned needs a time
// that is not negative.
std::string TimeText(int64_t time_us) {
    return FormatTimeMs(static_cast<uint64_t>(time_us / kMicrosPerMs));
}

// p.n counts only within its own group, so the sizes of all earlier groups are added. With 25
// pictures per group, slot 2 and n 3 give 25 + 25 + 3 = 53, the number that --frame would take for
// the same picture.
uint64_t DisplayNumber(const DecodedPicture& p, const StreamIndex& index) {
    uint64_t number = p.n;  // display number in the whole stream
    for (uint32_t s = 0; s < p.slot; ++s) number += index.Get(s).group_pictures;
    return number;
}

// asked_us is the time of the picture that was looked up. It is printed only when a neighbour had
// to stand in for it; the number, time and date before it belong to the picture really written.
void ReportPicture(const std::string& out, const DecodedPicture& p, const StreamIndex& index,
                   int64_t asked_us) {
    std::printf("%s: %ux%u, picture %" PRIu64 " at %s, date %s", out.c_str(), p.width,
                p.height, DisplayNumber(p, index), TimeText(p.time_us).c_str(),
                FormatDateMs(p.date_us / kMicrosPerMs).c_str());
    if (p.nearest)
        std::printf(" (the nearest decodable picture: the one at %s is damaged)",
                    TimeText(asked_us).c_str());
    std::printf("\n");
}

// Walks the timeline from the first picture in steps and writes one file per point. A point that
// cannot be located or decoded is skipped, while a file that cannot be written ends the series,
// leaving the earlier files in place.
int WriteSeries(InputFile& file, const StreamIndex& index, const std::string& every,
                const std::string& dir, bool png) {
    const auto step_ms = ParseTimeMs(every);
    // A zero step would never advance the loop below. Testing it here also means a bad argument
    // creates no directory.
    if (!step_ms || *step_ms == 0)
        return FailUsage(kName, "--every takes a positive number of seconds (10, 0.5)");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail(kName, "cannot create " + dir + ": " + ec.message());
    const int64_t end = index.Duration();
    const int64_t first = index.Get(0).time_us;
    std::string error;
    uint64_t written = 0;
    // The end is exclusive. With pictures from 0 to 4 s and a step of 1.5, the points are 0, 1.5
    // and 3 s.
    for (int64_t t = first; t < end; t += static_cast<int64_t>(*step_ms) * kMicrosPerMs) {
        uint32_t slot = 0, n = 0;
        if (!LocatePictureAt(index, t, &slot, &n)) continue;
        DecodedPicture p;
        if (!DecodePictureAt(file, index, slot, n, &p, &error)) {
            // A group damage left nothing of: the series goes on with the next point.
            std::fprintf(stderr, "wztool %s: nothing at %s: %s\n", kName, TimeText(t).c_str(),
                         error.c_str());
            continue;
        }
        // The name comes from the requested time, not from the picture's own. Points are at least
        // 1 ms apart, so each gets its own file even when two of them show the same picture.
        std::string stamp = FormatTimeMs(static_cast<uint64_t>(t / kMicrosPerMs));
        // Windows does not allow colons in file names.
        for (char& c : stamp)
            if (c == ':') c = '-';
        const std::string out =
            (std::filesystem::path(dir) / ("snapshot-" + stamp + (png ? ".png" : ".jpg"))).string();
        if (!WritePicture(out, p.i420.data(), p.width, p.height, &error)) return Fail(kName, error);
        ReportPicture(out, p, index, index.PictureTime(slot, n));
        ++written;
    }
    // Gaps in the series still count as success; only a series without a single picture fails.
    if (written == 0) return Fail(kName, "no picture in " + file.name());
    return kExitOk;
}

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> at, date, frame, every;
    // Only png is passed on, so it wins when both flags are given. Both matter to --every alone,
    // as a single picture takes its format from the name of OUT.
    bool png = false, jpg = false;
    void Declare(CommandLine& line) {
        line.Words(&files);
        line.Value("--at", &at);
        line.Value("--date", &date);
        line.Value("--frame", &frame);
        line.Value("--every", &every);
        line.Flag("--png", &png);
        line.Flag("--jpg", &jpg);  // the default, accepted for symmetry
    }
};

int Run(const Options& o) {
    std::string error;
    // Adding the flags up catches both no mode and several modes with one test. Later code relies
    // on exactly one being set.
    const int modes = int{o.at.has_value()} + int{o.date.has_value()} + int{o.frame.has_value()} +
                      int{o.every.has_value()};
    if (modes != 1) return FailUsage(kName, "give one of --at, --date, --frame and --every");
    if (o.files.size() != 2)
        return FailUsage(kName,
                         o.every ? "expects FILE and DIR" : "expects FILE and OUT.png or OUT.jpg");
    const std::string& in_path = o.files[0];
    const std::string& out_path = o.files[1];
    if (in_path == "-")
        return FailUsage(kName, "standard input cannot seek: give a FILE to take pictures of");
    // With --every the second word is a directory, so its extension says nothing.
    if (!o.every && !PictureFormatOf(out_path))
        return FailUsage(kName, "cannot tell the picture format of " + out_path +
                                    ": name it .png, .jpg or .jpeg");
    // At most one of these three gets filled. They are parsed before the file is opened, so a
    // malformed value is reported as a usage error even if FILE does not exist.
    std::optional<uint64_t> at_ms, frame;
    std::optional<int64_t> date_ms;
    if (const auto& at = o.at) {
        at_ms = ParseTimeMs(*at);
        if (!at_ms) return FailUsage(kName, "--at takes seconds (12.5), M:SS or H:MM:SS.fff");
    } else if (const auto& date = o.date) {
        date_ms = ParseDateMs(*date);
        if (!date_ms) return FailUsage(kName, "--date takes YYYY-MM-DDTHH:MM:SS[.fff]");
    } else if (const auto& n = o.frame) {
        const auto number = ParseNumber(*n, 0, 1'000'000'000);
        if (!number) return FailUsage(kName, "--frame takes a picture number from 0");
        frame = static_cast<uint64_t>(*number);
    }

    InputFile file;
    if (!file.Open(in_path, &error)) return Fail(kName, error);
    // Whether the input can seek is known only once it is open, yet it is still reported as a bad
    // argument.
    if (!file.seekable())
        return FailUsage(kName, in_path + " cannot seek: give a regular FILE to take pictures of");
    StreamIndex index;
    if (!index.Build(file, nullptr, &error)) return Fail(kName, error);
    if (const auto& every = o.every) return WriteSeries(file, index, *every, out_path, o.png);

    uint32_t slot = 0, n = 0;
    // The last picture's time: the pictures run up to it (the span goes one period on).
    const std::string first = TimeText(index.Get(0).time_us);
    const std::string last = TimeText(index.LastPictureTime());
    if (frame) {
        // Numbers start at 0, so --frame 100 on a stream of 100 pictures fails with "fewer than
        // 101 pictures".
        if (!LocatePictureNumber(index, *frame, &slot, &n))
            return Fail(kName,
                        in_path + " has fewer than " + std::to_string(*frame + 1) + " pictures");
    } else {
        // is_date selects which of the two values counts; the other is just a filler 0.
        TimeArgument a;
        a.is_date = date_ms.has_value();
        a.time_ms = at_ms.value_or(0);
        a.date_ms = date_ms.value_or(0);
        const auto t = index.TimeOf(a);
        // Both steps can fail: the argument may have no place on the timeline, or no picture may
        // be found there. The dereference in the message holds because, without --frame and
        // --every, either --date or --at was given.
        if (!t || !LocatePictureAt(index, *t, &slot, &n))
            return Fail(kName, "no picture at " + *(date_ms ? o.date : o.at) + " in " + in_path +
                                   " (its pictures run from " + first + " to " + last + ")");
    }
    DecodedPicture p;
    if (!DecodePictureAt(file, index, slot, n, &p, &error)) return Fail(kName, error);
    if (!WritePicture(out_path, p.i420.data(), p.width, p.height, &error))
        return Fail(kName, error);
    // The time passed is that of the picture asked for; p.time_us may differ when a neighbour was
    // decoded instead.
    ReportPicture(out_path, p, index, index.PictureTime(slot, n));
    return kExitOk;
}

}  // namespace

const Command kSnapshotCommand{
    "snapshot",
    "  snapshot FILE --at T|--date D|--frame N OUT.png|.jpg\n"
    "      the picture shown at a moment\n"
    "  snapshot FILE --every S DIR\n"
    "      a picture every S seconds\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
