// wztool convert and extract end to end: the outputs as ffprobe, ffmpeg and libavcodec see
// them, damaged input, and bad usage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "../../decoders/av_reference.h"
#include "samplegen/g711_encode.h"
#include "samplegen/test_pattern.h"
#include "leading_pictures.h"
#include "stream_assembly.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using wz::samplegen::Codec;

using wz::tool::testing::Quote;
using wz::tool::testing::RunResult;
using wz::tool::testing::Slurp;

// An empty fixture that gives these tests their own suite name; ToolTest supplies what they share:
// Path and Write for scratch files, Tool to run wztool, Shell for other commands and Probe for
// reading a result back.
class ConvertTest : public wz::tool::testing::ToolTest {};

// Finds the nth line of the form key=value, counting from 0, and returns its value, or an empty
// string when there are fewer. The key must start its line, so asking for duration does not match
// a longer key that merely ends in it. The key goes into the pattern unescaped, so it must hold no
// regex metacharacters.
std::string Field(const std::string& text, const std::string& key, int nth = 0) {
    std::string pattern("(^|\n)");
    // The value stops before its newline, which leaves that newline for the next match to begin
    // with; consuming it here would make the search miss a key on the very next line.
    pattern.append(key).append("=([^\n]*)");
    // This has to be a named object: the iterator keeps a pointer to the regex, so a temporary
    // would leave it dangling.
    const std::regex re(pattern);
    auto it = std::sregex_iterator(text.begin(), text.end(), re);
    // The end test comes before each step because advancing an end iterator is undefined; asking
    // for a missing nth therefore falls through to the empty string.
    for (int i = 0; i < nth && it != std::sregex_iterator(); ++i) ++it;
    return it == std::sregex_iterator() ? "" : (*it)[2].str();
}

// What the parser makes of a stream fed in one call: the offsets of its valid P frames,
// its valid video records and its invalid records.
struct Parsed {
    std::vector<uint64_t> p_frames;
    size_t video = 0;
    size_t invalid = 0;
};

// Feeds the whole stream at once and drains the records. Offsets come from subtracting the
// buffer's start from frame_start, which relies on records pointing into the buffer passed in, so
// bytes must stay alive and unresized until the loop ends. Audio records are read but not counted.
Parsed Parse(std::vector<uint8_t> bytes) {
    Parsed out;
    void* parser = WZSP_Init(nullptr, 0);
    WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
        // An empty payload marks an invalid record. It is tested before the frame type, so a
        // damaged video frame counts as invalid and not as video as well.
        if (r->payload_length == 0) {
            ++out.invalid;
        } else if (r->frame_type == WZ_FRAME_VIDEO) {
            ++out.video;
            if (r->frame_subtype == WZ_VIDEO_P) out.p_frames.push_back(static_cast<uint64_t>(r->frame_start - bytes.data()));
        }
    }
    WZSP_Free(parser);
    return out;
}

