// wztool mux: wraps a video elementary stream and optional audio into a stream file.
#include <cstdio>
#include <string>

#include "assembly_summary.h"
#include "audio_input.h"
#include "commands.h"
#include "elementary_stream.h"
#include "file_io.h"
#include "number_argument.h"
#include "progress.h"
#include "stream_assembly.h"

namespace wz::tool {

namespace {

// The defaults, ranges and exit statuses told here are set by the code in Run, so a change to
// either has to be made in both.
const char* const kHelp =
    "usage: wztool mux --format std|avs|new --video ES [--codec h264|mpeg4] [--size WxH]\n"
    "                  [--fps N] [--audio FILE --audio-codec ulaw|alaw|pcm16]\n"
    "                  [--progress | -q] OUT\n"
    "\n"
    "Wraps a video elementary stream, H.264 Annex B or MPEG-4 Part 2, into a stream file OUT.\n"
    "Frames are found in the stream itself: H.264 access units, both fields of a field pair in\n"
    "one frame (an IDR picture makes a key frame, and so does an I picture with a recovery\n"
    "point, or any I picture when no IDR picture follows the first: open groups; a B picture a\n"
    "B frame, anything else a P frame); MPEG-4 VOPs with the headers before them (an I-VOP\n"
    "makes a key frame, a B-VOP a B frame, others P frames). The new format has no B frames:\n"
    "there they are written as P frames.\n"
    "The codec is guessed from the start codes unless --codec says it; the picture size, frame\n"
    "rate and scan type come from the SPS or VOL unless --size / --fps say them (25 fps when\n"
    "the headers carry no rate).\n"
    "\n"
    "  --audio FILE          the sound: a raw file in the chosen codec at 8000 Hz mono\n"
    "                        (pcm16: 16-bit little-endian), or a WAV file holding PCM (8, 16,\n"
    "                        24 or 32-bit, or float) of any rate and channel count, which is\n"
    "                        resampled and downmixed to the 8000 Hz mono the formats carry\n"
    "                        (libswresample) and encoded to the chosen codec, or A-law /\n"
    "                        mu-law at 8000 Hz mono matching it\n"
    "  --audio-codec CODEC   ulaw (default with --audio), alaw or pcm16\n"
    "  --progress            the progress bar also when stderr is no terminal\n"
    "  -q                    no progress bar and no summary\n"
    "\n"
    "Audio is cut into 40 ms blocks and interleaved with the pictures by time. Dates start at\n"
    "2025-06-01 12:00:00 and advance with the stream's time, a picture's with its presentation\n"
    "time (display order); video frames are numbered from 1.\n"
    "The AVS and new formats need picture sizes in multiples of 8 (the new format also at most\n"
    "31 fps).\n"
    "\n"
    "On a terminal a progress bar on stderr shows the steps done; a summary line follows on\n"
    "stdout: the format, the video frames (key, P and B), the sound blocks (and what was done\n"
    "to the WAV's sound to fit), the span and the size. Exit status: 0 written, 1 unreadable\n"
    "input or a write failure (OUT is then removed), 2 bad arguments.\n";

// What the command line gave, still as text. An option that was not given stays nullopt, which
// lets Run tell a missing option from one with a bad value.
struct Options {
    std::vector<std::string> outputs;
    std::optional<std::string> format, video, codec, size, fps, audio, audio_codec;
    // Hands out the addresses of the members, so the object has to stay in place until the line
    // has been parsed.
    void Declare(CommandLine& line) {
        line.Words(&outputs);
        line.Value("--format", &format);
        line.Value("--video", &video);
        line.Value("--codec", &codec);
        line.Value("--size", &size);
        line.Value("--fps", &fps);
        line.Value("--audio", &audio);
        line.Value("--audio-codec", &audio_codec);
        verbosity.Declare(line);
    }
    VerbosityFlags verbosity;
};

// Checks every argument before it opens a file, so a usage error costs no reading and leaves OUT
// alone. After that the data goes one way: the elementary stream is read and split into frames,
// the stream's own header and then the user's options fill the video track, the sound is loaded,
// and the whole result is assembled in memory and written once.
int Run(const Options& o) {
    constexpr const char* kName = "mux";
    std::string error;
    if (o.outputs.size() != 1) return FailUsage(kName, "expects exactly one OUT file");
    Assembly how;
    how.start = DefaultStartDate();
    if (!o.format || !ParseFormatName(*o.format, &how.format))
        return FailUsage(kName, "--format std, avs or new is required");
    if (!o.video) return FailUsage(kName, "--video ES is required");
    if (o.audio_codec && !o.audio) return FailUsage(kName, "--audio-codec without --audio");
    const std::string audio_codec = o.audio_codec.value_or("ulaw");
    // Code 0 stands for a name that is not known. The test needs --audio only, since a codec
    // without it was refused above.
    if (o.audio && AudioCodecCode(audio_codec) == 0)
        return FailUsage(kName, "--audio-codec must be ulaw, alaw or pcm16");
    // Stays empty without --codec; the codec is then detected from the bytes once the file has
    // been read.
    std::optional<VideoCodec> codec;
    if (const auto& name = o.codec) {
        if (*name == "h264")
            codec = VideoCodec::H264;
        else if (*name == "mpeg4")
            codec = VideoCodec::Mpeg4;
        else
            return FailUsage(kName, "--codec must be h264 or mpeg4");
    }
    // 0 means not forced. The smallest size accepted is 8, so no user value can be mistaken for
    // it.
    int forced_width = 0;
    int forced_height = 0;
    if (const auto& size = o.size;
        size && !ParseSize(*size, 8, 65535, &forced_width, &forced_height))
        return FailUsage(kName, "--size takes WxH, 8 to 65535 each");
    // 0 again means not forced, as --fps starts at 1.
    long forced_fps = 0;
    if (const auto& fps = o.fps) {
        const auto n = ParseNumber(*fps, 1, 255);
        if (!n) return FailUsage(kName, "--fps takes a number from 1 to 255");
        forced_fps = *n;
    }

    // The steps: the video read, split into frames, the sound read, the stream assembled,
    // written.
    constexpr uint64_t kSteps = 5;
    ProgressBar progress("mux", o.verbosity.level());
    progress.Update(0, kSteps);
    std::vector<uint8_t> es;
    if (!ReadFile(*o.video, &es, &error)) return Fail(kName, error);
    progress.Update(1, kSteps);
    // A codec named by the user is kept and detection is skipped, so --codec also serves a stream
    // whose start codes would be guessed wrongly.
    if (!codec) codec = DetectCodec(es);
    if (!codec) return Fail(kName, "no start code in " + *o.video + ": not an elementary stream");
    const SplitStream split = SplitElementaryStream(*codec, es);
    if (split.frames.empty()) return Fail(kName, "no video frame found in " + *o.video);
    progress.Update(2, kSteps);

    VideoTrack video;
    video.frames = split.frames;
    video.encoding = *codec == VideoCodec::H264 ? 4 : 1;
    // The header is optional. Without one the track keeps its initial values, and a header with
    // rate 0 leaves the initial frame rate in place.
    if (split.sequence) {
        video.width = split.sequence->width;
        video.height = split.sequence->height;
        if (split.sequence->frame_rate != 0) video.frame_rate = split.sequence->frame_rate;
        video.interlace_mode = split.sequence->interlaced ? 0 : 2;
    }
    // Applied after the header so that the user's values win: a 1920x1080 header with --size
    // 704x576 gives 704x576. Testing the width is enough, as ParseSize accepts both parts or
    // neither.
    if (forced_width) {
        video.width = static_cast<uint32_t>(forced_width);
        video.height = static_cast<uint32_t>(forced_height);
    }
    if (forced_fps) video.frame_rate = static_cast<uint32_t>(forced_fps);
    // Has to come after both sources of the size, since either one alone is sufficient.
    if (video.width == 0)
        return Fail(kName, "no readable sequence header gives the picture size: use --size");

    // Declared outside the block below because the summary reads its conversion at the end.
    // Without --audio both objects keep their initial state and are passed on like that.
    AudioInput audio_input;
    AudioTrack audio;
    if (const auto& path = o.audio) {
        if (!LoadAudio(*path, audio_codec, &audio_input, &error)) return Fail(kName, error);
        audio.codec = audio_input.codec;
        audio.bytes = audio_input.bytes;
        audio.bytes_per_sample = audio_input.bytes_per_sample;
    }
    progress.Update(3, kSteps);
    std::vector<uint8_t> out;
    // OUT has not been touched yet, so a failure here leaves a file already there as it was.
    if (!AssembleStream(how, video, audio, &out, &error)) return Fail(kName, error);
    progress.Update(4, kSteps);
    // The result is kept rather than returned at once: the bar must be finished in both cases
    // before an error message is printed, and the last step counts only when the write succeeded.
    const bool written = WriteFile(o.outputs[0], out, &error);
    if (written) progress.Update(kSteps, kSteps);
    progress.Finish(written);
    if (!written) return Fail(kName, error);
    if (progress.summary_wanted())
        std::printf("%s\n", AssemblySummary(o.outputs[0], *o.format, video, audio,
                                            audio_input.conversion, out.size(),
                                            progress.ElapsedSeconds())
                                .c_str());
    return kExitOk;
}

}  // namespace

// main finds the command by the name, lists the synopsis and prints the help text. It calls the
// run function inside a try block, so an exception thrown in Run, such as out of memory, ends as a
// failed command.
const Command kMuxCommand{
    "mux",
    "  mux --format F --video ES [--audio WAV] ... OUT\n"
    "      wrap an H.264 or MPEG-4 elementary stream (and sound) into a stream\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
