// wztool convert: a stream copied into Matroska or MP4 with libavformat.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "av_output.h"
#include "clip.h"
#include "commands.h"
#include "elementary_stream.h"
#include "file_io.h"
#include "media_clock.h"
#include "packet_timer.h"
#include "pcm_audio.h"
#include "progress.h"
#include "record_summary.h"
#include "sound_cut.h"
#include "stream_reader.h"

namespace wz::tool {

namespace {

const char* const kHelp =
    "usage: wztool convert IN OUT.mkv|OUT.mp4 [--from T] [--to T] [--format mkv|mp4]\n"
    "                      [--no-audio] [--progress | -q]\n"
    "\n"
    "Copies the stream IN ('-': standard input) into a standard container with libavformat.\n"
    "The video frames are copied as they are (H.264 or MPEG-4 Part 2, no re-encoding), from the\n"
    "first key frame on; the codec headers come from the first key frame's in-band SPS/PPS or\n"
    "VOL. Times come from the library's timeline: pictures in display order at the frame rate,\n"
    "a recording pause (a key frame dated 2 s or more ahead) kept as a jump; B frames get\n"
    "their display time as PTS and a DTS in decode order. The first picture is at 0. Audio is\n"
    "decoded to PCM by the library's audio decoder and stored losslessly as FLAC in Matroska\n"
    "(16-bit; 8-bit codes shifted up), or encoded to AAC in MP4; its blocks run back to back\n"
    "from the first one's date (counted from the first key frame's), and a block dated later\n"
    "than that starts at its date. Invalid records and data records are skipped, and so are\n"
    "frames of another video codec or audio of other parameters than the first.\n"
    "\n"
    "  --format F  mkv or mp4 (default: from OUT's extension, .mkv/.mka or .mp4/.mov/.m4v)\n"
    "  --no-audio  leave the sound out\n"
    WZ_TOOL_CLIP_HELP
    "  --progress  the progress bar also when stderr is no terminal\n"
    "  -q          no progress bar and no summary\n"
    "\n"
    "On a terminal a progress bar on stderr shows the share done, the time taken and the speed\n"
    "as a multiple of real time; a summary line follows on stdout.\n"
    "\n"
    "Exit status: 0 written, 1 unreadable input, no recognisable stream, nothing to convert or\n"
    "a write failure (OUT is then removed), 2 bad arguments (also --from or --to on input that\n"
    "cannot seek).\n";

constexpr const char* kName = "convert";

// Changes ASCII letters only, so the result does not depend on the locale.
std::string ToLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Takes more names than --format allows, since it also judges OUT's extension; Run narrows the
// option to mkv and mp4 itself.
std::optional<Container> ParseContainerName(const std::string& name) {
    const std::string n = ToLower(name);
    if (n == "mkv" || n == "mka" || n == "matroska") return Container::Matroska;
    if (n == "mp4" || n == "mov" || n == "m4v") return Container::Mp4;
    return std::nullopt;
}

// A record without payload counts as invalid in both passes, so it cannot define the video track.
bool IsVideo(const WZ_FRAME_INFO& r) {
    return r.payload_length != 0 && r.frame_type == WZ_FRAME_VIDEO &&
           (r.encoding == WZ_VIDEO_H264 || r.encoding == WZ_VIDEO_MPEG4);
}

// What the first pass finds: the tracks the output gets.
struct Shape {
    std::optional<VideoTrackSetup> video;
    // The copy pass compares each video record's encoding with this one, as a track holds a single
    // codec.
    uint32_t video_encoding = 0;
    std::optional<AudioTrackSetup> audio;
    uint32_t audio_encoding = 0;
    bool audio_unsupported = false;  // audio present but of no PCM form, or a rate AAC lacks
    // The reason for the latest unusable audio record, for the message when no usable one turns
    // up.
    std::string audio_note;
    // What VisitRecords returned; Run tells an unknown format from a known one without usable
    // tracks by it.
    bool recognised = false;
};

// Records a stream is read for audio after its first video key frame before the copy goes on
// without sound (a file is searched to its end).
constexpr uint64_t kStreamAudioSearchRecords = 500;

// Reads records from start until the wanted tracks are known; the callback's false ends the
// reading. The first usable record of each kind fixes its track's parameters, and the copy pass
// skips records that differ in codec or, for sound, in rate or channels.
Shape FindShape(InputFile& file, Container container, bool want_audio, uint64_t start) {
    Shape shape;
    uint64_t records_after_video = 0;
    shape.recognised = VisitRecords(file, [&](const RecordVisit& v) {
        const WZ_FRAME_INFO& r = v.record;
        // Only a key frame will do, because the codec headers are taken from its payload.
        if (!shape.video && IsVideo(r) && r.frame_subtype == WZ_VIDEO_KEY) {
            VideoTrackSetup setup;
            setup.h264 = r.encoding == WZ_VIDEO_H264;
            setup.width = r.width;
            setup.height = r.height;
            // A rate of 0 or above 100 is taken as unusable and replaced: 30 stays 30, while 0 and
            // 120 both become 25.
            setup.frame_rate = (r.frame_rate == 0 || r.frame_rate > 100) ? 25 : r.frame_rate;
            setup.headers = CodecHeaders(setup.h264 ? VideoCodec::H264 : VideoCodec::Mpeg4,
                                         {r.payload, r.payload_length});
            shape.video = setup;
            shape.video_encoding = r.encoding;
        }
        // Unusable audio leaves shape.audio empty, so a later block can still fill it.
        // audio_unsupported then stays true beside a valid track, which is why Run tests both
        // before it warns.
        if (want_audio && !shape.audio && r.payload_length != 0 && r.frame_type == WZ_FRAME_AUDIO) {
            const PcmForm form = PcmFormOf(r.encoding);
            if (form == PcmForm::kNone) {
                shape.audio_unsupported = true;
                shape.audio_note =
                    "audio of codec " + std::to_string(r.encoding) + " has no PCM form";
            } else if (container == Container::Mp4 && !AvOutput::AacTakesRate(r.sample_rate)) {
                shape.audio_unsupported = true;
                shape.audio_note = "AAC takes no " + std::to_string(r.sample_rate) +
                                   " Hz audio (Matroska keeps it as PCM)";
            } else {
                AudioTrackSetup setup;
                // The defaults for missing values, 8000 Hz and one channel, must match those in
                // the copy pass's comparison; otherwise the very record that defined the track
                // would be skipped there.
                setup.sample_rate = r.sample_rate == 0 ? 8000 : r.sample_rate;
                setup.channels = r.channels == 0 ? 1 : r.channels;
                setup.sixteen_bit = form == PcmForm::kS16;
                shape.audio = setup;
                shape.audio_encoding = r.encoding;
            }
        }
        // The limit is for input that cannot seek, which is being recorded meanwhile. The key
        // frame itself counts as 1, so the search gives up at the 500th record after it.
        if (shape.video && !file.seekable() && ++records_after_video > kStreamAudioSearchRecords)
            return false;
        // Audio of no usable form may be followed by usable audio: keep looking for it.
        return !(shape.video && (shape.audio || !want_audio));
    }, nullptr, nullptr, start);
    return shape;
}

struct Tally {
    uint64_t video = 0, audio = 0, invalid = 0, before_key = 0, other_codec = 0, other_audio = 0;
    int64_t video_end_us = 0;  // end of the last picture
    // A position, not a sum: the end of the last block written, so gaps between blocks are
    // included in the length shown.
    int64_t audio_end_samples = 0;
};

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> format;
    bool no_audio = false;
    ClipOptions clip;
    VerbosityFlags verbosity;
    void Declare(CommandLine& line) {
        line.Words(&files);
        line.Value("--format", &format);
        line.Flag("--no-audio", &no_audio);
        clip.Declare(line);
        verbosity.Declare(line);
    }
};

// Works in two passes: FindShape determines the tracks, because the container header must be
// written before any packet, then the second pass feeds pictures through the timer and sound
// through the cut into the output. Errors found before the output is opened leave OUT alone.
int Run(const Options& o) {
    std::string error;
    if (o.files.size() != 2) return FailUsage(kName, "expects IN and OUT");
    const std::string& in_path = o.files[0];
    const std::string& out_path = o.files[1];
    std::optional<Container> container;
    if (const auto& f = o.format) {
        container = ParseContainerName(*f);
        // The option is compared as typed, so "MKV" and "mov" are refused here although
        // ParseContainerName knows them.
        if (!container || (*f != "mkv" && *f != "mp4"))
            return FailUsage(kName, "--format must be mkv or mp4");
    } else {
        // Drops the dot of the extension: ".MP4" becomes "MP4" and is then matched in lower case.
        // An empty extension needs position 0, as substr(1) on an empty string throws.
        container = ParseContainerName(std::filesystem::path(out_path).extension().string().substr(
            std::filesystem::path(out_path).extension().empty() ? 0 : 1));
        if (!container)
            return FailUsage(kName,
                             "cannot tell the container from " + out_path + ": use --format");
    }
    ClipRequest clip;
    if (!ParseClip(o.clip, &clip, &error)) return FailUsage(kName, error);
    const bool want_audio = !o.no_audio;

    InputFile file;
    if (!file.Open(in_path, &error)) return Fail(kName, error);
    // --from and --to need the index, which a stream that cannot seek has none of: arguments
    // that cannot go together.
    if (!clip.whole() && !file.seekable())
        return FailUsage(kName, "--from and --to need a file: " + file.name() + " cannot seek");
    StreamIndex index;
    ClipPlan plan;
    if (!PlanClip(clip, file, &index, &plan, &error)) return Fail(kName, error);
    // A stream is read twice from its start: the first reading is kept for the second.
    if (!file.seekable()) file.StartRecording();
    const Shape shape = FindShape(file, *container, want_audio, plan.start_offset);
    if (!file.seekable()) file.Rewind();
    // Tested ahead of the format, so that a failed read is reported as such and not as an unknown
    // stream.
    if (!file.read_error().empty()) return Fail(kName, file.read_error());
    if (!shape.recognised) return Fail(kName, "no recognisable stream format in " + file.name());
    if (!shape.video && !shape.audio) {
        if (shape.audio_unsupported) return Fail(kName, "no video, and " + shape.audio_note);
        return Fail(kName, "no video or audio to convert in " + file.name());
    }
    if (shape.audio_unsupported && !shape.audio)
        std::fprintf(stderr, "wztool convert: sound left out: %s\n", shape.audio_note.c_str());

    AvOutput out;
    // Once the output is being opened, failures must return through this, or a file without its
    // trailer would stay behind.
    auto fail = [&](const std::string& why) {
        RemovePartialOutput(out_path);
        return Fail(kName, why);
    };
    if (!out.Open(out_path, *container, shape.video ? &*shape.video : nullptr,
                  shape.audio ? &*shape.audio : nullptr, &error))
        return fail(error);

    PcmDecoder pcm;
    Tally tally;
    // A clip gives the timer the index and its key frame's slot; a whole stream has neither, and
    // its end is INT64_MAX.
    PacketTimer timer(plan.slot >= 0 ? index.handle() : nullptr, plan.slot, plan.end_us);
    if (!timer.ok()) return fail("out of memory for the timeline");
    // True for --to only; --from alone leaves the end open.
    const bool bounded = plan.end_us != INT64_MAX;
    SoundCut sound(bounded);
    // The second argument is the size of one sample across all channels: 16-bit stereo gives 2 * 2
    // = 4 bytes, 8-bit mono 1.
    if (shape.audio)
        sound.SetFormat(shape.audio->sample_rate,
                        (shape.audio->sixteen_bit ? 2u : 1u) * size_t{shape.audio->channels});
    int64_t sound_end_us = 0;  // end of the last picture at or before the clip's end
    // Set by the first key frame, or by the first decoded sound when there is no video track.
    // Until then nothing is copied.
    bool key_seen = false;
    // Shared by the lambdas and the record callback: the first write error sets it, its message is
    // in error, and all further writing stops.
    bool failed = false;
    int64_t last_pts_us = 0;
    ProgressBar progress("convert", o.verbosity.level());
    // With an end given, progress is media time: an end of 12 s makes a total of 12001 ms, the
    // added 1 keeping it above zero for an end at 0. Otherwise it is bytes from the start offset:
    // 7000 of 10000 with a start at 4000 shows 3000 of 6000. The min and the test for a total of 0
    // keep the unsigned subtractions from wrapping.
    auto report = [&](uint64_t done, uint64_t total) {
        const int64_t media_ms = last_pts_us / 1000;
        if (plan.end_us != INT64_MAX)
            progress.Update(static_cast<uint64_t>(media_ms),
                            static_cast<uint64_t>(plan.end_us / 1000) + 1, media_ms);
        else
            progress.Update(done - std::min(done, plan.start_offset),
                            total == 0 ? 0 : total - plan.start_offset, media_ms);
    };
    // The sound blocks whose place is known, up to the end of the clip.
    auto write_sound = [&]() {
        SoundBlock b;
        while (!failed && sound.Next(&b)) {
            if (!out.WriteAudio(b.pcm.data(), b.pcm.size(), b.start, &error)) {
                failed = true;
                return;
            }
            ++tally.audio;
            tally.audio_end_samples = b.start + static_cast<int64_t>(b.samples);
        }
    };
    // The packets whose times are known, up to the end of the clip.
    auto write_ready = [&]() {
        // One record may release no packet or several, so the timer is drained until it has none
        // ready.
        TimedPacket p;
        while (!failed && timer.Next(&p)) {
            if (!out.WriteVideo(p.data.data(), p.data.size(), p.pts_us, p.dts_us, p.duration_us,
                                p.key, &error)) {
                failed = true;
                return;
            }
            ++tally.video;
            // Packets come in decode order, where a B frame's time lies before that of the
            // reference written ahead of it; the maximum keeps progress from running backwards.
            last_pts_us = std::max(last_pts_us, p.pts_us);
            tally.video_end_us = std::max(tally.video_end_us, p.pts_us + p.duration_us);
            // A reference past the end closes the clip but is not part of its time.
            if (p.pts_us <= plan.end_us) sound_end_us = std::max(sound_end_us, p.pts_us + p.duration_us);
        }
        // The cut must learn how far the pictures reach before it is asked for blocks, since that
        // can release sound held back until now.
        sound.VideoReaches(sound_end_us);
        write_sound();
    };
    report(plan.start_offset, 0);  // a clip's bar from its start: the stream reports later
    const bool recognised = VisitRecords(
        file,
        [&](const RecordVisit& v) {
            // Stops the reading after a failure or once the timer has all it needs for the clip,
            // so the rest of the file is not read.
            if (failed || timer.ended()) return false;
            const WZ_FRAME_INFO& r = v.record;
            // Damaged records are counted throughout, but the timer hears of them only once the
            // copy has begun.
            if (r.payload_length == 0) {
                ++tally.invalid;
                if (key_seen) timer.AddDamaged(r);
                return true;
            }
            if (r.frame_type == WZ_FRAME_VIDEO && shape.video) {
                // Such frames cannot go into a track whose headers describe the first codec.
                if (r.encoding != shape.video_encoding) {
                    ++tally.other_codec;
                    return true;
                }
                const bool key = r.frame_subtype == WZ_VIDEO_KEY;
                // Without its key frame a picture cannot be decoded, so the copy waits for the
                // first one.
                if (!key && !key_seen) {
                    ++tally.before_key;
                    return true;
                }
                // The sound counts from the first picture's date.
                if (!key_seen)
                    sound.Start(plan.slot >= 0 ? index.Get(static_cast<uint32_t>(plan.slot)).date_us
                                               : DateMicros(r.timestamp));
                // The result tells whether the picture is a leading one, shown before the copy's
                // first key frame though it follows it in the stream.
                const bool leading = timer.Add(r, v.offset);
                // key_seen still has its old value here, so the key frame that opens the copy is
                // not reported; Start was called for it instead. Setting the flag any earlier
                // would change that.
                if (key_seen) sound.VideoRecord(leading);
                key_seen = true;
                write_ready();
            } else if (r.frame_type == WZ_FRAME_AUDIO && shape.audio) {
                // Applies the defaults of FindShape, so a record with rate 0 matches a track of
                // 8000 Hz. Samples of another rate or channel count would be misread by the
                // encoder, which was opened for one format.
                const bool same =
                    r.encoding == shape.audio_encoding &&
                    (r.sample_rate == 0 ? 8000 : r.sample_rate) == shape.audio->sample_rate &&
                    (r.channels == 0 ? 1 : r.channels) == shape.audio->channels;
                if (!same) {
                    ++tally.other_audio;
                    return true;
                }
                // Sound before the first picture would start before time 0.
                if (shape.video && !key_seen) return true;
                const std::vector<uint8_t>& samples = pcm.Decode(r);
                // Leaves before the block could set the starting date of a sound-only copy.
                if (samples.empty()) return true;
                const bool dated = HasDate(r);
                if (!shape.video && !key_seen) {
                    // Sound alone: it counts from its own first date.
                    key_seen = true;
                    sound.Start(dated ? DateMicros(r.timestamp) : 0);
                    // No video record will make this call in a sound-only copy, so it is made once
                    // here.
                    sound.VideoRecord(false);
                }
                // An undated block passes 0 with dated false, which keeps a missing date apart
                // from a real one.
                sound.Add(samples.data(), samples.size(), dated, dated ? DateMicros(r.timestamp) : 0);
                write_sound();
            }
            return !failed;
        },
        report, nullptr, plan.start_offset);
    // The order matters: finishing the timer frees its last packets, writing them brings
    // sound_end_us to its final value, and only then can the sound be closed at that time. Closing
    // it first would use an end that is too early.
    if (!failed) {
        timer.Finish();
        write_ready();
        sound.Finish(sound_end_us);
        write_sound();
    }
    progress.Finish(!failed && recognised);
    // A read error may look like the normal end of the input, so it is asked for explicitly; an
    // earlier write failure keeps its own message.
    if (!file.read_error().empty() && !failed) {
        failed = true;
        error = file.read_error();
    }
    // Writes out the encoder's remaining sound and the trailer. It is skipped after a failure, as
    // the file is removed then anyway.
    if (!failed && recognised && !out.Finish(&error)) failed = true;
    if (failed || !recognised)
        return fail(failed ? error : "no recognisable stream format in " + file.name());
    if (!progress.summary_wanted()) return kExitOk;

    const double video_seconds = static_cast<double>(tally.video_end_us) / 1e6;
    // Samples per channel over the rate: an end at sample 80000 with 8000 Hz gives 10 s.
    const double audio_seconds =
        shape.audio ? static_cast<double>(tally.audio_end_samples) / shape.audio->sample_rate : 0.0;
    std::printf("%s: ", out_path.c_str());
    if (shape.video)
        std::printf("%" PRIu64 " video frames (%s %ux%u, %u fps, %.3f s)", tally.video,
                    shape.video->h264 ? "H.264" : "MPEG-4", shape.video->width, shape.video->height,
                    shape.video->frame_rate, video_seconds);
    if (shape.audio)
        std::printf("%s%" PRIu64 " audio blocks (%s, %u Hz, %u channel%s, %.3f s)",
                    shape.video ? ", " : "", tally.audio,
                    *container == Container::Mp4 ? "AAC" : "FLAC",
                    shape.audio->sample_rate, shape.audio->channels,
                    shape.audio->channels == 1 ? "" : "s", audio_seconds);
    // The time is that of the key frame the copy began at, which can be earlier than the --from
    // given.
    if (plan.slot >= 0)
        std::printf(", from %s", FormatTimeMs(static_cast<uint64_t>(
                                     index.Get(static_cast<uint32_t>(plan.slot)).time_us / 1000))
                                     .c_str());
    // The invalid count is printed even when 0; the other reasons appear only when they occurred.
    std::printf("; skipped: %" PRIu64 " invalid records", tally.invalid);
    if (timer.left_out())
        std::printf(", %" PRIu64 " pictures shown before the first key frame", timer.left_out());
    if (tally.before_key)
        std::printf(", %" PRIu64 " frames before the first key frame", tally.before_key);
    if (tally.other_codec)
        std::printf(", %" PRIu64 " frames of another video codec", tally.other_codec);
    if (tally.other_audio)
        std::printf(", %" PRIu64 " audio blocks of other parameters", tally.other_audio);
    std::printf("; %.2f s\n", progress.ElapsedSeconds());
    return kExitOk;
}

}  // namespace

// The extern declaration in commands.h gives this const object external linkage; without it the
// command table in another source file could not refer to it.
const Command kConvertCommand{
    "convert",
    "  convert IN OUT.mkv|OUT.mp4 [--from T] [--to T]\n"
    "      copy into Matroska or MP4 (libavformat)\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