TEST_F(ConvertTest, ConvertedFilesShowTheStreamsFramesDurationAndSize) {
    struct Case {
        const char* codec;
        const char* format;
        const char* container;
        const char* video_name;
        const char* audio_name;
    } cases[] = {
        {"h264", "std", "mkv", "h264", "flac"},
        {"h264", "new", "mp4", "h264", "aac"},
        {"mpeg4", "avs", "mkv", "mpeg4", "flac"},
        {"mpeg4", "std", "mp4", "mpeg4", "aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.format + " -> " + c.container);
        const std::string in = Path("in.wz"), out = Path(std::string("out.") + c.container);
        ASSERT_EQ(Tool({"sample", in, "--codec", c.codec, "--format", c.format, "--size", "176x144", "--seconds", "2"})
                      .status, 0);
        const RunResult run = Tool({"convert", in, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("50 video frames"), std::string::npos) << run.out;
        const std::string probe = Probe(out);
        EXPECT_EQ(Field(probe, "nb_streams"), "2") << probe;
        EXPECT_EQ(Field(probe, "codec_name", 0), c.video_name);
        EXPECT_EQ(Field(probe, "codec_name", 1), c.audio_name);
        EXPECT_EQ(Field(probe, "width"), "176");
        EXPECT_EQ(Field(probe, "height"), "144");
        EXPECT_EQ(Field(probe, "nb_read_frames", 0), "50");
        EXPECT_EQ(Field(probe, "sample_rate"), "8000");
        EXPECT_NEAR(std::atof(Field(probe, "duration").c_str()), 2.0, 0.05) << probe;
        // And it plays through without a decoding error.
        const RunResult decode = Shell("ffmpeg -v error -i " + Quote(out) + " -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.err, "");
    }
}

TEST_F(ConvertTest, DamagedInputConvertsWithItsInvalidFramesSkipped) {
    const std::string in = Path("in.wz"), out = Path("out.mkv");
    ASSERT_EQ(Tool({"sample", in, "--size", "176x144", "--seconds", "2"}).status, 0);
    std::vector<uint8_t> bytes = Slurp(in);
    const std::vector<uint64_t> p_frames = Parse(bytes).p_frames;
    ASSERT_EQ(p_frames.size(), 48u);
    // Break the header check of three P frames (their kind byte); the frame after each
    // damaged run then breaks the sequence and is invalid too.
    for (size_t i : {5u, 6u, 30u}) bytes[p_frames[i] + 4] ^= 0x01;
    Write("damaged.wz", bytes);
    const Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.invalid, 5u);
    ASSERT_EQ(parsed.video, 45u);
    const RunResult run = Tool({"convert", Path("damaged.wz"), out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("skipped: 5 invalid records"), std::string::npos) << run.out;
    const std::string probe = Probe(out);
    EXPECT_EQ(Field(probe, "nb_read_frames", 0), "45") << probe;
    EXPECT_NE(run.out.find("50 audio blocks"), std::string::npos) << run.out;  // every audio block kept
    // The key frames keep the times on the dates: the duration stays.
    EXPECT_NEAR(std::atof(Field(probe, "duration").c_str()), 2.0, 0.05) << probe;
}

// The μ-law expansion of G.711, as a reference for the WAV samples (the library's decoder
// gives -2/+2 for the two zero codes; this gives 0).
int MuLaw(uint8_t code) {
    // G.711 sends the code inverted, so the bits are flipped back first: sign in the top bit, then
    // three bits of exponent and four of mantissa. Code 0x80 becomes 0x7F, t = (120 + 132) << 7 =
    // 32256, and the result is 32256 - 132 = 32124; code 0x00 gives -32124. Code 0xFF becomes 0, t
    // = 132, and the result is 0.
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// Assembles the stream from frames and sound made here instead of calling the sample command, so
// the exact bytes that went in are known. The extracted video must equal them byte for byte, and
// the WAV must match them after decoding.
TEST_F(ConvertTest, ExtractGivesTheEncodedFramesAndTheDecodedSound) {
    // Only the first pair spells out its type; the braces after it take the type deduced from that
    // one.
    for (auto [codec, es_name] : {std::pair{Codec::H264, "out.h264"}, {Codec::Mpeg4, "out.m4v"}}) {
        SCOPED_TRACE(es_name);
        const auto frames = wz::decoders::testing::EncodePattern(codec, 176, 144, 40);
        wz::tool::VideoTrack video;
        video.encoding = codec == Codec::H264 ? 4 : 1;
        video.width = 176;
        video.height = 144;
        std::vector<uint8_t> expected_es;
        for (const auto& f : frames) {
            video.frames.push_back(wz::tool::EsFrame{f.data, f.key ? wz::writer::VideoKind::Key : wz::writer::VideoKind::P});
            // Appended in stream order with nothing in between, since the extracted file must hold
            // the frames alone, without any of the container's headers.
            expected_es.insert(expected_es.end(), f.data.begin(), f.data.end());
        }
        const std::vector<uint8_t> ulaw = wz::samplegen::EncodeUlaw(wz::samplegen::GenerateTone(8000, 1.6, 700));
        wz::tool::AudioTrack audio;
        audio.codec = 22;
        audio.bytes = ulaw;
        wz::tool::Assembly how;
        how.start = wz::tool::DefaultStartDate();
        std::vector<uint8_t> stream;
        std::string error;
        ASSERT_TRUE(wz::tool::AssembleStream(how, video, audio, &stream, &error)) << error;
        Write("in.wz", stream);

        const RunResult run = Tool({"extract", Path("in.wz"), "--video", Path(es_name), "--audio", Path("out.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Slurp(Path(es_name)), expected_es);

        // The extracted stream decodes in libavcodec to the pictures of the frames themselves.
        std::vector<wz::decoders::testing::Picture> reference;
        // Decodes the original frames directly with libavcodec. Comparing pictures as well as
        // bytes shows that the file also works as a stream that ffmpeg can open and split by
        // itself.
        ASSERT_TRUE(wz::decoders::testing::ReferenceDecode(codec, frames, &reference, &error)) << error;
        const RunResult decode = Shell("ffmpeg -y -v error -i " + Quote(Path(es_name)) + " -f rawvideo -pix_fmt yuv420p " +
                                 Quote(Path("out.yuv")));
        ASSERT_EQ(decode.status, 0) << decode.err;
        const std::vector<uint8_t> yuv = Slurp(Path("out.yuv"));
        // Bytes in one yuv420p picture: 25344 of luma and two chroma planes of 6336 each, 38016 in
        // all.
        const size_t picture = 176 * 144 * 3 / 2;
        // Must hold before the comparison below, because std::equal takes no end for its second
        // range and would read beyond a shorter yuv.
        ASSERT_EQ(yuv.size(), reference.size() * picture);
        for (size_t i = 0; i < reference.size(); ++i)
            EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), yuv.begin() + static_cast<std::ptrdiff_t>(i * picture)))
                << "picture " << i;

        // The WAV: 16-bit mono 8000 Hz, the tone's mu-law decoded.
        const std::vector<uint8_t> wav = Slurp(Path("out.wav"));
        // The fixed header offsets read below reach up to byte 43, so a shorter file has to stop
        // the test here.
        ASSERT_GE(wav.size(), 44u);
        // Reads n bytes, at most 4, as a little-endian number, starting from the highest byte. For
        // the rate, the bytes 40 1F 00 00 at offset 24 give 0x1F40 = 8000.
        auto le = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = n - 1; i >= 0; --i) v = v << 8 | wav[at + static_cast<size_t>(i)];
            return v;
        };
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(le(22, 2), 1u);      // channels
        EXPECT_EQ(le(24, 4), 8000u);   // rate
        EXPECT_EQ(le(34, 2), 16u);     // bits
        EXPECT_EQ(le(40, 4), wav.size() - 44);
        // One 16-bit sample for each mu-law byte. The loop below indexes the file by the number of
        // codes, so the sizes must agree first.
        ASSERT_EQ(wav.size() - 44, 2 * ulaw.size());
        int worst = 0;
        for (size_t i = 0; i < ulaw.size(); ++i) {
            // The cast restores the sign: the bytes FE FF read as 65534 and become -2.
            const auto sample = static_cast<int16_t>(le(44 + 2 * i, 2));
            // Keeps only the largest difference, so a wrong decoder gives one failure instead of
            // thousands. The subtraction is done in int and cannot overflow.
            worst = std::max(worst, std::abs(sample - MuLaw(ulaw[i])));
        }
        EXPECT_LE(worst, 2);
    }
}

// Checks the exit status along with part of the message on stderr: 2 for a command line that is
// wrong in itself, 1 for a well-formed one whose input or output cannot be used.
TEST_F(ConvertTest, BadArgumentsAndInputsFailWithAMessage) {
    // A good stream, so that the cases naming it can fail only for their arguments or their output
    // path.
    ASSERT_EQ(Tool({"sample", Path("in.wz"), "--seconds", "1"}).status, 0);
    Write("garbage.bin", std::vector<uint8_t>(5000, 0x5A));
    Write("empty.bin", {});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"convert"}, 2, "expects IN and OUT"},
        {{"convert", Path("in.wz"), Path("out.avi")}, 2, "--format"},
        {{"convert", Path("in.wz"), Path("out"), "--format", "avi"}, 2, "mkv or mp4"},
        {{"convert", Path("missing.wz"), Path("out.mkv")}, 1, "cannot open"},
        {{"convert", Path("garbage.bin"), Path("out.mkv")}, 1, "no recognisable stream"},
        {{"convert", Path("empty.bin"), Path("out.mkv")}, 1, "no recognisable stream"},
        {{"convert", dir_.string(), Path("out.mkv")}, 1, "directory"},
        {{"convert", Path("in.wz"), (dir_ / "no-dir" / "o.mkv").string()}, 1, "cannot create"},
        {{"extract", Path("in.wz")}, 2, "--video"},
        {{"extract", Path("in.wz"), "--audio", Path("a"), "--video", Path("a")}, 2, "same file"},
        {{"extract", Path("garbage.bin"), "--video", Path("v.h264")}, 1, "no recognisable stream"},
        {{"extract", Path("missing.wz"), "--audio", Path("a.wav")}, 1, "cannot open"},
        {{"probe", Path("in.wz"), "--stats", "--chunk", "5"}, 2, "--chunk"},
    };
    for (const Case& c : cases) {
        // The bare convert case has a single argument, so the second may be named only when it
        // exists.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        const RunResult run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Each case that names out.mkv is expected to fail, so if the file exists, one of them left it
    // behind.
    EXPECT_FALSE(fs::exists(Path("out.mkv")));  // failed conversions leave no file
    EXPECT_FALSE(fs::exists(Path("v.h264")));
    for (const char* command : {"convert", "extract"}) {
        // Help that was asked for is a success: status 0, with the text on stdout and not on
        // stderr, where the failures above report.
        const RunResult help = Tool({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("usage: wztool ") + command), std::string::npos);
    }
}

}  // namespace

