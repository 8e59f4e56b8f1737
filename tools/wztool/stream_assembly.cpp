// Interleaving and dating of the muxer's and the sample's frames.
#include "stream_assembly.h"

#include <algorithm>
#include <stdexcept>

#include "display_order.h"

namespace wz::tool {
namespace {

using namespace std::chrono;

// Merges a picture track and a sound track into one stream in time order. AssembleStream cuts the
// sound into blocks of kBlockMs, compares the next picture's time with the next block's, and
// passes the earlier one, dated from the start time, to a StreamWriter. The other functions give
// callers the block count, the length, the format and a start date.
constexpr uint32_t kBlockMs = 40;
// 8000 * 40 / 1000 = 320 samples.
constexpr uint32_t kSamplesPerBlock = 8000 * kBlockMs / 1000;
constexpr uint32_t kRateCode8000 = 2;

// Rounding down with floor rather than towards zero keeps the time of day non-negative for dates
// before 1970 too.
uint32_t Packed(sys_seconds when) {
    const sys_days day = floor<days>(when);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> clock(when - day);
    return writer::PackDateTime(
        static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
        static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
}

// Tells whether a side can be stored as a count of 8-pixel units in one byte: 1080 gives 135 and
// fits, 2048 gives 256 and does not.
bool FitsEighths(uint32_t pixels) {
    return pixels % 8 == 0 && pixels / 8 <= 0xFF;
}

}  // namespace

size_t SoundBlockCount(const AudioTrack& audio) {
    if (audio.codec == 0) return 0;
    const size_t block_bytes = kSamplesPerBlock * audio.bytes_per_sample;
    // Rounds up so that a short last block counts: at one byte per sample, 1000 bytes make 4
    // blocks, the last of 40 bytes. AssembleStream repeats this formula, so change both together.
    return (audio.bytes.size() + block_bytes - 1) / block_bytes;
}

// The longer of the two tracks. The sound's divisor works out as 1000 * 320 / 40 = 8000 samples
// per second.
double StreamSpanSeconds(const VideoTrack& video, const AudioTrack& audio) {
    const double pictures = video.frame_rate == 0 ? 0.0
                                                  : static_cast<double>(video.frames.size()) /
                                                        video.frame_rate;
    const double sound = audio.codec == 0 ? 0.0
                                          : static_cast<double>(audio.bytes.size() /
                                                                audio.bytes_per_sample) /
                                                (1000.0 * kSamplesPerBlock / kBlockMs);
    return std::max(pictures, sound);
}

// Leaves *format untouched when the name is unknown.
bool ParseFormatName(const std::string& name, writer::Format* format) {
    if (name == "std")
        *format = writer::Format::Standard;
    else if (name == "avs")
        *format = writer::Format::Avs;
    else if (name == "new")
        *format = writer::Format::New;
    else
        return false;
    return true;
}

sys_seconds DefaultStartDate() {
    return sys_days(year(2025) / June / 1) + hours(12);
}

// Appends to out without clearing it, and only after everything was written, so a failure leaves
// out as it was.
bool AssembleStream(const Assembly& how, const VideoTrack& video, const AudioTrack& audio,
                    std::vector<uint8_t>* out, std::string* error) {
    if (video.frame_rate == 0) {
        *error = "frame rate 0";
        return false;
    }
    writer::StreamWriter w(how.format);
    const size_t block_bytes = kSamplesPerBlock * audio.bytes_per_sample;
    const size_t blocks =
        audio.codec == 0 ? 0 : (audio.bytes.size() + block_bytes - 1) / block_bytes;
    try {
        if (!how.text.empty()) w.AddText(how.text, Packed(how.start));
        // Pictures are dated by their presentation time, as a recorder dates what it shows.
        const std::vector<uint32_t> shown_at = DisplayPositions(video);
        size_t v = 0;
        size_t a = 0;
        while (v < video.frames.size() || a < blocks) {
            // Times in milliseconds times the frame rate, to stay in integers; video first on a
            // tie.
            const uint64_t video_time = uint64_t{v} * 1000;
            // Both sides are scaled alike, so no rounding creeps in. At 30 fps picture 1 (1000)
            // goes before block 1 (40 * 30 = 1200), and picture 2 (2000) after it.
            const uint64_t audio_time = uint64_t{a} * kBlockMs * video.frame_rate;
            // Once one track has run out, the other is taken without comparing times.
            if (v < video.frames.size() && (a >= blocks || video_time <= audio_time)) {
                const EsFrame& es = video.frames[v];
                writer::VideoFrame f;
                f.kind = es.kind;
                f.encoding = video.encoding;
                f.width = video.width;
                f.height = video.height;
                f.frame_rate = video.frame_rate;
                f.interlace_mode = video.interlace_mode;
                f.h264_variant = video.encoding == 4 ? video.h264_variant : 0;
                // v follows storage order, while shown_at gives the display position. The integer
                // division yields whole seconds: position 30 at 25 fps is dated start + 1 s.
                f.datetime = Packed(how.start + seconds(shown_at[v] / video.frame_rate));
                f.sequence = static_cast<uint32_t>(v + 1);
                // In the standard format a side that fails FitsEighths, such as 2560 (320 units),
                // needs the other extension; the other formats use Block80Then81 for any size.
                f.extension = how.format == writer::Format::Standard &&
                                      !(FitsEighths(f.width) && FitsEighths(f.height))
                                  ? writer::KeyExtension::Block82Then81
                                  : writer::KeyExtension::Block80Then81;
                f.payload = es.bytes;
                w.AddVideo(f);
                ++v;
            } else {
                writer::AudioFrame f;
                f.codec = audio.codec;
                f.rate_code = kRateCode8000;
                f.channels = 1;
                f.datetime = Packed(how.start + seconds(a * kBlockMs / 1000));
                const size_t begin = a * block_bytes;
                // The last block may be shorter than block_bytes, and subspan must not reach past
                // the end.
                f.payload =
                    audio.bytes.subspan(begin, std::min(block_bytes, audio.bytes.size() - begin));
                w.AddAudio(f);
                ++a;
            }
        }
    } catch (const std::exception& e) {
        *error = std::string("the chosen format cannot carry this stream: ") + e.what();
        return false;
    }
    out->insert(out->end(), w.bytes().begin(), w.bytes().end());
    return true;
}

}  // namespace wz::tool
