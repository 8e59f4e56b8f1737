// wztool: lists, wraps, generates, converts and unpacks streams of the three formats.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"

namespace wz::tool {
namespace {

const char* const kHelp =
    "usage: wztool COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  probe FILE [--json] [--chunk N]   list the records the parser finds in a stream\n"
    "  probe FILE --stats [--json]       counts, bit rate, gaps, damage, the timeline's span\n"
    "  mux --format F --video ES ... OUT wrap an H.264 or MPEG-4 elementary stream (and audio)\n"
    "  sample OUT [--format F] ...       write the built-in sample stream\n"
    "  convert IN OUT.mkv|OUT.mp4 [--from T] [--to T]  copy into Matroska or MP4 (libavformat)\n"
    "  extract FILE [--video ES] [--audio WAV] [--from T] [--to T]  elementary video, WAV sound\n"
    "  snapshot FILE --at T|--date D|--frame N OUT.png|.jpg  the picture shown at a moment\n"
    "  snapshot FILE --every S DIR       a picture every S seconds\n"
    "  index FILE [--json]               the key frames: offset, time, date, size\n"
    "  play FILE                         a window (SDL2) playing the stream, with seeking\n"
    "\n"
    "FILE '-' reads standard input (probe, convert, extract, play; no seeking then).\n"
    "Formats: std (\"WZAV\" frames), avs (\"AVE0\" frames), new (00 00 01 Fx start codes).\n"
    "'wztool COMMAND --help' describes a command.\n";

const char* HelpOf(const char* name) {
    if (std::strcmp(name, "probe") == 0) return kProbeHelp;
    if (std::strcmp(name, "mux") == 0) return kMuxHelp;
    if (std::strcmp(name, "sample") == 0) return kSampleHelp;
    if (std::strcmp(name, "convert") == 0) return kConvertHelp;
    if (std::strcmp(name, "extract") == 0) return kExtractHelp;
    if (std::strcmp(name, "snapshot") == 0) return kSnapshotHelp;
    if (std::strcmp(name, "play") == 0) return kPlayHelp;
    if (std::strcmp(name, "index") == 0) return kIndexHelp;
    return kHelp;
}

}  // namespace

int UsageError(const char* name, const std::string& message) {
    std::fprintf(stderr, "wztool %s: %s\n(see 'wztool %s --help')\n", name, message.c_str(), name);
    return kExitUsage;
}

int Failure(const char* name, const std::string& message) {
    std::fprintf(stderr, "wztool %s: %s\n", name, message.c_str());
    return kExitFailure;
}

}  // namespace wz::tool

int main(int argc, char** argv) {
    using namespace wz::tool;
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(argc > 2 ? HelpOf(argv[2]) : kHelp, stdout);
        return kExitOk;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "probe") return RunProbe(args);
        if (command == "mux") return RunMux(args);
        if (command == "sample") return RunSample(args);
        if (command == "convert") return RunConvert(args);
        if (command == "extract") return RunExtract(args);
        if (command == "snapshot") return RunSnapshot(args);
        if (command == "play") return RunPlay(args);
        if (command == "index") return RunIndex(args);
    } catch (const std::exception& e) {  // out of memory and the like
        std::fprintf(stderr, "wztool %s: %s\n", command.c_str(), e.what());
        return kExitFailure;
    }
    std::fprintf(stderr, "wztool: unknown command '%s'\n\n%s", command.c_str(), kHelp);
    return kExitUsage;
}