namespace {

// Runs four commands over shortened and corrupted copies of one stream. What they output is not
// judged, only that they end with status 0 or 1; even the usage status 2 is a failure here, since
// the arguments are valid.
TEST_F(ConvertTest, CutAndScrambledStreamsNeverCrashAnyCommand) {
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "1", "--size", "64x64", "--codec", "mpeg4"}).status, 0);
    const std::vector<uint8_t> good = Slurp(in);
    std::vector<std::vector<uint8_t>> inputs;
    // Cuts within the first bytes, a third of the way in, and one byte short of the end. A cut
    // must not exceed the stream's size, or the end iterator would lie outside it.
    for (size_t cut : {size_t{10}, size_t{100}, good.size() / 3, good.size() - 1}) inputs.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // A fixed seed makes the same damage on every run, so a failing input can be reproduced by its
    // index. The seed carries on from one variant to the next, which gives each its own damage to
    // a fresh copy.
    uint32_t seed = 12345;
    for (int variant = 0; variant < 3; ++variant) {
        std::vector<uint8_t> scrambled = good;
        for (int i = 0; i < 40; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Position and mask come from different bits of the seed. The first step gives
            // 3554416254: position 13884438 modulo the size, mask 211. Setting the low bit keeps
            // the mask from being zero, so each step really changes its byte. The multiplication
            // wraps modulo 2^32, which unsigned arithmetic defines.
            scrambled[(seed >> 8) % scrambled.size()] ^= static_cast<uint8_t>(seed >> 24 | 1);
        }
        inputs.push_back(std::move(scrambled));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        Write("bad.wz", inputs[i]);
        const std::string bad = Path("bad.wz");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", bad, Path("o.mkv")}, {"convert", bad, Path("o.mp4")},
              {"extract", bad, "--video", Path("o.m4v"), "--audio", Path("o.wav")}, {"probe", bad, "--stats"},
              {"snapshot", bad, "--frame", "3", Path("o.png")}}) {
            const RunResult run = Tool(args);
            EXPECT_TRUE(run.status == 0 || run.status == 1) << args[0] << ": " << run.status << " " << run.err;
        }
    }
}

}  // namespace

