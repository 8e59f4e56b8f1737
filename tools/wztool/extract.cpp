// wztool extract: the elementary video stream and the decoded sound of a stream file.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "clip.h"
#include "commands.h"
#include "file_io.h"
#include "packet_timer.h"
#include "pcm_audio.h"
#include "progress.h"
#include "record_summary.h"
#include "sound_cut.h"
#include "stream_reader.h"

namespace wz::tool {

namespace {

// Copies a stream's video payloads to one file and its decoded sound to a WAV, in a single pass
// over the records. Run checks the arguments, plans the clip, creates the outputs and then handles
// each record in one callback. A whole stream's payloads and samples are written as they arrive.
// In a clip, the pictures pass through a PacketTimer and the sound through a SoundCut, which is
// told how far the pictures reach so that both end together. The WAV header goes out first with a
// size of 0 and is rewritten once the byte count is known. Any error removes both outputs.
const char* const kHelp =
    "usage: wztool extract FILE [--video OUT.h264|OUT.m4v] [--audio OUT.wav] [--from T]\n"
    "                      [--to T] [--progress | -q]\n"
    "\n"
    "Writes what FILE ('-': standard input) carries, without the stream's framing:\n"
    "  --video OUT  the video elementary stream (H.264 Annex B or MPEG-4 Part 2), the payloads\n"
    "               of the valid video frames of the first key frame's codec from that key\n"
    "               frame on, back to back\n"
    "  --audio OUT  the sound as a WAV file, decoded to PCM by the library's audio decoder\n"
    "               (16-bit, or unsigned 8-bit for 8-bit codes) with the rate and channel count\n"
    "               of the first audio frame; frames of other parameters are left out\n"
    WZ_TOOL_CLIP_HELP
    "              The WAV then holds the sound from the clip's first picture to the end\n"
    "              of its last.\n"
    "  --progress  the progress bar also when stderr is no terminal\n"
    "  -q          no progress bar and no summary\n"
    "At least one of --video and --audio. Invalid records are skipped. On a terminal a\n"
    "progress bar on stderr; a summary line per output on stdout.\n"
    "\n"
    "Exit status: 0 written, 1 unreadable input, no recognisable stream, no video or audio to\n"
    "write (that output is then removed) or a write failure, 2 bad arguments (also --from or\n"
    "--to on input that cannot seek).\n";

constexpr const char* kName = "extract";

// The 44-byte header of a PCM WAV file holding data_bytes of samples.
std::vector<uint8_t> MakeWavHeader(uint32_t rate, uint32_t channels, uint32_t bits,
                                   uint64_t data_bytes) {
    // The RIFF sizes are 32 bits: a longer file says the most they can.
    const uint32_t data =
        data_bytes > UINT32_MAX - 36 ? UINT32_MAX - 36 : static_cast<uint32_t>(data_bytes);
    // Bytes of one sample across all channels: 2 channels of 16 bits give 2 * 2 = 4.
    const uint32_t block = channels * (bits / 8);
    std::vector<uint8_t> h(44);
    size_t at = 0;
    auto text = [&](const char* four) {
        std::memcpy(h.data() + at, four, 4);
        at += 4;
    };
    // Appends the low bytes of value, least significant first, as RIFF wants: 8000 (0x1F40) in 4
    // bytes becomes 40 1F 00 00.
    auto le = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at++] = static_cast<uint8_t>(value >> (8 * i));
    };
    text("RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size, so it is 44 - 8 = 36 plus the
    // samples. The cap on data keeps this sum from wrapping past 32 bits.
    le(36 + data, 4);
    text("WAVE");
    text("fmt ");
    // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16.
    le(16, 4);
    le(1, 2);  // PCM
    le(channels, 2);
    le(rate, 4);
    // Bytes per second: 8000 Hz of 16-bit mono gives 8000 * 2 = 16000.
    le(rate * block, 4);
    le(block, 2);
    le(bits, 2);
    text("data");
    le(data, 4);
    return h;
}


// An absent --video or --audio leaves its optional empty, which is how Run knows that the output
// is not wanted.
struct Options {
    std::vector<std::string> files;
    std::optional<std::string> video, audio;
    ClipOptions clip;
    VerbosityFlags verbosity;
    void Declare(CommandLine& line) {
        line.Words(&files);
        line.Value("--video", &video);
        line.Value("--audio", &audio);
        clip.Declare(line);
        verbosity.Declare(line);
    }
};

// The checks that need no file come first. The outputs are created only after the input has opened
// and the clip is planned, because creating one empties an existing file of that name.
int Run(const Options& o) {
    std::string error;
    if (o.files.size() != 1) return FailUsage(kName, "expects exactly one FILE");
    const std::optional<std::string>& video_path = o.video;
    const std::optional<std::string>& audio_path = o.audio;
    if (!video_path && !audio_path)
        return FailUsage(kName, "give --video OUT, --audio OUT or both");
    if (video_path && audio_path && *video_path == *audio_path)
        return FailUsage(kName, "--video and --audio name the same file");
    const std::string& in_path = o.files[0];
    ClipRequest clip;
    if (!ParseClip(o.clip, &clip, &error)) return FailUsage(kName, error);

    InputFile file;
    if (!file.Open(in_path, &error)) return Fail(kName, error);
    // --from and --to need the index, which a stream that cannot seek has none of: arguments
    // that cannot go together.
    if (!clip.whole() && !file.seekable())
        return FailUsage(kName, "--from and --to need a file: " + file.name() + " cannot seek");
    StreamIndex index;
    ClipPlan plan;
    if (!PlanClip(clip, file, &index, &plan, &error)) return Fail(kName, error);
    OutputFile video_out, audio_out;
    // Serves every failure from here on. It copes with an output that was never created, whose
    // path is still empty, and with one already closed.
    auto remove_outputs = [&]() {
        video_out.Discard();
        audio_out.Discard();
    };
    if ((video_path && !video_out.Create(*video_path, &error)) ||
        (audio_path && !audio_out.Create(*audio_path, &error))) {
        remove_outputs();
        return Fail(kName, error);
    }

    uint32_t video_encoding = 0;  // 0 until the first key frame
    uint64_t video_frames = 0, video_bytes = 0;
    // Set by the first decodable audio block. The encoding is kept beside the rate and channels,
    // so a block of another code is left out even if it would decode to the same PCM shape.
    struct WavFormat {
        uint32_t encoding, rate, channels, bits;
    };
    std::optional<WavFormat> wav;
    uint64_t audio_blocks = 0, audio_bytes = 0, audio_skipped = 0;
    PcmDecoder pcm;
    // Set when a write, the header rewrite or a close fails, with the reason already in error.
    // Later steps test it so that they do not replace that reason.
    bool failed = false;
    ProgressBar progress("extract", o.verbosity.level());
    // The pictures' times only decide which frames and sound a clip holds: a whole stream's
    // frames and sound go out as they come.
    PacketTimer timer(plan.slot >= 0 ? index.handle() : nullptr, plan.slot, plan.end_us);
    const bool clipped = plan.slot >= 0;
    // The clip's sound, placed as convert places it; the WAV takes its blocks back to back.
    std::optional<SoundCut> sound;
    // SoundCut is told whether the clip has an end; INT64_MAX stands for none.
    if (clipped && audio_out.is_open()) sound.emplace(plan.end_us != INT64_MAX);
    int64_t video_end_us = 0;  // end of the last picture at or before the clip's end
    bool key_seen = false;
    // Writes the blocks SoundCut has ready and counts them. It does nothing for a whole stream,
    // where sound is empty.
    auto write_sound = [&]() {
        SoundBlock b;
        while (!failed && sound && sound->Next(&b)) {
            if (!audio_out.Write(b.pcm.data(), b.pcm.size(), &error)) {
                failed = true;
                return;
            }
            ++audio_blocks;
            audio_bytes += b.pcm.size();
        }
    };
    // Takes the pictures whose times are settled. The end time only grows: after a picture ending
    // at 160 ms, one ending at 80 ms leaves it at 160. Sound is drained last, since the new end
    // may release more of it.
    auto write_ready = [&]() {
        TimedPacket p;
        while (!failed && timer.Next(&p)) {
            // A reference past the end closes the clip but is not part of its time.
            if (p.pts_us <= plan.end_us) video_end_us = std::max(video_end_us, p.pts_us + p.duration_us);
            // Without --video the pictures are still timed, because the sound is cut by them.
            if (!video_out.is_open()) continue;
            if (!video_out.Write(p.data.data(), p.data.size(), &error)) {
                failed = true;
                return;
            }
            ++video_frames;
            video_bytes += p.data.size();
        }
        if (sound) sound->VideoReaches(video_end_us);
        write_sound();
    };
    const bool recognised = VisitRecords(
        file,
        [&](const RecordVisit& v) {
            if (failed || timer.ended()) return false;
            const WZ_FRAME_INFO& r = v.record;
            if (r.payload_length == 0) {
                // Records without payload are reported to the timer only once the clip's key frame
                // has been added.
                if (clipped && key_seen) timer.AddDamaged(r);
                return true;
            }
            // A clip needs its video records even when only sound is written, as their times place
            // the sound.
            if (r.frame_type == WZ_FRAME_VIDEO && (video_out.is_open() || clipped)) {
                if (video_encoding == 0 && r.frame_subtype == WZ_VIDEO_KEY &&
                    (r.encoding == WZ_VIDEO_H264 || r.encoding == WZ_VIDEO_MPEG4))
                    video_encoding = r.encoding;
                // Drops frames before the first usable key frame and, later, frames of another
                // codec, so the output holds one codec and begins with a key frame.
                if (video_encoding == 0 || r.encoding != video_encoding) return true;
                if (clipped) {
                    // Runs once, on the clip's first key frame and before any picture is timed,
                    // with that key frame's date from the index.
                    if (!key_seen && sound)
                        sound->Start(index.Get(static_cast<uint32_t>(plan.slot)).date_us);
                    const bool leading = timer.Add(r, v.offset);
                    // The key frame itself is not reported here: key_seen is still false for it
                    // and is set just below.
                    if (key_seen && sound) sound->VideoRecord(leading);
                    key_seen = true;
                    write_ready();
                } else {
                    if (!video_out.Write(r.payload, r.payload_length, &error)) {
                        failed = true;
                        return false;
                    }
                    ++video_frames;
                    video_bytes += r.payload_length;
                }
            } else if (audio_out.is_open() && r.frame_type == WZ_FRAME_AUDIO) {
                const PcmForm form = PcmFormOf(r.encoding);
                if (form == PcmForm::kNone) {
                    ++audio_skipped;
                    return true;
                }
                // A rate or channel count of 0 falls back to 8000 Hz and mono. The bit depth
                // follows from the encoding, so the comparison further down need not test it.
                const WavFormat format{r.encoding, r.sample_rate == 0 ? 8000 : r.sample_rate,
                                       r.channels == 0 ? 1 : r.channels,
                                       form == PcmForm::kS16 ? 16u : 8u};
                if (!wav) {
                    wav = format;
                    // The second argument is the size of one sample across the channels, and it
                    // has to be known before the first Add.
                    if (sound) sound->SetFormat(format.rate, size_t{format.channels} * (format.bits / 8));
                    // Holds the place of the first 44 bytes, so that the samples land behind it;
                    // the real sizes are filled in at the end.
                    const std::vector<uint8_t> header =
                        MakeWavHeader(format.rate, format.channels, format.bits, 0);
                    if (!audio_out.Write(header.data(), header.size(), &error)) {
                        failed = true;
                        return false;
                    }
                } else if (format.encoding != wav->encoding || format.rate != wav->rate ||
                           format.channels != wav->channels) {
                    ++audio_skipped;
                    return true;
                }
                const std::vector<uint8_t>& samples = pcm.Decode(r);
                if (sound) {
                    const bool dated = HasDate(r);
                    // Sound without a date passes 0, and the flag tells SoundCut not to read it as
                    // a time.
                    sound->Add(samples.data(), samples.size(), dated, dated ? DateMicros(r.timestamp) : 0);
                    write_sound();
                    return !failed;
                }
                if (!audio_out.Write(samples.data(), samples.size(), &error)) {
                    failed = true;
                    return false;
                }
                ++audio_blocks;
                audio_bytes += samples.size();
            }
            return !failed;
        },
        [&](uint64_t done, uint64_t total) {
            // Progress counts from where the clip starts: with a start of 500, done 800 shows 300.
            // The min keeps the unsigned difference at 0 when done is still below the start, and
            // an unknown total stays 0.
            progress.Update(done - std::min(done, plan.start_offset),
                            total == 0 ? 0 : total - plan.start_offset);
        },
        nullptr, plan.start_offset);
    // The order matters: Finish lets the timer give up its last pictures, write_ready moves
    // video_end_us past them, and only then can the sound be closed at the right end.
    if (clipped && !failed) {
        timer.Finish();
        write_ready();
        if (sound) sound->Finish(video_end_us);
        write_sound();
    }
    progress.Finish(!failed && recognised);
    // Only the first matching cause is reported. A read error goes first, since it may be why
    // nothing was recognised or no key frame was found.
    if (!failed && !file.read_error().empty())
        error = file.read_error();
    else if (!failed && !recognised)
        error = "no recognisable stream format in " + file.name();
    else if (!failed && video_out.is_open() && video_encoding == 0)
        error = "no video key frame in " + file.name();
    else if (!failed && audio_out.is_open() && !wav)
        error = "no decodable audio in " + file.name();
    if (!failed && error.empty() && wav) {
        // The sizes are known now: rewrite the header.
        const std::vector<uint8_t> header =
            MakeWavHeader(wav->rate, wav->channels, wav->bits, audio_bytes);
        // Has to come before the closing loop, because Close gives up the file handle.
        if (!audio_out.WriteAt(0, header.data(), header.size(), &error)) failed = true;
    }
    for (OutputFile* out : {&video_out, &audio_out}) {
        if (!failed && error.empty() && out->is_open() && !out->Close(&error)) failed = true;
    }
    // Also reached when one output closed well and the other did not; Discard still knows the path
    // of a closed file and removes it.
    if (failed || !error.empty()) {
        remove_outputs();
        return Fail(kName, error);
    }
    if (!progress.summary_wanted()) return kExitOk;
    if (video_path)
        std::printf("%s: %" PRIu64 " frames, %" PRIu64 " bytes of %s\n", video_path->c_str(),
                    video_frames, video_bytes,
                    video_encoding == WZ_VIDEO_H264 ? "H.264 (Annex B)" : "MPEG-4 Part 2");
    // wav is set here: an audio output without any decodable block has already ended as an error.
    if (audio_path) {
        std::printf("%s: %" PRIu64 " blocks, %" PRIu64 " bytes of %u-bit PCM, %u Hz, %u channel%s",
                    audio_path->c_str(), audio_blocks, audio_bytes, wav->bits, wav->rate,
                    wav->channels, wav->channels == 1 ? "" : "s");
        // Counts both the blocks with no PCM decoding and those that differ from the first one's
        // format.
        if (audio_skipped)
            std::printf(" (%" PRIu64 " blocks of other parameters left out)", audio_skipped);
        std::printf("\n");
    }
    return kExitOk;
}

}  // namespace

const Command kExtractCommand{
    "extract",
    "  extract FILE [--video ES] [--audio WAV] [--from T] [--to T]\n"
    "      the elementary video stream, the sound as WAV\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
