// The soak's streams, muxed by our own writer from test-pattern frames of our own encoder.
#include "soak_corpus.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace wz::soak {
namespace {

using samplegen::Codec;
using samplegen::EncodedFrame;
using writer::AudioFrame;
using writer::Format;
using writer::FrameSpan;
using writer::StreamWriter;
using writer::VideoFrame;
using writer::VideoKind;

// Encodes a test pattern once per codec and picture size, muxes those frames into a stream for
// each mix of format, codec and kind of fault, and adds two streams of random bytes. BuildCorpus
// drives this: AppendRun writes frames and sound through a StreamWriter and notes where the video
// landed, and Damage uses those positions to spoil payloads. One generator, seeded by the caller,
// feeds sound, damage and random streams in turn, so one draw more or less changes the random
// bytes that follow.
constexpr int kFrameRate = 25;
constexpr int kFrames = 50;
constexpr int kGop = 25;
constexpr PictureSize kSmall{176, 144};
constexpr PictureSize kCif{352, 288};
// Audio codes the records carry: mu-law, A-law, 16-bit PCM, and two of the codes that select
// no audio decoder of their own.
constexpr uint32_t kAudioCodes[] = {writer::kAudioUlaw, writer::kAudioAlaw, writer::kAudioPcm16,
                                    2, 5};
constexpr size_t kSoundBlockBytes = 320;  // 40 ms of 8-bit 8 kHz sound
constexpr size_t kRandomStreamBytes = 96 * 1024;

using FrameCache = std::map<std::pair<int, int>, std::vector<EncodedFrame>>;

const char* FormatName(Format format) {
    switch (format) {
        case Format::Standard:
            return "std";
        case Format::Avs:
            return "avs";
        case Format::New:
            return "new";
    }
    return "?";
}

// The spans are offsets into bytes as the writer laid them out, so they hold only until a range is
// cut out.
struct Muxed {
    std::vector<uint8_t> bytes;
    std::vector<FrameSpan> video_spans;
};

// One run of the pattern at size into out; every second video frame is followed by a sound
// block of one of the audio codes. skip_sequence drops that frame (a sequence gap).
void AppendRun(StreamWriter& out, const std::vector<EncodedFrame>& frames, Codec codec,
               PictureSize size, uint32_t* sequence, uint32_t audio_code, int skip_sequence,
               std::vector<FrameSpan>* spans, std::mt19937& random) {
    std::vector<uint8_t> sound(kSoundBlockBytes);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Counting before the skip test is what makes the gap: with skip_sequence 7 the records
        // carry 1 to 7, then 9, and the sound block due after that frame is left out too. The
        // caller keeps the count, so a second run of 50 frames starts at 51.
        ++*sequence;
        if (static_cast<int>(i) == skip_sequence) continue;
        VideoFrame v;
        v.kind = frames[i].key ? VideoKind::Key : VideoKind::P;
        v.encoding = codec == Codec::H264 ? 4 : 1;
        v.width = size.width;
        v.height = size.height;
        v.frame_rate = kFrameRate;
        v.datetime = writer::PackDateTime(2026, 12, 24, 18, static_cast<int>(i / 60 % 60),
                                          static_cast<int>(i / kFrameRate % 60));
        v.sequence = *sequence;
        v.payload = frames[i].data;
        try {
            // A span is stored only when the writer accepts the frame. After a throw the sequence
            // number stays used and the sound below is still added.
            spans->push_back(out.AddVideo(v));
        } catch (const std::exception&) {
            // a value this format cannot carry: the frame is left out
        }
        if (i % 2 == 1) {
            for (uint8_t& b : sound) b = static_cast<uint8_t>(random());
            AudioFrame a;
            a.codec = audio_code;
            a.datetime = v.datetime;
            a.payload = sound;
            try {
                out.AddAudio(a);
            } catch (const std::exception&) {
            }
        }
    }
}