// The video packets of a converted file as ffprobe lists them (decode order).
struct Packets {
    // In seconds. The two run in parallel: index i is the same packet in both.
    std::vector<double> pts, dts;
};

class ClipTest : public wz::tool::testing::ToolTest {
protected:
    // x264 with two B frames and a key frame every 25 pictures, or ffmpeg's MPEG-4 with B
    // frames and a key frame every 12, 10 s at 25 fps, muxed by wztool into `format`.
    std::string MakeBFrameStream(const std::string& codec, const std::string& format) {
        const std::string es = Path(codec + ".es"), out = Path(codec + "." + format + ".wz");
        const std::string encoder = codec == "h264" ? "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -f h264"
                                                    : "-c:v mpeg4 -bf 2 -g 12 -f m4v";
        const RunResult enc = EncodeTestSource(encoder, 10, es);
        EXPECT_EQ(enc.status, 0) << enc.err;
        const RunResult mux = Tool({"mux", "--format", format, "--video", es, out});
        EXPECT_EQ(mux.status, 0) << mux.err;
        return out;
    }
    // ffmpeg's decode of the whole file; err keeps its warnings about timestamps.
    RunResult Decode(const std::string& file) {
        RunResult run = Shell("ffmpeg -v warning -i " + Quote(file) + " -f null - 2>&1 >/dev/null | "
                              "grep -iE 'dts|pts|timestamp|error' >&2; exit 0");
        return run;
    }
    Packets ProbePackets(const std::string& file) {
        const RunResult run = Shell("ffprobe -v error -select_streams v -show_entries packet=pts_time,dts_time "
                                    "-of csv=p=0 " + Quote(file));
        EXPECT_EQ(run.status, 0) << run.err;
        Packets p;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const size_t comma = line.find(',');
            if (comma == std::string::npos) continue;
            // Matroska keeps no decoding times: ffprobe then shows N/A, taken as the pts.
            const std::string pts = line.substr(0, comma), dts = line.substr(comma + 1);
            p.pts.push_back(std::stod(pts));
            p.dts.push_back(dts.rfind("N/A", 0) == 0 ? p.pts.back() : std::stod(dts));
        }
        return p;
    }
};

TEST_F(ClipTest, BFrameStreamsConvertWithDisplayOrderTimesThatFfmpegDecodesWithoutWarnings) {
    for (const char* codec : {"h264", "mpeg4"}) {
        for (const char* container : {"mkv", "mp4"}) {
            SCOPED_TRACE(std::string(codec) + " " + container);
            const std::string in = MakeBFrameStream(codec, "std");
            const std::string out = Path(std::string("whole.") + container);
            const RunResult run = Tool({"convert", in, out});
            ASSERT_EQ(run.status, 0) << run.err;
            const RunResult decode = Decode(out);
            EXPECT_EQ(decode.status, 0);
            EXPECT_EQ(decode.err, "") << "ffmpeg warned";
            const Packets p = ProbePackets(out);
            ASSERT_EQ(p.pts.size(), 250u);
            // Decode order with B frames: presentation times out of order, decoding times
            // rising, never after the presentation time; sorted, the times are every 40 ms.
            std::vector<double> sorted = p.pts;
            std::sort(sorted.begin(), sorted.end());
            // Proves that the stream really has reordered pictures; without B frames the checks
            // around it would pass and show nothing about display order.
            EXPECT_NE(sorted, p.pts);
            // The 1 ms margin allows for containers that store rounded times. The last of the 250
            // pictures falls at 249 * 0.04 = 9.96 s.
            for (size_t i = 0; i < sorted.size(); ++i) EXPECT_NEAR(sorted[i], 0.04 * static_cast<double>(i), 1e-3);
            // Only mp4 has decoding times of its own. For mkv, dts is a copy of the pts, which B
            // frames put out of order, so the rising check would fail.
            if (std::string(container) == "mp4") {
                for (size_t i = 0; i < p.dts.size(); ++i) {
                    EXPECT_LE(p.dts[i], p.pts[i] + 1e-6) << i;
                    if (i > 0) {
                        EXPECT_GT(p.dts[i], p.dts[i - 1]) << i;
                    }
                }
            }
        }
    }
}

