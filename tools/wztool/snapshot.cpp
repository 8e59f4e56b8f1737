// wztool snapshot: one picture of a stream through the playback API, as PNG.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <wzdecode/wzdec.h>

#include "arguments.h"
#include "commands.h"
#include "playback_session.h"
#include "png_writer.h"
#include "stream_reader.h"

namespace wz::tool {

const char* const kSnapshotHelp =
    "usage: wztool snapshot FILE (--at TIME | --frame N) OUT.png\n"
    "\n"
    "Plays FILE through a playback instance of the library and writes one picture as PNG:\n"
    "  --at TIME  the first picture at or after play time TIME, given as seconds (12, 12.5)\n"
    "             or [HH:]MM:SS[.fff]; play time counts from the first key frame's date and\n"
    "             advances by the frame rate. The instance is given TIME as its seek target\n"
    "             (pictures before it are decoded but not shown), then the snapshot command\n"
    "             takes the picture shown.\n"
    "  --frame N  the N-th picture the instance delivers, counting from 0\n"
    "\n"
    "The stream is written to the instance one frame at a time in direct delivery, so the\n"
    "snapshot comes as soon as the picture has been decoded.\n"
    "\n"
    "Exit status: 0 written, 1 unreadable input, no recognisable stream, a TIME or N beyond\n"
    "the stream's pictures or a write failure, 2 bad arguments.\n";

namespace {

constexpr const char* kName = "snapshot";

// Milliseconds of "12", "12.5", "1:02", "01:02:03.250"; nullopt for anything else.
std::optional<uint64_t> ParseTime(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(
            text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    uint64_t ms = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string whole = parts[i], fraction;
        const bool last = i + 1 == parts.size();
        if (last) {
            const size_t dot = whole.find('.');
            if (dot != std::string::npos) {
                fraction = whole.substr(dot + 1);
                whole = whole.substr(0, dot);
                if (fraction.empty() || fraction.size() > 3) return std::nullopt;
            }
        }
        const auto value = ParseNumber(whole, 0, i == 0 ? 100'000'000 : 59);
        if (!value) return std::nullopt;
        ms = ms * (i == 0 ? 1 : 60) + static_cast<uint64_t>(*value);
        if (last) {
            ms *= 1000;
            if (!fraction.empty()) {
                const auto f = ParseNumber(fraction, 0, 999);
                if (!f) return std::nullopt;
                uint64_t scaled = static_cast<uint64_t>(*f);
                for (size_t d = fraction.size(); d < 3; ++d) scaled *= 10;
                ms += scaled;
            }
        }
    }
    return ms;
}

}  // namespace

int RunSnapshot(const std::vector<std::string>& words) {
    Arguments args;
    std::string error;
    if (!args.Parse(words, {"--at", "--frame"}, {"--help", "-h"}, &error))
        return UsageError(kName, error);
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kSnapshotHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 2) return UsageError(kName, "expects FILE and OUT.png");
    if (args.Has("--at") == args.Has("--frame"))
        return UsageError(kName, "give one of --at TIME and --frame N");
    uint64_t seek_ms = 0;
    uint64_t wanted_pictures = 1;  // deliveries until the picture to take
    if (const auto at = args.Value("--at")) {
        const auto ms = ParseTime(*at);
        if (!ms || *ms > UINT32_MAX)
            return UsageError(kName, "--at takes seconds (12.5) or [HH:]MM:SS[.fff]");
        seek_ms = *ms;
    } else {
        const auto n = ParseNumber(*args.Value("--frame"), 0, 100'000'000);
        if (!n) return UsageError(kName, "--frame takes a picture number from 0");
        wanted_pictures = static_cast<uint64_t>(*n) + 1;
    }
    const std::string& in_path = args.positional()[0];
    const std::string& out_path = args.positional()[1];

    InputFile file;
    if (!file.Open(in_path, &error)) return Failure(kName, error);
    // Where the frames start, to hand the instance one frame per write.
    std::vector<uint64_t> cuts;
    const bool recognised = VisitRecords(file, [&](const RecordVisit& v) {
        if (v.offset_exact && (cuts.empty() || v.offset > cuts.back())) cuts.push_back(v.offset);
        return true;
    });
    if (!recognised) return Failure(kName, "no recognisable stream format in " + in_path);
    if (!cuts.empty()) cuts.front() = 0;  // bytes before the first frame go with it
    cuts.push_back(file.size());

    std::atomic<uint64_t> pictures{0};
    PlaybackSession::Callbacks callbacks;
    callbacks.picture = [&](const uint8_t*, uint32_t, uint32_t) { pictures.fetch_add(1); };
    PlaybackSession session;
    PlaybackSession::Options options;
    options.direct_delivery = true;
    options.sound = false;
    if (!session.Open(options, &callbacks, &error)) return Failure(kName, error);
    if (seek_ms > 0) {
        uint32_t target = static_cast<uint32_t>(seek_ms);
        dec_ctrl(session.port(), DEC_CTRL_SET_SEEK_TARGET, &target);
    }
    dec_start(session.port());
    for (size_t i = 0; i + 1 < cuts.size() && pictures.load() < wanted_pictures; ++i)
        dec_write(session.port(), file.data() + cuts[i],
                  static_cast<uint32_t>(cuts[i + 1] - cuts[i]));
    if (pictures.load() < wanted_pictures) {
        return Failure(
            kName, args.Has("--at")
                       ? "no picture at or after " + *args.Value("--at") + " in " + in_path
                       : in_path + " has only " + std::to_string(pictures.load()) + " pictures");
    }
    std::vector<uint8_t> record(DEC_SNAPSHOT_MAX_BYTES);
    if (dec_ctrl(session.port(), DEC_CTRL_SNAPSHOT_SHOWN, record.data()) != 1)
        return Failure(kName, "the playback library gave no snapshot");
    uint32_t width = 0, height = 0;
    std::memcpy(&width, record.data(), 4);
    std::memcpy(&height, record.data() + 4, 4);
    const int play_ms = dec_ctrl(session.port(), DEC_CTRL_GET_PLAY_TIME_MS, nullptr);
    session.Close();
    if (uint64_t{width} * height * 3 / 2 + 8 > record.size() ||
        !WritePng(out_path, record.data() + 8, width, height, &error))
        return Failure(kName, error.empty() ? "snapshot of an impossible size" : error);
    if (args.Has("--at")) {
        // Pictures before the seek target are decoded but never delivered: no index to give.
        std::printf("%s: %ux%u, the first picture at or after the target, at play time %d ms\n",
                    out_path.c_str(), width, height, play_ms);
    } else {
        std::printf("%s: %ux%u, picture %" PRIu64 " at play time %d ms\n", out_path.c_str(), width,
                    height, pictures.load() - 1, play_ms);
    }
    return kExitOk;
}

}  // namespace wz::tool
