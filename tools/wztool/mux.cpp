// wztool mux: wraps a video elementary stream and optional audio into a stream file.
#include <cstdio>
#include <string>

#include "arguments.h"
#include "audio_input.h"
#include "commands.h"
#include "elementary_stream.h"
#include "file_io.h"
#include "stream_assembly.h"

namespace wz::tool {

const char* const kMuxHelp =
    "usage: wztool mux --format std|avs|new --video ES [--codec h264|mpeg4] [--size WxH]\n"
    "                  [--fps N] [--audio FILE --audio-codec ulaw|alaw|pcm16] OUT\n"
    "\n"
    "Wraps a video elementary stream, H.264 Annex B or MPEG-4 Part 2, into a stream file OUT.\n"
    "Frames are found in the stream itself: H.264 access units, both fields of a field pair in\n"
    "one frame (an IDR slice makes a key frame, anything else a P frame); MPEG-4 VOPs with the\n"
    "headers before them (an I-VOP makes a key frame, a B-VOP a B frame, others P frames).\n"
    "The codec is guessed from the start codes unless --codec says it; the picture size, frame\n"
    "rate and scan type come from the SPS or VOL unless --size / --fps say them (25 fps when\n"
    "the headers carry no rate).\n"
    "\n"
    "  --audio FILE          audio at 8000 Hz mono: a raw file in the chosen codec (pcm16:\n"
    "                        16-bit little-endian), or a WAV file holding 16-bit PCM (encoded\n"
    "                        to the chosen codec) or A-law / mu-law matching it\n"
    "  --audio-codec CODEC   ulaw (default with --audio), alaw or pcm16\n"
    "\n"
    "Audio is cut into 40 ms blocks and interleaved with the pictures by time. Dates start at\n"
    "2025-06-01 12:00:00 and advance with the stream's time; video frames are numbered from 1.\n"
    "The AVS and new formats need picture sizes in multiples of 8 (the new format also at most\n"
    "31 fps).\n";

int RunMux(const std::vector<std::string>& words) {
    constexpr const char* kName = "mux";
    Arguments args;
    std::string error;
    if (!args.Parse(
            words,
            {"--format", "--video", "--codec", "--size", "--fps", "--audio", "--audio-codec"},
            {"--help", "-h"}, &error))
        return UsageError(kName, error);
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kMuxHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) return UsageError(kName, "expects exactly one OUT file");
    Assembly how;
    how.start = DefaultStartDate();
    if (!args.Value("--format") || !ParseFormatName(*args.Value("--format"), &how.format))
        return UsageError(kName, "--format std, avs or new is required");
    if (!args.Value("--video")) return UsageError(kName, "--video ES is required");
    if (args.Has("--audio-codec") && !args.Has("--audio"))
        return UsageError(kName, "--audio-codec without --audio");
    const std::string audio_codec = args.Value("--audio-codec").value_or("ulaw");
    if (args.Has("--audio") && AudioCodecCode(audio_codec) == 0)
        return UsageError(kName, "--audio-codec must be ulaw, alaw or pcm16");
    std::optional<VideoCodec> codec;
    if (const auto name = args.Value("--codec")) {
        if (*name == "h264")
            codec = VideoCodec::H264;
        else if (*name == "mpeg4")
            codec = VideoCodec::Mpeg4;
        else
            return UsageError(kName, "--codec must be h264 or mpeg4");
    }
    int forced_width = 0;
    int forced_height = 0;
    if (const auto size = args.Value("--size");
        size && !ParseSize(*size, 8, 65535, &forced_width, &forced_height))
        return UsageError(kName, "--size takes WxH, 8 to 65535 each");
    long forced_fps = 0;
    if (const auto fps = args.Value("--fps")) {
        const auto n = ParseNumber(*fps, 1, 255);
        if (!n) return UsageError(kName, "--fps takes a number from 1 to 255");
        forced_fps = *n;
    }

    std::vector<uint8_t> es;
    if (!ReadFile(*args.Value("--video"), &es, &error)) return Failure(kName, error);
    if (!codec) codec = DetectCodec(es);
    if (!codec)
        return Failure(kName,
                       "no start code in " + *args.Value("--video") + ": not an elementary stream");
    const SplitStream split = SplitElementaryStream(*codec, es);
    if (split.frames.empty())
        return Failure(kName, "no video frame found in " + *args.Value("--video"));

    VideoTrack video;
    video.frames = split.frames;
    video.encoding = *codec == VideoCodec::H264 ? 4 : 1;
    if (split.sequence) {
        video.width = split.sequence->width;
        video.height = split.sequence->height;
        if (split.sequence->frame_rate != 0) video.frame_rate = split.sequence->frame_rate;
        video.interlace_mode = split.sequence->interlaced ? 0 : 2;
    }
    if (forced_width) {
        video.width = static_cast<uint32_t>(forced_width);
        video.height = static_cast<uint32_t>(forced_height);
    }
    if (forced_fps) video.frame_rate = static_cast<uint32_t>(forced_fps);
    if (video.width == 0)
        return Failure(kName, "no readable sequence header gives the picture size: use --size");

    AudioInput audio_input;
    AudioTrack audio;
    if (const auto path = args.Value("--audio")) {
        if (!LoadAudio(*path, audio_codec, &audio_input, &error)) return Failure(kName, error);
        audio.codec = audio_input.codec;
        audio.bytes = audio_input.bytes;
        audio.bytes_per_sample = audio_input.bytes_per_sample;
    }
    std::vector<uint8_t> out;
    if (!AssembleStream(how, video, audio, &out, &error)) return Failure(kName, error);
    if (!WriteFile(args.positional()[0], out, &error)) return Failure(kName, error);
    return kExitOk;
}

}  // namespace wz::tool
