// libswresample for the muxer's WAV input.
#include "sound_resample.h"

#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "av_error.h"

namespace wz::tool {
namespace {

// Channel counts libswresample gets a default layout for, and the input frames converted
// per call (bounds the 24-bit unpacking buffer).
constexpr uint32_t kMaxChannels = 64;
constexpr size_t kFramesPerCall = 1 << 15;

// swr_free takes the address of the pointer and nulls it; here that is only the deleter's own
// copy.
struct SwrFree {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

// Sizes as stored in the input, hence 3 for kS24 although FormatOf passes those samples on as
// 32-bit.
size_t BytesPerSample(PcmLayout layout) {
    switch (layout) {
        case PcmLayout::kU8: return 1;
        case PcmLayout::kS16: return 2;
        case PcmLayout::kS24: return 3;
        case PcmLayout::kS32:
        case PcmLayout::kF32: return 4;
        case PcmLayout::kF64: return 8;
    }
    // Reached only by a value outside the enum; 2 bytes match the S16 that FormatOf falls back to.
    return 2;
}

// libswresample has no packed 24-bit format: those samples go in as 32-bit.
AVSampleFormat FormatOf(PcmLayout layout) {
    switch (layout) {
        case PcmLayout::kU8: return AV_SAMPLE_FMT_U8;
        case PcmLayout::kS16: return AV_SAMPLE_FMT_S16;
        case PcmLayout::kS24:
        case PcmLayout::kS32: return AV_SAMPLE_FMT_S32;
        case PcmLayout::kF32: return AV_SAMPLE_FMT_FLT;
        case PcmLayout::kF64: return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_S16;
}

// Returns false so that callers can set the message and leave in one statement.
bool Fail(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
}

}  // namespace

// Feeds the source through one converter in slices, then flushes it. On failure, out may already
// hold the samples of earlier slices.
bool ToStreamSound(const PcmSource& source, std::vector<int16_t>* out, std::string* error) {
    out->clear();
    // Zero channels or a zero rate would otherwise end in a division by zero further down.
    if (source.channels == 0 || source.channels > kMaxChannels || source.sample_rate == 0)
        return Fail(error, "WAV sound of " + std::to_string(source.channels) + " channels at " +
                               std::to_string(source.sample_rate) + " Hz cannot be converted");
    AVChannelLayout in_layout{}, out_layout{};
    av_channel_layout_default(&in_layout, static_cast<int>(source.channels));
    av_channel_layout_default(&out_layout, 1);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16,
                                 static_cast<int>(kStreamSampleRate), &in_layout,
                                 FormatOf(source.layout), static_cast<int>(source.sample_rate),
                                 0, nullptr);
    // Ownership is taken before rc is looked at, so every return below frees the context.
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    // The context keeps its own copies of the layouts, so these can go before swr_init.
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (rc < 0 || !swr) return Fail(error, DescribeAvError("cannot set up libswresample", rc));
    rc = swr_init(swr.get());
    if (rc < 0) return Fail(error, DescribeAvError("cannot set up libswresample", rc));

    const size_t in_sample = BytesPerSample(source.layout);
    const size_t frame_bytes = in_sample * source.channels;
    // The division drops a partial frame: 100 bytes of 24-bit stereo, at 6 bytes a frame, make 16
    // frames and leave 4 bytes unused.
    const size_t frames = source.data.size() / frame_bytes;
    // Only an estimate to save reallocations: 44100 frames at 44100 Hz reserve 8000 + 64 samples.
    // The product is 64-bit so that long input does not overflow it.
    out->reserve(static_cast<size_t>(static_cast<uint64_t>(frames) * kStreamSampleRate /
                                     source.sample_rate) + 64);
    std::vector<int32_t> widened;  // 24-bit samples as 32-bit
    std::vector<int16_t> block;
    // One call: at most kFramesPerCall input frames (nullptr: the flush at the end).
    auto convert = [&](const uint8_t* in, size_t count) {
        // An upper bound that includes samples still buffered in the converter, not the exact
        // count.
        const int room = swr_get_out_samples(swr.get(), static_cast<int>(count));
        if (room < 0) return false;
        // The extra element keeps the buffer non-empty when room is 0, so data() is a usable
        // pointer.
        block.resize(static_cast<size_t>(room) + 1);
        uint8_t* out_planes[] = {reinterpret_cast<uint8_t*>(block.data())};
        const uint8_t* in_planes[] = {in};
        // To flush, the plane array itself has to be null; an array holding a null plane is not
        // the same.
        const int got = swr_convert(swr.get(), out_planes, room + 1, in ? in_planes : nullptr,
                                    static_cast<int>(count));
        if (got < 0) return false;
        // The output is mono, so got counts array elements as well as samples.
        out->insert(out->end(), block.begin(), block.begin() + got);
        return true;
    };
    for (size_t done = 0; done < frames; done += kFramesPerCall) {
        // 70000 frames go in as 32768, 32768 and 4464.
        const size_t count = std::min(kFramesPerCall, frames - done);
        const uint8_t* in = source.data.data() + done * frame_bytes;
        if (source.layout == PcmLayout::kS24) {
            widened.resize(count * source.channels);
            for (size_t i = 0; i < widened.size(); ++i) {
                const uint8_t* s = in + 3 * i;
                // The three bytes land in the upper 24 bits, which keeps sign and relative
                // loudness: 00 00 80 becomes 0x80000000, the lowest value in both widths. Shifting
                // as unsigned avoids overflowing a signed int.
                widened[i] = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 |
                                                  static_cast<uint32_t>(s[1]) << 16 |
                                                  static_cast<uint32_t>(s[2]) << 24);
            }
            in = reinterpret_cast<const uint8_t*>(widened.data());
        }
        if (!convert(in, count)) return Fail(error, "libswresample failed on the WAV sound");
    }
    // The resampler holds back some samples while it waits for more input; without this call the
    // end of the sound would be lost.
    if (!convert(nullptr, 0)) return Fail(error, "libswresample failed on the WAV sound");
    return true;
}

}  // namespace wz::tool