TEST_F(ClipTest, FromAndToCutAtTheKeyFrameBeforeAndTheLastPictureAtOrBefore) {
    // Without B frames: the built-in sample, a key frame every second, 10 s.
    const std::string plain = Path("plain.wz");
    ASSERT_EQ(Tool({"sample", plain, "--seconds", "10", "--size", "176x144"}).status, 0);
    const std::string bframes = MakeBFrameStream("h264", "new");
    struct Case {
        std::string in;
        std::vector<std::string> range;
        size_t frames;       // pictures in the clip
        double last_pts;     // its last picture's time, counted from the clip's start
    } cases[] = {
        {plain, {"--from", "2.5", "--to", "5"}, 76, 3.0},         // from the key at 2 s to 5.00 s
        {plain, {"--from", "0:03", "--to", "00:00:03.5"}, 13, 0.48},
        {plain, {"--to", "1"}, 26, 1.0},
        {plain, {"--from", "9"}, 25, 0.96},
        {plain, {"--from", "2025-06-01T12:00:04", "--to", "2025-06-01T12:00:06.2"}, 56, 2.2},
        // B frames: the clip ends with the last picture at or before --to, and a later
        // reference that picture needs may close it (EncoderStreamTest checks every picture).
        {bframes, {"--from", "4", "--to", "6"}, 0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range[0] + " " + c.range[1]);
        const std::string out = Path("clip.mkv");
        std::vector<std::string> args{"convert", c.in, out};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const RunResult run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Decode(out).err, "");
        const Packets p = ProbePackets(out);
        ASSERT_FALSE(p.pts.empty());
        EXPECT_NEAR(*std::min_element(p.pts.begin(), p.pts.end()), 0.0, 1e-6);
        const double last = *std::max_element(p.pts.begin(), p.pts.end());
        if (c.frames > 0) {
            EXPECT_EQ(p.pts.size(), c.frames);
            EXPECT_NEAR(last, c.last_pts, 1e-3);
        } else {
            // Within one group of the range, never past it but for a closing reference.
            EXPECT_LE(last, c.last_pts + 0.08 + 1e-6);
            EXPECT_GE(last, c.last_pts - 1.0);
        }
    }
    // extract takes the same range: as many frames as the clip.
    const RunResult ex = Tool({"extract", plain, "--video", Path("clip.h264"), "--from", "2.5", "--to", "5"});
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_NE(ex.out.find(": 76 frames"), std::string::npos) << ex.out;
    // Ranges outside the stream, and standard input, fail with a message.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } bad[] = {
        {{"convert", plain, Path("x.mkv"), "--from", "11"}, 1, "past the end"},
        {{"convert", plain, Path("x.mkv"), "--from", "10"}, 1, "its last picture is at 00:00:09.960"},
        {{"convert", plain, Path("x.mkv"), "--from", "5", "--to", "4"}, 1, "--to is before --from"},
        {{"convert", plain, Path("x.mkv"), "--from", "later"}, 2, "--from takes a time"},
        {{"convert", "-", Path("x.mkv"), "--from", "1"}, 2, "cannot seek"},
    };
    for (const auto& b : bad) {
        const RunResult run = Tool(b.args);
        EXPECT_EQ(run.status, b.status) << run.err;
        EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
    }
}

TEST_F(ClipTest, StandardInputConvertsAsTheFileDoesAndQuietPrintsNothing) {
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "3", "--size", "176x144"}).status, 0);
    const RunResult from_file = Tool({"convert", in, Path("file.mkv")});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    // Goes through Shell because the input must come from a real pipe; the lone dash stands for
    // standard input.
    const RunResult piped = Shell("cat " + Quote(in) + " | " + Quote(tool_) + " convert - " + Quote(Path("pipe.mkv")) + " -q");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "");
    // Compares the whole probe text, so any difference in streams, frame counts or durations
    // between the two files shows.
    EXPECT_EQ(Probe(Path("file.mkv")), Probe(Path("pipe.mkv")));
    // probe --stats on the same pipe: the timeline's figures.
    const RunResult stats = Shell("cat " + Quote(in) + " | " + Quote(tool_) + " probe - --stats");
    ASSERT_EQ(stats.status, 0) << stats.err;
    // 3 s at 25 pictures a second give 75. The last one starts at 74 * 0.04 = 2.96 s, and the
    // duration adds its own 40 ms to reach 3.000.
    EXPECT_NE(stats.out.find("timeline: 75 pictures, 3 key frames, 2025-06-01 12:00:00.000 .. "
                             "2025-06-01 12:00:02.960, duration 00:00:03.000"),
              std::string::npos)
        << stats.out;
}

