// Builders of the test streams.
#include "test_streams.h"

#include <random>
#include <string>

#include "parser_harness.h"

namespace wz::parsing::testing {

using writer::AudioFrame;
using writer::FrameSpan;
using writer::KeyExtension;
using writer::PackDateTime;
using writer::StreamWriter;
using writer::VideoFrame;
using writer::VideoKind;

// Builds byte streams for the parser tests from a StreamWriter and a seeded generator. MixedStream
// writes a fixed run of frames, puts at most one kind of damage at the front or in the middle,
// then writes a second run that opens with a key frame. Its lambdas share the writer, the sequence
// counter and the payload store, so the order of their calls decides the frame numbers. Beside the
// bytes it returns the count of whole frames and the offsets where a chunk boundary may change the
// result. RecordingStream works on its own and adds no damage.
TestStream MixedStream(Format format, Damage damage, uint32_t seed) {
    std::mt19937 rng(seed);
    StreamWriter w(format);
    TestStream out;
    const bool standard = format != Format::New;
    std::vector<std::vector<uint8_t>> payloads;  // keeps the spans' bytes alive
    const auto payload = [&](size_t n) -> std::span<const uint8_t> {
        // When the outer vector grows it moves the inner ones, which keep their heap buffers, so
        // spans handed out earlier stay valid.
        payloads.push_back(InertBytes(n, rng));
        return payloads.back();
    };
    const uint32_t when = PackDateTime(2024, 3, 31, 1, 59, 58);

    if (damage == Damage::MidFrameStart) {
        StreamWriter lead(format);
        VideoFrame p{.kind = VideoKind::P, .datetime = when, .sequence = 3, .payload = payload(200)};
        lead.AddVideo(p);
        const auto& b = lead.bytes();
        w.AddRaw(std::span(b).subspan(b.size() / 2));
    }

    uint32_t seq = 10;
    // A key frame takes the current number without raising it, while non_key counts up first. An
    // undamaged Standard stream numbers its video frames 10, 11, 12, 13, then 13 (key), 14, 14
    // (key), 15.
    const auto key = [&](uint32_t encoding, KeyExtension extension, uint32_t width, uint32_t height) {
        VideoFrame f{.kind = VideoKind::Key, .encoding = encoding, .width = width, .height = height,
                     .frame_rate = 25, .interlace_mode = seq % 3, .h264_variant = 1 + seq % 2,
                     .datetime = when + seq, .sequence = seq, .extension = extension,
                     .payload = payload(300 + rng() % 400)};
        ++out.frames;
        return w.AddVideo(f);
    };
    const auto non_key = [&](VideoKind kind, size_t bytes) {
        ++seq;
        VideoFrame f{.kind = kind, .encoding = 4, .datetime = when + seq, .sequence = seq,
                     .payload = payload(bytes)};
        ++out.frames;
        return w.AddVideo(f);
    };
    const auto audio = [&](uint32_t codec, uint32_t rate_code) {
        AudioFrame a{.codec = codec, .rate_code = rate_code, .channels = 1, .datetime = when,
                     .payload = payload(320)};
        ++out.frames;
        return w.AddAudio(a);
    };

    key(4, KeyExtension::Block80Then81, 704, 576);
    audio(22, 2);
    non_key(VideoKind::P, 120);
    if (standard) non_key(VideoKind::B, 90);
    w.AddText("hello, parser", when);
    ++out.frames;
    w.AddData(5, payload(40), when);
    ++out.frames;
    w.AddData(9, payload(24), when);
    ++out.frames;
    if (!standard) {
        w.AddShortInfo(0x01020304);
        ++out.frames;
    }
    const FrameSpan before_damage = non_key(VideoKind::P, 150);
    audio(7, 9);

    switch (damage) {
    case Damage::BadChecksum: {
        const FrameSpan hit = non_key(VideoKind::P, 80);
        w.mutable_bytes()[hit.offset + 23] += 1;
        break;
    }
    case Damage::SequenceGap: {
        // With 13 as the last number used, the next frame gets 19 where 14 would follow.
        seq += 5;
        const FrameSpan gap = non_key(VideoKind::P, 80);
        out.fragile.push_back({gap.offset + gap.length - 1, gap.offset + gap.length - 1});
        break;
    }
    case Damage::Garbage: {
        const FrameSpan last = non_key(VideoKind::P, 60);
        out.fragile.push_back({last.offset + last.length, last.offset + last.length});
        w.AddRaw(payload(37));
        break;
    }
    case Damage::CutFrame: {
        StreamWriter cut(format);
        VideoFrame f{.kind = VideoKind::P, .encoding = 4, .datetime = when, .sequence = ++seq,
                     .payload = payload(200)};
        const FrameSpan whole = cut.AddVideo(f);
        // The span from the cut writer counts from that writer's own start, so the frame's place
        // in w has to be taken before the bytes go in.
        const size_t at = w.bytes().size();
        w.AddRaw(std::span(cut.bytes()).first(whole.length * 3 / 5));
        // The range runs over the full length, not just the bytes written. A 250-byte frame at
        // 1000 leaves 150 bytes but marks 1001 to 1250, which reaches into the frames after it.
        // out.frames stays as it was.
        out.fragile.push_back({at + 1, at + whole.length});
        break;
    }
    case Damage::None:
    case Damage::MidFrameStart: break;
    }
    (void)before_damage;

    key(1, standard ? KeyExtension::Block81Then80 : KeyExtension::Block80Then81, 352, 288);
    non_key(VideoKind::P, 500);
    audio(12, 4);
    if (format == Format::Standard) key(4, KeyExtension::Block82Then81, 1280, 720);
    non_key(VideoKind::P, 250);
    audio(22, 2);
    out.bytes = w.bytes();
    return out;
}

std::vector<uint8_t> RecordingStream(Format format, int seconds, size_t average_video_bytes,
                                     uint32_t seed) {
    std::mt19937 rng(seed);
    StreamWriter w(format);
    // Twice the average covers the largest frame: for 4000, key frames take 6000 bytes and P
    // frames 2000 to 5999, out of 8000. The average must not be 0, as it is also the divisor of
    // the jitter.
    std::vector<uint8_t> video_payload = InertBytes(average_video_bytes * 2, rng);
    std::vector<uint8_t> audio_payload = InertBytes(320, rng);  // 40 ms of 8 kHz G.711
    uint32_t seq = 1;
    for (int s = 0; s < seconds; ++s) {
        // Only minutes and seconds advance, so second 3725 reads 12:02:05 and the clock starts
        // over after an hour.
        const uint32_t when = PackDateTime(2025, 6, 1, 12, s / 60 % 60, s % 60);
        for (int i = 0; i < 25; ++i) {
            const bool key = i == 0;
            const size_t size = key ? average_video_bytes * 3 / 2
                                    : average_video_bytes / 2 + rng() % average_video_bytes;
            // Here key frames use up a number of their own, unlike in MixedStream.
            VideoFrame f{.kind = key ? VideoKind::Key : VideoKind::P, .encoding = 4, .width = 704,
                         .height = 576, .frame_rate = 25, .datetime = when, .sequence = seq++,
                         .payload = std::span(video_payload).first(size)};
            w.AddVideo(f);
            w.AddAudio(AudioFrame{.codec = 22, .rate_code = 2, .channels = 1, .datetime = when,
                                  .payload = audio_payload});
        }
    }
    return w.bytes();
}

}  // namespace wz::parsing::testing