// Overwrites a few runs inside video payloads and cuts a few byte ranges out.
void Damage(Muxed& muxed, std::mt19937& random) {
    std::vector<uint8_t>& bytes = muxed.bytes;
    // Overwriting must come before cutting, since an erase moves the bytes behind it and leaves
    // the spans pointing at the wrong places.
    for (int run = 0; run < 6 && !muxed.video_spans.empty(); ++run) {
        const FrameSpan& span = muxed.video_spans[random() % muxed.video_spans.size()];
        const size_t payload_end = span.offset + span.length;
        if (span.payload_offset + 8 >= payload_end) continue;
        // The check above keeps this from being zero, which the modulo needs. A 20-byte payload
        // gives room 12, so a run starts 0 to 11 bytes in, and one started at 11 is capped at the
        // 9 bytes left.
        const size_t room = payload_end - span.payload_offset - 8;
        const size_t at = span.payload_offset + random() % room;
        const size_t n = std::min<size_t>(1 + random() % 64, payload_end - at);
        for (size_t i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(random());
    }
    for (int cut = 0; cut < 3 && bytes.size() > 4096; ++cut) {
        // The size test above keeps the subtraction from wrapping. The start is at most size -
        // 2049 and the length at most 2000, so the cut ends 49 bytes or more before the end. It
        // may hit headers and sound as well as video.
        const size_t at = random() % (bytes.size() - 2048);
        const size_t n = 1 + random() % 2000;
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
}

}  // namespace

bool BuildCorpus(uint32_t seed, std::vector<SoakStream>* corpus, std::string* error) {
    std::mt19937 random(seed);
    FrameCache cache;
    for (Codec codec : {Codec::H264, Codec::Mpeg4}) {
        for (PictureSize size : {kSmall, kCif}) {
            samplegen::VideoParams params;
            params.codec = codec;
            params.width = static_cast<int>(size.width);
            params.height = static_cast<int>(size.height);
            params.frame_rate = kFrameRate;
            params.frames = kFrames;
            params.gop = kGop;
            // The key holds codec and width but no height, so two sizes of equal width would share
            // an entry. A failure returns before corpus has been touched.
            if (!samplegen::EncodeTestPattern(
                    params, &cache[{static_cast<int>(codec), static_cast<int>(size.width)}],
                    error)) {
                return false;
            }
        }
    }
    const auto frames_of = [&](Codec codec, PictureSize size) -> const std::vector<EncodedFrame>& {
        return cache[{static_cast<int>(codec), static_cast<int>(size.width)}];
    };

    uint32_t audio_index = 0;
    for (Format format : {Format::Standard, Format::Avs, Format::New}) {
        for (Codec codec : {Codec::H264, Codec::Mpeg4}) {
            const std::string base = std::string(FormatName(format)) + "-" +
                                     (codec == Codec::H264 ? "h264" : "mpeg4");
            enum Kind { kGood, kDamaged, kGap, kSizeChange };
            for (Kind kind : {kGood, kDamaged, kGap, kSizeChange}) {
                StreamWriter out(format);
                Muxed muxed;
                uint32_t sequence = 0;
                // The 24 muxed streams take the five codes in turn. With four kinds per codec and
                // format, the good streams get indexes 0, 4, 3, 2, 1, 0, and likewise each other
                // kind meets all five codes.
                const uint32_t audio = kAudioCodes[audio_index++ % std::size(kAudioCodes)];
                const PictureSize first = kind == kSizeChange ? kSmall : kCif;
                AppendRun(out, frames_of(codec, first), codec, first, &sequence, audio,
                          kind == kGap ? 7 : -1, &muxed.video_spans, random);
                SoakStream stream;
                stream.sizes.push_back(first);
                if (kind == kSizeChange) {
                    AppendRun(out, frames_of(codec, kCif), codec, kCif, &sequence, audio, -1,
                              &muxed.video_spans, random);
                    stream.sizes.push_back(kCif);
                }
                out.AddText("end");  // closes the last frame
                muxed.bytes = out.bytes();
                if (kind == kDamaged) Damage(muxed, random);
                // Indexed by Kind, so the order must follow the enum.
                static const char* const kKindNames[] = {"good", "damaged", "gap", "sizes"};
                stream.name = base + "-" + kKindNames[kind];
                stream.bytes = std::move(muxed.bytes);
                corpus->push_back(std::move(stream));
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        SoakStream stream;
        stream.name = "random-" + std::to_string(i);
        stream.random = true;
        stream.bytes.resize(kRandomStreamBytes);
        for (uint8_t& b : stream.bytes) b = static_cast<uint8_t>(random());
        corpus->push_back(std::move(stream));
    }
    return true;
}

}  // namespace wz::soak