namespace {

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& file) {
    std::vector<int16_t> samples;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                              static_cast<uint32_t>(file[at + 7]) << 24;
        if (std::memcmp(&file[at], "data", 4) == 0) {
            const size_t end = std::min<size_t>(file.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2)
                samples.push_back(static_cast<int16_t>(file[i] | file[i + 1] << 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// mux takes WAV sound of any rate and channel count: libswresample brings it to 8000 Hz
// mono as ffmpeg's own conversion does, sample for sample within 2.
TEST_F(ConvertTest, MuxResamplesAndDownmixesWavSoundAsFfmpegDoes) {
    ASSERT_EQ(Tool({"sample", Path("in.wz"), "--seconds", "2", "--size", "64x64", "-q"}).status, 0);
    ASSERT_EQ(Tool({"extract", Path("in.wz"), "--video", Path("in.h264"), "-q"}).status, 0);
    const struct {
        const char* name;
        const char* make;  // ffmpeg's output options for the WAV
        const char* note;  // in mux's summary
    } cases[] = {
        {"16k-stereo", "-ar 16000 -ac 2 -c:a pcm_s16le", "resampled from 16000 Hz and downmixed from 2 channels"},
        {"44k-mono", "-ar 44100 -ac 1 -c:a pcm_s16le", "resampled from 44100 Hz"},
        {"8k-stereo", "-ar 8000 -ac 2 -c:a pcm_s16le", "downmixed from 2 channels"},
        {"48k-float", "-ar 48000 -ac 2 -c:a pcm_f32le", "converted from 32-bit float"},
        {"22k-24bit", "-ar 22050 -ac 1 -c:a pcm_s24le", "converted from 24-bit PCM"},
        {"8k-u8", "-ar 8000 -ac 1 -c:a pcm_u8", "converted from 8-bit PCM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = Path(std::string(c.name) + ".wav");
        const std::string reference = Path(std::string(c.name) + "-ffmpeg.wav");
        const std::string stream = Path(std::string(c.name) + ".wz");
        const std::string back = Path(std::string(c.name) + "-back.wav");
        // Two tones, one per channel, so that the downmix shows.
        ASSERT_EQ(Shell(std::string("ffmpeg -v error -y -f lavfi -i sine=f=300:r=48000:d=2 -f lavfi -i "
                                    "sine=f=700:r=48000:d=2 -filter_complex amerge=inputs=2 ") +
                        c.make + " " + Quote(wav)).status, 0);
        ASSERT_EQ(Shell("ffmpeg -v error -y -i " + Quote(wav) + " -ar 8000 -ac 1 -c:a pcm_s16le " +
                        Quote(reference)).status, 0);
        const RunResult mux = Tool({"mux", "--format", "std", "--video", Path("in.h264"), "--audio", wav,
                                    "--audio-codec", "pcm16", stream});
        ASSERT_EQ(mux.status, 0) << mux.err;
        EXPECT_NE(mux.out.find(c.note), std::string::npos) << mux.out;
        ASSERT_EQ(Tool({"extract", stream, "--audio", back, "-q"}).status, 0);
        const std::vector<int16_t> ours = WavSamples(Slurp(back)), theirs = WavSamples(Slurp(reference));
        ASSERT_GT(theirs.size(), 15000u);
        // The blocks of 40 ms round the length.
        EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(theirs.size()), 320.0);
        int worst = 0;
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 2);
    }
}

}  // namespace

// Streams as encoders make them, with sound: x264 with two B frames and 12-picture groups
// (closed, or open: I pictures with a recovery point after the first), ffmpeg's MPEG-4 with
// two B frames (whose groups open: the B-VOPs after an I-VOP are shown before it), and
// 8 kHz sound.
class EncoderStreamTest : public wz::tool::testing::ToolTest {
protected:
    std::string MakeEs(const std::string& kind, double seconds, int group = 12) {
        const std::string es = Path(kind + ".es");
        std::string encoder = " -c:v mpeg4 -bf 2 -f m4v";
        if (kind == "h264" || kind == "h264-open")
            encoder = " -c:v libx264 -bf 2 -pix_fmt yuv420p -f h264" +
                      std::string(kind == "h264-open" ? " -x264-params open-gop=1" : "");
        const RunResult enc = EncodeTestSource("-g " + std::to_string(group) + encoder, seconds, es, "testsrc2");
        EXPECT_EQ(enc.status, 0) << enc.err;
        return es;
    }
    std::string MakeSound(double seconds) {
        const std::string wav = Path("sound.wav");
        const RunResult enc = Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t " +
                                    std::to_string(seconds) + " -ac 1 -c:a pcm_s16le " + Quote(wav));
        EXPECT_EQ(enc.status, 0) << enc.err;
        return wav;
    }
    // The elementary stream's packets that ffprobe marks as key frames (decode order), and
    // its B pictures.
    std::vector<size_t> KeyPackets(const std::string& es) {
        const RunResult run = Shell("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + Quote(es));
        std::vector<size_t> keys;
        std::istringstream lines(run.out);
        size_t n = 0;
        for (std::string line; std::getline(lines, line); ++n)
            if (line.find('K') != std::string::npos) keys.push_back(n);
        return keys;
    }
    size_t BPictures(const std::string& es) {
        const RunResult run = Shell("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + Quote(es));
        return static_cast<size_t>(std::count(run.out.begin(), run.out.end(), 'B'));
    }
    std::vector<nlohmann::json> JsonLines(const std::vector<std::string>& args) {
        const RunResult run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<nlohmann::json> out;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST_F(EncoderStreamTest, MuxDatesPicturesByPresentationTimeAndMarksBFramesAndOpenGroupKeys) {
    const std::string wav = MakeSound(6);
    // MPEG-4 in 25-picture groups: the key frame decoded at 1.96 s is shown at 2.04 s.
    for (const char* kind : {"h264", "h264-open", "mpeg4"}) {
        const std::string es = MakeEs(kind, 6, std::string(kind) == "mpeg4" ? 25 : 12);
        const std::vector<size_t> expected_keys = KeyPackets(es);
        const size_t expected_b = BPictures(es);
        ASSERT_GE(expected_keys.size(), 6u) << kind;
        ASSERT_GT(expected_b, 30u) << kind;
        for (const char* format : {"std", "new"}) {
            SCOPED_TRACE(std::string(kind) + " " + format);
            const std::string out = Path(std::string(kind) + "." + format + ".wz");
            const RunResult mux = Tool({"mux", "--format", format, "--video", es, "--audio", wav, out});
            ASSERT_EQ(mux.status, 0) << mux.err;
            // Key frames where ffprobe marks them; B frames as B frames where the format has
            // them (the new format writes them as P frames).
            std::vector<size_t> keys;
            std::vector<int64_t> key_dates;
            size_t b = 0, video = 0;
            for (const nlohmann::json& r : JsonLines({"probe", out, "--json"})) {
                if (r.value("kind", "") != "video") continue;
                if (r["subtype"] == "key") {
                    keys.push_back(video);
                    key_dates.push_back(r["timestamp"].get<int64_t>());
                }
                if (r["subtype"] == "B") ++b;
                ++video;
            }
            EXPECT_EQ(keys, expected_keys);
            EXPECT_EQ(b, std::string(format) == "std" ? expected_b : 0u);
            // Every key frame is dated by its presentation time: its header date is the whole
            // second of its time, and the timeline never reads a clock set back or a pause.
            const std::vector<nlohmann::json> index = JsonLines({"index", out, "--json"});
            std::vector<nlohmann::json> entries;
            for (const nlohmann::json& e : index)
                if (e.contains("key")) entries.push_back(e);
            ASSERT_EQ(entries.size(), key_dates.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                const int64_t time_us = entries[i]["time_us"].get<int64_t>();
                EXPECT_EQ(key_dates[i] - key_dates[0], time_us / 1'000'000) << "key " << i;
                EXPECT_EQ(entries[i]["date_us"].get<int64_t>() - entries[0]["date_us"].get<int64_t>(), time_us)
                    << "key " << i;
            }
        }
    }
}

TEST_F(EncoderStreamTest, ClipsHoldThePicturesOfTheirRangeAtTheirTimesWithTheSoundCutAlike) {
    const std::string wav = MakeSound(6);
    struct Range {
        std::vector<std::string> args;
        double from, to;  // seconds of the source
    } ranges[] = {
        // From the key frame at 0.96 s, whose open group (x264's, and MPEG-4's) has two
        // leading B pictures.
        {{"--from", "1.2", "--to", "3.3"}, 1.2, 3.3},
        {{"--from", "2.3", "--to", "4.5"}, 2.3, 4.5},
        {{"--to", "3"}, 0.0, 3.0},
    };
    for (const char* kind : {"h264", "h264-open", "mpeg4"}) {
        const std::string in = Path(std::string(kind) + ".wz");
        ASSERT_EQ(Tool({"mux", "--format", "std", "--video", MakeEs(kind, 6), "--audio", wav, in}).status, 0);
        std::vector<double> keys;
        for (const nlohmann::json& e : JsonLines({"index", in, "--json"}))
            if (e.contains("key")) keys.push_back(e["time_us"].get<double>() / 1e6);
        for (const Range& range : ranges) {
            // The clip starts at the key frame at or before --from (0.48 s groups).
            double key = 0;
            for (double k : keys)
                if (k <= range.from + 1e-9) key = k;
            const double end = range.to - key;  // the last picture's time in the clip, at most
            const size_t pictures = static_cast<size_t>(std::floor(end / 0.04 + 1e-6)) + 1;
            for (const char* container : {"mkv", "mp4"}) {
                SCOPED_TRACE(std::string(kind) + " " + range.args[1] + " -> " + container);
                const std::string out = Path(std::string("clip.") + container);
                std::vector<std::string> args{"convert", in, out};
                args.insert(args.end(), range.args.begin(), range.args.end());
                const RunResult run = Tool(args);
                ASSERT_EQ(run.status, 0) << run.err;
                // Every picture from the key frame to the last at or before --to, once, at its
                // time; one later reference may close the clip.
                const RunResult listed = Shell("ffprobe -v error -select_streams v -show_entries packet=pts_time "
                                               "-of csv=p=0 " + Quote(out));
                std::vector<double> pts;
                std::istringstream lines(listed.out);
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty()) pts.push_back(std::stod(line));
                std::sort(pts.begin(), pts.end());
                ASSERT_GE(pts.size(), pictures);
                for (size_t i = 0; i < pictures; ++i) EXPECT_NEAR(pts[i], 0.04 * static_cast<double>(i), 1e-4) << i;
                ASSERT_LE(pts.size(), pictures + 1);
                if (pts.size() > pictures) {
                    EXPECT_GT(pts.back(), end + 0.02);
                    EXPECT_LT(pts.back(), end + 0.2);
                }
                EXPECT_NE(run.out.find(": " + std::to_string(pts.size()) + " video frames"), std::string::npos) << run.out;
                // All of them decode: no picture of the clip refers to one before it.
                const std::string probe = Probe(out);
                EXPECT_EQ(Field(probe, "nb_read_frames", 0), std::to_string(pts.size())) << probe;
                // The sound covers the same time, from 0 to the end of the last picture at or
                // before --to.
                const RunResult sound = Shell("ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time "
                                              "-of csv=p=0 " + Quote(out));
                std::istringstream sound_lines(sound.out);
                double first = -1, sound_end = 0;
                for (std::string line; std::getline(sound_lines, line);) {
                    const size_t comma = line.find(',');
                    if (comma == std::string::npos) continue;
                    const double at = std::stod(line.substr(0, comma)), length = std::stod(line.substr(comma + 1));
                    if (first < 0) first = at;
                    sound_end = std::max(sound_end, at + length);
                }
                const double video_end = pts[pictures - 1] + 0.04;
                EXPECT_NEAR(first, 0.0, std::string(container) == "mp4" ? 0.13 : 1e-6);  // AAC's priming
                EXPECT_NEAR(sound_end, video_end, 0.04 + (std::string(container) == "mp4" ? 0.13 : 0.0));
            }
            // extract takes the same pictures, and the same stretch of sound.
            std::vector<std::string> args{"extract", in, "--video", Path("clip.es"), "--audio", Path("clip.wav")};
            args.insert(args.end(), range.args.begin(), range.args.end());
            const RunResult ex = Tool(args);
            ASSERT_EQ(ex.status, 0) << ex.err;
            const std::string frames = Field(Probe(Path("clip.mkv")), "nb_read_frames", 0);
            EXPECT_NE(ex.out.find(": " + frames + " frames"), std::string::npos) << ex.out;
            const double wav_seconds = static_cast<double>(Slurp(Path("clip.wav")).size() - 44) / 16000.0;
            EXPECT_NEAR(wav_seconds, static_cast<double>(pictures) * 0.04, 0.045) << kind;
        }
    }
}

TEST_F(EncoderStreamTest, OutputsKeepTheChannelLayoutAndPutEveryPictureOnTheFrameGrid) {
    const std::string wav = MakeSound(3);
    const std::string es = MakeEs("mpeg4", 3);
    for (const int fps : {25, 7}) {
        const std::string in = Path("in" + std::to_string(fps) + ".wz");
        ASSERT_EQ(Tool({"mux", "--format", "std", "--video", es, "--fps", std::to_string(fps), "--audio", wav, in}).status, 0);
        for (const char* container : {"mkv", "mp4"}) {
            SCOPED_TRACE(std::to_string(fps) + " fps " + container);
            const std::string out = Path(std::string("out.") + container);
            for (const std::vector<std::string>& range : {std::vector<std::string>{}, {"--from", "1.1", "--to", "2.5"}}) {
                std::vector<std::string> args{"convert", in, out};
                args.insert(args.end(), range.begin(), range.end());
                const RunResult run = Tool(args);
                ASSERT_EQ(run.status, 0) << run.err;
                // The sound says it is mono: ffmpeg guesses nothing.
                const RunResult decode = Shell("ffmpeg -v warning -i " + Quote(out) + " -f null -");
                EXPECT_EQ(decode.status, 0);
                EXPECT_EQ(decode.err.find("Guessed Channel Layout"), std::string::npos) << decode.err;
                const RunResult layout = Shell("ffprobe -v error -select_streams a -show_entries stream=channel_layout "
                                               "-of csv=p=0 " + Quote(out));
                EXPECT_EQ(layout.out, "mono\n");
                if (std::string(container) == "mkv") continue;  // Matroska counts in milliseconds
                // Every presentation time a whole number of frame periods, in the track's ticks.
                const RunResult ticks = Shell("ffprobe -v error -select_streams v -show_entries "
                                              "stream=time_base:packet=pts -of csv=p=0 " + Quote(out));
                std::istringstream lines(ticks.out);
                int64_t scale = 0;
                std::vector<int64_t> pts;
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("1/", 0) == 0)
                        scale = std::stoll(line.substr(2));
                    else if (!line.empty())
                        pts.push_back(std::stoll(line));
                }
                ASSERT_GT(scale, 0) << ticks.out;
                EXPECT_GT(pts.size(), 10u);
                for (const int64_t t : pts) EXPECT_EQ(t * fps % scale, 0) << t << " of 1/" << scale;
            }
        }
    }
}

// A copy that starts at a key frame leaves out exactly the pictures its timeline does not
// show: the leading pictures found by the codec's order are those, for every key frame of
// encoder-made streams, closed and open.
TEST_F(EncoderStreamTest, LeadingPicturesAreThoseTheTimelineStartedAtTheKeyFrameDoesNotShow) {
    for (const char* kind : {"h264", "h264-open", "mpeg4"}) {
        SCOPED_TRACE(kind);
        const std::string in = Path(std::string(kind) + ".wz");
        ASSERT_EQ(Tool({"mux", "--format", "std", "--video", MakeEs(kind, 3), in}).status, 0);
        // The valid video records, with their payloads kept.
        struct Kept {
            WZ_FRAME_INFO record;
            std::vector<uint8_t> payload;
        };
        std::vector<Kept> video;
        std::vector<uint8_t> bytes = Slurp(in);
        void* parser = WZSP_Init(nullptr, 0);
        WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser))
            if (r->payload_length != 0 && r->frame_type == WZ_FRAME_VIDEO)
                video.push_back(Kept{*r, std::vector<uint8_t>(r->payload, r->payload + r->payload_length)});
        WZSP_Free(parser);
        for (Kept& k : video) k.record.payload = k.payload.data();
        size_t keys = 0, with_leading = 0;
        for (size_t start = 0; start < video.size(); ++start) {
            if (video[start].record.frame_subtype != WZ_VIDEO_KEY) continue;
            ++keys;
            wz::tool::LeadingPictures leading;
            void* timeline = WZIX_TimelineCreate();
            std::vector<bool> flagged, shown(video.size() - start, false);
            for (size_t i = start; i < video.size(); ++i) {
                flagged.push_back(leading.Add(video[i].record));
                WZIX_TimelineAdd(timeline, &video[i].record);
            }
            WZIX_TimelineFinish(timeline);
            WZIX_PICTURE picture;
            while (WZIX_TimelineNext(timeline, &picture) == 1) shown[picture.decode_number] = true;
            WZIX_TimelineFree(timeline);
            size_t count = 0;
            for (size_t i = 0; i < flagged.size(); ++i) {
                EXPECT_EQ(flagged[i], !shown[i]) << "key frame at record " << start << ", picture " << i;
                count += flagged[i] ? 1 : 0;
            }
            with_leading += count > 0 ? 1 : 0;
        }
        EXPECT_GE(keys, 5u);
        // Closed x264 groups start at IDR pictures; most open ones, and MPEG-4's, lead with B
        // pictures.
        if (std::string(kind) == "h264")
            EXPECT_EQ(with_leading, 0u);
        else
            EXPECT_GE(with_leading, keys / 2);
    }
}
