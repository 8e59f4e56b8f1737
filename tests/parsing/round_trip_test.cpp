// Frames written by our own muxer come back from the parser with every field they carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "parser_harness.h"
#include "parsing/packed_datetime.h"

namespace wz::parsing::testing {
namespace {

using writer::AudioFrame;
using writer::KeyExtension;
using writer::PackDateTime;
using writer::StreamWriter;
using writer::VideoFrame;
using writer::VideoKind;

const char* Name(Format f) { return f == Format::Standard ? "std" : f == Format::Avs ? "avs" : "new"; }

// Parses the writer's output; a last closing frame makes sure the frames before it have
// 16 bytes or more behind them and pass their end check on a real frame start.
std::vector<Fetched> ParseWithClosing(StreamWriter& w, std::mt19937& rng) {
    // With 64 payload bytes the closing audio frame itself has more than the 16 bytes the parser's
    // search wants, so it comes out in the same call and can be taken off below. It is appended to
    // w itself and stays there.
    const std::vector<uint8_t> tail = InertBytes(64, rng);
    w.AddAudio(AudioFrame{.payload = tail});
    auto records = ParseWhole(w.format(), w.bytes());
    // ASSERT_FALSE cannot be used in a function that returns a value, so execution goes on after a
    // failure and the guard keeps pop_back off an empty vector.
    EXPECT_FALSE(records.empty());
    if (!records.empty()) records.pop_back();
    return records;
}

// Runs the key extensions chosen for each format with three codings and three interlace modes, 36
// streams for the standard format and 18 for AVS.
TEST(RoundTrip, KeyFramesOfTheStandardFormats) {
    std::mt19937 rng(1);
    for (Format format : {Format::Standard, Format::Avs}) {
        std::vector<KeyExtension> extensions = {KeyExtension::Block80Then81, KeyExtension::Block81Then80};
        if (format == Format::Standard) {
            extensions.push_back(KeyExtension::Block82Then81);
            extensions.push_back(KeyExtension::Block81Then82);
        }
        struct Coding {
            uint32_t encoding, variant;
        };
        for (KeyExtension extension : extensions) {
            for (Coding coding : {Coding{1, 0}, Coding{4, 1}, Coding{4, 2}}) {
                for (uint32_t interlace : {0u, 1u, 2u}) {
                    // 1918 and 1082 are not multiples of 8, so they come back intact only from an
                    // extension that stores the size exactly; in whole units of 8 they would
                    // shrink to 1912 and 1080. 720 and 480 are 90 and 60 such units and fit either
                    // way.
                    const bool wide = extension == KeyExtension::Block82Then81 ||
                                      extension == KeyExtension::Block81Then82;
                    const auto payload = InertBytes(50 + rng() % 100, rng);
                    // For encoding 1 the writer is handed variant 1 while the expected value is 0,
                    // so the test also shows that no variant is reported for that encoding.
                    VideoFrame key{.kind = VideoKind::Key, .encoding = coding.encoding,
                                   .width = wide ? 1918u : 720u, .height = wide ? 1082u : 480u,
                                   .frame_rate = 30, .interlace_mode = interlace,
                                   .h264_variant = coding.encoding == 4 ? coding.variant : 1,
                                   .datetime = PackDateTime(2031, 12, 24, 23, 59, 1),
                                   .sequence = 77, .extension = extension, .payload = payload};
                    StreamWriter w(format);
                    w.AddVideo(key);
                    // Numbers 78 and 79 continue the key's 77; a gap would turn these records
                    // invalid, with payload length 0 and an empty copy. Neither frame names an
                    // encoding here, yet both are expected below to report the key frame's.
                    w.AddVideo(VideoFrame{.kind = VideoKind::P, .sequence = 78, .payload = payload});
                    w.AddVideo(VideoFrame{.kind = VideoKind::B, .sequence = 79, .payload = payload});
                    const auto records = ParseWithClosing(w, rng);
                    ASSERT_EQ(records.size(), 3u);
                    const WZ_FRAME_INFO& r = records[0].fields;
                    SCOPED_TRACE(::testing::Message() << Name(format) << " ext " << static_cast<int>(extension)
                                                    << " enc " << coding.encoding << " il " << interlace);
                    EXPECT_EQ(r.frame_type, WZ_FRAME_VIDEO);
                    EXPECT_EQ(r.frame_subtype, WZ_VIDEO_KEY);
                    EXPECT_EQ(r.encoding, coding.encoding);
                    EXPECT_EQ(r.h264_variant, coding.variant);
                    EXPECT_EQ(r.interlace_mode, interlace);
                    EXPECT_EQ(r.width, wide ? 1918u : 720u);
                    EXPECT_EQ(r.height, wide ? 1082u : 480u);
                    EXPECT_EQ(r.frame_rate, 30u);
                    EXPECT_EQ(r.year, 2031u);
                    EXPECT_EQ(r.month, 12u);
                    EXPECT_EQ(r.day, 24u);
                    EXPECT_EQ(r.hour, 23u);
                    EXPECT_EQ(r.minute, 59u);
                    EXPECT_EQ(r.second, 1u);
                    EXPECT_EQ(records[0].payload, payload);
                    EXPECT_EQ(records[1].fields.frame_subtype, WZ_VIDEO_P);
                    EXPECT_EQ(records[2].fields.frame_subtype, WZ_VIDEO_B);
                    for (int i = 1; i < 3; ++i) {
                        EXPECT_EQ(records[i].fields.encoding, coding.encoding);
                        EXPECT_EQ(records[i].payload, payload);
                    }
                }
            }
        }
    }
}

TEST(RoundTrip, KeyAndNonKeyFramesOfTheNewFormat) {
    std::mt19937 rng(2);
    for (uint32_t encoding : {4u, 1u, 3u}) {
        // Interlace mode uses 3 bits and frame rate 5 bits of one byte, so rate 31 with modes 0 to
        // 7 reaches the upper limits: mode 7 gives 31 + 7 * 32 = 255. Width 1024 and height 768
        // are stored as 128 and 96, and variants 200 to 207 still fit their byte.
        for (uint32_t interlace = 0; interlace < 8; ++interlace) {
            const auto payload = InertBytes(30 + rng() % 60, rng);
            StreamWriter w(Format::New);
            w.AddVideo(VideoFrame{.kind = VideoKind::Key, .encoding = encoding, .width = 1024,
                                  .height = 768, .frame_rate = 31, .interlace_mode = interlace,
                                  .h264_variant = 200 + interlace,
                                  .datetime = PackDateTime(2063, 1, 1, 0, 0, 59), .sequence = 254,
                                  .payload = payload});
            // A non-key frame states its encoding in its own start code, so after a key of
            // encoding 3 these frames report 4, not the key's value.
            const uint32_t non_key_encoding = encoding == 3 ? 4 : encoding;
            // The key has 254, so the three frames run on without a gap: 256 and 257 keep only
            // their low 8 bits, and 0 counts as the successor of 255.
            for (uint32_t seq : {255u, 256u, 257u}) {  // written as 255, 0, 1
                w.AddVideo(VideoFrame{.kind = VideoKind::P, .encoding = non_key_encoding,
                                      .sequence = seq, .payload = payload});
            }
            const auto records = ParseWithClosing(w, rng);
            ASSERT_EQ(records.size(), 4u);
            const WZ_FRAME_INFO& r = records[0].fields;
            EXPECT_EQ(r.encoding, encoding);
            EXPECT_EQ(r.interlace_mode, interlace);
            EXPECT_EQ(r.frame_rate, 31u);
            EXPECT_EQ(r.width, 1024u);
            EXPECT_EQ(r.height, 768u);
            EXPECT_EQ(r.h264_variant, 200 + interlace);
            EXPECT_EQ(r.year, 2063u);
            EXPECT_EQ(r.second, 59u);
            EXPECT_EQ(records[0].payload, payload);
            for (int i = 1; i < 4; ++i) {
                EXPECT_EQ(records[i].fields.frame_subtype, WZ_VIDEO_P);
                EXPECT_EQ(records[i].fields.encoding, non_key_encoding);
                EXPECT_EQ(records[i].payload, payload) << i;
            }
        }
    }
}

TEST(RoundTrip, AudioOfEveryFormat) {
    std::mt19937 rng(3);
    // Indexed by rate code. Codes 0, 2 and 10 are all expected to give 8000 Hz.
    const uint32_t kRates[] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000, 8000};
    for (Format format : {Format::Standard, Format::Avs, Format::New}) {
        for (uint32_t codec : {22u, 14u, 12u, 7u, 30u}) {
            for (uint32_t rate_code = 0; rate_code <= 10; ++rate_code) {
                // The new format's audio header has no channel count and its records report 1, so
                // only the other two formats vary it: even rate codes use 1 channel, odd ones 2.
                const uint32_t channels = format == Format::New ? 1 : 1 + rate_code % 2;
                const auto payload = InertBytes(64, rng);
                StreamWriter w(format);
                w.AddAudio(AudioFrame{.codec = codec, .rate_code = rate_code, .channels = channels,
                                      .datetime = PackDateTime(2020, 2, 29, 12, 0, 0), .payload = payload});
                const auto records = ParseWithClosing(w, rng);
                ASSERT_EQ(records.size(), 1u);
                const WZ_FRAME_INFO& r = records[0].fields;
                SCOPED_TRACE(::testing::Message() << Name(format) << " codec " << codec << " rate " << rate_code);
                EXPECT_EQ(r.frame_type, WZ_FRAME_AUDIO);
                EXPECT_EQ(r.encoding, codec);
                EXPECT_EQ(r.sample_rate, kRates[rate_code]);
                EXPECT_EQ(r.bits_per_sample, codec == 7 || codec == 30 ? 8u : 16u);
                EXPECT_EQ(r.channels, channels);
                EXPECT_EQ(records[0].payload, payload);
            }
        }
    }
}

TEST(RoundTrip, TextAndDataRecords) {
    std::mt19937 rng(4);
    for (Format format : {Format::Standard, Format::Avs, Format::New}) {
        const auto data = InertBytes(33, rng);
        StreamWriter w(format);
        w.AddText("frame text", PackDateTime(2024, 7, 1, 8, 9, 10));
        w.AddData(5, data);
        w.AddData(9, data);
        // Written only in the new format, so that one expects four records. The parser gives this
        // record a payload length of 4 but a frame length of 0.
        if (format == Format::New) w.AddShortInfo(0xA1B2C3D4);
        const auto records = ParseWithClosing(w, rng);
        SCOPED_TRACE(Name(format));
        ASSERT_EQ(records.size(), format == Format::New ? 4u : 3u);
        for (const auto& r : records) EXPECT_EQ(r.fields.frame_type, WZ_FRAME_DATA);
        if (format == Format::New) {
            // Information frames: the payload as written, no subtype.
            EXPECT_EQ(std::string(records[0].payload.begin(), records[0].payload.end()), "frame text");
            EXPECT_EQ(records[1].payload, data);
            EXPECT_EQ(records[3].fields.payload_length, 4u);
            EXPECT_EQ(records[3].fields.frame_length, 0u);
        } else {
            EXPECT_EQ(records[0].fields.frame_subtype, WZ_DATA_TEXT);
            EXPECT_EQ(std::string(records[0].payload.begin(), records[0].payload.end()), "frame text");
            EXPECT_EQ(records[0].fields.month, 7u);
            EXPECT_EQ(records[1].fields.frame_subtype, WZ_DATA_KIND5);
            EXPECT_EQ(records[1].payload, data);
            // Kind 9 is reported without a subtype, unlike kind 5 above, but its payload is still
            // delivered.
            EXPECT_EQ(records[2].fields.frame_subtype, 0u);
            EXPECT_EQ(records[2].payload, data);
        }
    }
}

// A rejected frame still produces a record, so each entry in the expected lists stands for one
// written frame. In the standard formats 14 fails for its gap, 16 for its checksum and 17 for the
// garbage behind it, while 18 is valid again. In the new format 14 fails for its gap and 15 for
// the garbage, and 16 is valid.
TEST(RoundTrip, FaultsInjectedByTheWriter) {
    std::mt19937 rng(5);
    for (Format format : {Format::Standard, Format::Avs, Format::New}) {
        SCOPED_TRACE(Name(format));
        const auto payload = InertBytes(80, rng);
        StreamWriter w(format);
        const auto p = [&](uint32_t seq) {
            return w.AddVideo(VideoFrame{.kind = VideoKind::P, .sequence = seq, .payload = payload});
        };
        w.AddVideo(VideoFrame{.kind = VideoKind::Key, .sequence = 10, .payload = payload});
        p(11);
        p(14);  // gap
        // Follows the rejected 14, which has become the reference for the next number.
        p(15);
        if (format != Format::New) {
            const auto hit = p(16);
            // Flipping a bit always changes the byte, so the stored checksum no longer matches the
            // header. The new format is left out because its header has no checksum.
            w.mutable_bytes()[hit.offset + 23] ^= 0x40;  // checksum
            w.RewriteChecksum(p(17));
        }
        // These bytes cannot look like a frame start, so the parser has to get past all 29 to find
        // the next frame.
        w.AddRaw(InertBytes(29, rng));  // garbage: the frame before it fails its end check
        p(format == Format::New ? 16 : 18);
        const auto records = ParseWithClosing(w, rng);
        std::vector<bool> valid;
        for (const auto& r : records) valid.push_back(r.fields.payload_length != 0);
        const std::vector<bool> expected =
            format == Format::New ? std::vector<bool>{true, true, false, false, true}
                                  : std::vector<bool>{true, true, false, true, false, false, true};
        EXPECT_EQ(valid, expected);
    }
}

#if defined(_WIN32)
TEST(Timestamp, LocalTimeOfTheMachine) {
    GTEST_SKIP() << "the zones are POSIX TZ rules; Windows takes the zone from the system's settings";
}
#else
TEST(Timestamp, LocalTimeOfTheMachine) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may overwrite or free what getenv returned; later only whether saved
    // was null matters.
    const std::string restore = saved != nullptr ? saved : "";
    struct Case {
        const char* tz;
        // In POSIX rules the sign is reversed: XYZ-2 is two hours ahead of UTC, so local 02:30:15
        // is 00:30:15 UTC, 7200 seconds less, and XYZ+5 is five hours behind, 18000 seconds more.
        // None of the strings names a summer time, so no shift applies.
        uint32_t expected;
    };
    // 2024-03-31 02:30:15 is 1711852215 seconds after 1970-01-01 00:00 UTC.
    for (Case c : {Case{"UTC0", 1711852215u}, Case{"XYZ-2", 1711852215u - 7200}, Case{"XYZ+5", 1711852215u + 18000}}) {
        setenv("TZ", c.tz, 1);
        tzset();
        StreamWriter w(Format::New);
        w.AddVideo(VideoFrame{.datetime = PackDateTime(2024, 3, 31, 2, 30, 15),
                              .payload = std::vector<uint8_t>(20, 0x90)});
        std::mt19937 rng(6);
        const auto records = ParseWithClosing(w, rng);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fields.timestamp, c.expected) << c.tz;
    }
    if (saved != nullptr) {
        setenv("TZ", restore.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // The restored zone must be loaded as well, or later conversions in this process could still
    // use the last case's zone.
    tzset();
}
#endif

}  // namespace
}  // namespace wz::parsing::testing
