// wztool sample: writes the built-in sample stream, the synthetic test pattern and a tone.
#include <cstdio>
#include <string>

#include "assembly_summary.h"
#include "commands.h"
#include "file_io.h"
#include "number_argument.h"
#include "progress.h"
#include "samplegen/g711_encode.h"
#include "samplegen/test_pattern.h"
#include "stream_assembly.h"

namespace wz::tool {

namespace {

// Builds a complete stream from the options alone. Run checks the arguments, has samplegen encode
// the pictures, makes a tone of the same length, and passes both as tracks to AssembleStream,
// which interleaves and dates them in one memory buffer. That buffer goes to OUT in a single write
// at the end, so the whole stream is held in memory first. Bad arguments leave through FailUsage
// before any encoding starts.
const char* const kHelp =
    "usage: wztool sample OUT [--format std|avs|new] [--codec h264|mpeg4] [--size WxH]\n"
    "                     [--seconds N] [--progress | -q]\n"
    "\n"
    "Writes a sample stream to OUT: a moving test pattern (colour bars, a moving box, the frame\n"
    "number in binary along the bottom) at 25 fps with a key frame every 25 frames, encoded with\n"
    "libavcodec (H.264 through libx264, MPEG-4 Part 2 through its own encoder), no B frames;\n"
    "a 1 kHz tone as G.711 mu-law at 8000 Hz in 40 ms blocks; and a text record first. Dates\n"
    "start at 2025-06-01 12:00:00 and advance with the stream's time.\n"
    "\n"
    "  --format F   std (default), avs or new\n"
    "  --codec C    h264 (default) or mpeg4\n"
    "  --size WxH   picture size, multiples of 8 from 16 to 2040 (default 352x288)\n"
    "  --seconds N  length, 1 to 3600 (default 4)\n"
    "  --progress   the progress bar also when stderr is no terminal\n"
    "  -q           no progress bar and no summary\n"
    "\n"
    "On a terminal a progress bar on stderr shows the pictures encoded; a summary line follows\n"
    "on stdout: the format, the video frames (key, P and B), the sound blocks, the span and\n"
    "the size. Exit status: 0 written, 1 an encoder or write failure (OUT is then removed),\n"
    "2 bad arguments.\n";

constexpr long kMaxSeconds = 3600;  // an hour's recording, for the seek measurements

// Values stay as text here so that Run can tell an option that was not given (empty, default
// applied) from one that does not parse (usage error).
struct Options {
    std::vector<std::string> outputs;
    std::optional<std::string> format, codec, size, seconds;
    VerbosityFlags verbosity;
    void Declare(CommandLine& line) {
        verbosity.Declare(line);
        line.Words(&outputs);
        line.Value("--format", &format);
        line.Value("--codec", &codec);
        line.Value("--size", &size);
        line.Value("--seconds", &seconds);
    }
};

int Run(const Options& o) {
    constexpr const char* kName = "sample";
    std::string error;
    if (o.outputs.size() != 1) return FailUsage(kName, "expects exactly one OUT file");
    Assembly how;
    how.start = DefaultStartDate();
    if (!ParseFormatName(o.format.value_or("std"), &how.format))
        return FailUsage(kName, "--format must be std, avs or new");
    samplegen::VideoParams params;
    const std::string codec = o.codec.value_or("h264");
    if (codec == "h264")
        params.codec = samplegen::Codec::H264;
    else if (codec == "mpeg4")
        params.codec = samplegen::Codec::Mpeg4;
    else
        return FailUsage(kName, "--codec must be h264 or mpeg4");
    // ParseSize has to come first, because the remainder tests look at the width and height it
    // stores. The upper limit 2040 is 255 * 8, so a size accepted here also passes
    // AssembleStream's FitsEighths, and even the standard format gets Block80Then81.
    if (const auto& size = o.size) {
        if (!ParseSize(*size, 16, 2040, &params.width, &params.height) || params.width % 8 ||
            params.height % 8)
            return FailUsage(kName, "--size takes WxH, multiples of 8 from 16 to 2040");
    }
    long seconds = 4;
    if (const auto& value = o.seconds) {
        const auto n = ParseNumber(*value, 1, kMaxSeconds);
        if (!n) return FailUsage(kName, "--seconds takes a number from 1 to 3600");
        seconds = *n;
    }
    // A group as long as the frame rate gives one key frame per second.
    params.frame_rate = 25;
    params.gop = 25;
    // The default 4 seconds give 100 pictures; the maximum, 3600 * 25 = 90000, fits an int easily.
    params.frames = static_cast<int>(seconds * params.frame_rate);

    ProgressBar progress("sample", o.verbosity.level());
    const auto total = static_cast<uint64_t>(params.frames);
    progress.Update(0, total);
    std::vector<samplegen::EncodedFrame> encoded;
    if (!samplegen::EncodeTestPattern(params, &encoded, &error, [&](int done) {
            progress.Update(static_cast<uint64_t>(done), total);
        }))
        return Fail(kName, error);
    VideoTrack video;
    // AssembleStream compares the encoding with this same 4 to decide whether h264_variant is
    // passed on, so the two places must agree.
    video.encoding = params.codec == samplegen::Codec::H264 ? 4 : 1;
    video.width = static_cast<uint32_t>(params.width);
    video.height = static_cast<uint32_t>(params.height);
    video.frame_rate = static_cast<uint32_t>(params.frame_rate);
    // Only the key flag is known per picture, so the rest are filed as P. That relies on the
    // encoder making no B frames.
    for (const samplegen::EncodedFrame& f : encoded)
        video.frames.push_back(
            EsFrame{f.data, f.key ? writer::VideoKind::Key : writer::VideoKind::P});

    // Mu-law takes one byte per sample, so 4 seconds are 32000 bytes, or 100 blocks of 320. At 25
    // fps a picture also lasts 40 ms, so pictures and sound blocks alternate one to one.
    const std::vector<uint8_t> tone =
        samplegen::EncodeUlaw(samplegen::GenerateTone(8000, static_cast<double>(seconds), 1000));
    AudioTrack audio;
    audio.codec = writer::kAudioUlaw;
    // This is a view of tone, not a copy, so tone must stay alive until AssembleStream has
    // returned.
    audio.bytes = tone;
    how.text = "wzdecode sample: " + codec + " " + std::to_string(params.width) + "x" +
               std::to_string(params.height) + " 25 fps, mu-law 8000 Hz";

    std::vector<uint8_t> out;
    if (!AssembleStream(how, video, audio, &out, &error)) return Fail(kName, error);
    const bool written = WriteFile(o.outputs[0], out, &error);
    // The bar is closed before the result is tested, so it ends on a failed write too and the
    // error message comes after it.
    progress.Finish(written);
    if (!written) return Fail(kName, error);
    if (progress.summary_wanted())
        std::printf("%s\n", AssemblySummary(o.outputs[0], o.format.value_or("std"), video, audio,
                                            "", out.size(), progress.ElapsedSeconds())
                                .c_str());
    return kExitOk;
}

}  // namespace

const Command kSampleCommand{
    "sample", "  sample OUT [--format F] [--codec C] [--seconds S] ...\n"
              "      write the built-in sample stream\n", kHelp,
    ParseAndRun<Options, Run>};

}  // namespace wz::tool
