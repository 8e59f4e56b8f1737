// wztool snapshot: the PNG holds the picture that the playback API delivers for the frame
// or time asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <wzdecode/wzdec.h>

#include "png_writer.h"
#include "tool_runner.h"

namespace {

using wz::tool::testing::RunResult;
using wz::tool::testing::Slurp;

// Each test sets a picture decoded in this process by PlayAll against the image file that a
// separate run of the tool writes from the same input.
class SnapshotTest : public wz::tool::testing::ToolTest {};

// Holds the pictures in the order the callback received them, each as its own copy of the bytes,
// so they outlive the playback instance. The size is that of the last picture received.
struct Delivered {
    std::vector<std::vector<uint8_t>> pictures;
    uint32_t width = 0, height = 0;
};

// The library hands back the number given as param.user, which PlayAll set to the address of its
// Delivered. Callbacks of another type, or without data, are dropped before a and b are read,
// because only for a picture are they taken as width and height.
void WZDEC_CALLBACK Collect(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type, uint32_t a, uint32_t b,
                            uint32_t) {
    auto* d = reinterpret_cast<Delivered*>(user);
    if (type != DEC_CALLBACK_PICTURE || !data) return;
    d->pictures.emplace_back(data, data + bytes);
    d->width = a;
    d->height = b;
}

// Every picture of the stream as a playback instance delivers it (direct delivery: in
// dec_write's thread, in order).
Delivered PlayAll(std::vector<uint8_t> stream) {
    // The callback writes into this local through its address, so it has to exist before dec_open
    // and until dec_close has returned.
    Delivered d;
    DecOpenParam param{};
    param.user = reinterpret_cast<uintptr_t>(&d);
    param.callback = Collect;
    param.picture_buffers = 8;
    param.direct_delivery = 1;
    void* port = nullptr;
    // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one. A failure is recorded and the calls below still run;
    // callers notice a short result by checking the number of pictures.
    EXPECT_EQ(dec_open(&param, &port), 0);
    dec_start(port);
    // The whole stream goes in with one call, so its size has to fit in 32 bits.
    EXPECT_EQ(dec_write(port, stream.data(), static_cast<uint32_t>(stream.size())), 0);
    // This has to follow the last write and precede the close, since the held-back pictures still
    // arrive through Collect.
    dec_ctrl(port, DEC_CTRL_END_OF_INPUT, nullptr);  // a B-frame stream's last pictures
    dec_close(port);
    return d;
}

// The conversion against the BT.601 formula in plain arithmetic, on a grid of Y, U and V
// values from 0 to 255 (beyond the limited range too), one triple per 2x2 block, in a picture
// whose width is no multiple of 16 (libswscale's vector code runs past such rows).
TEST(PictureConversion, AgreesWithTheBt601FormulaWithinRoundingOnEveryValue) {
    // The step has to divide 255, or the grid would miss the upper end: 255 / 5 + 1 = 52 levels,
    // the last being 51 x 5 = 255.
    constexpr int kStep = 5;                  // 0, 5, ..., 255
    constexpr int kLevels = 255 / kStep + 1;  // 52
    constexpr uint32_t kBlocksPerRow = 325;
    // 52 x 52 x 52 = 140608 blocks. At 325 to a row they need 433 rows, rounded up, which gives a
    // picture of 650 x 866; 650 leaves 10 when divided by 16.
    constexpr uint32_t kBlocks = kLevels * kLevels * kLevels;
    constexpr uint32_t width = 2 * kBlocksPerRow,
                       height = 2 * ((kBlocks + kBlocksPerRow - 1) / kBlocksPerRow);
    // I420 has a full plane of Y, then U and V at a quarter of its size each, hence the factor
    // 3/2. The 117 blocks left over in the last row keep the fill value 128 in all three planes
    // and are compared like the rest.
    std::vector<uint8_t> i420(size_t{width} * height * 3 / 2, 128);
    uint8_t* const u = i420.data() + size_t{width} * height;
    uint8_t* const v = u + size_t{width / 2} * (height / 2);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        const uint32_t bx = b % kBlocksPerRow, by = b / kBlocksPerRow;
        // The block number is read as three digits in base 52, Y lowest, then U, then V, so no
        // triple repeats. Block 3000 has the digits 36, 5 and 1, which give Y 180, U 25 and V 5.
        const auto level = [&](uint32_t digit) {
            return static_cast<uint8_t>(digit % kLevels * kStep);
        };
        // One chroma sample covers a 2x2 block, so its four luma samples get the same level and
        // the block carries a single triple.
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx)
                i420[size_t{2 * by + dy} * width + 2 * bx + dx] = level(b);
        u[size_t{by} * (width / 2) + bx] = level(b / kLevels);
        v[size_t{by} * (width / 2) + bx] = level(b / kLevels / kLevels);
    }
    const std::vector<uint8_t> rgb = wz::tool::I420ToRgb(i420.data(), width, height);
    ASSERT_EQ(rgb.size(), size_t{width} * height * 3);
    int worst = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Halving both coordinates finds the sample shared by the block: pixel x 5, y 3 uses
            // chroma row 1, column 2, index 327.
            const size_t chroma = size_t{y / 2} * (width / 2) + x / 2;
            const double luma = 1.164 * (i420[size_t{y} * width + x] - 16);
            const double cb = u[chroma] - 128.0, cr = v[chroma] - 128.0;
            const double expected[3] = {luma + 1.596 * cr, luma - 0.392 * cb - 0.813 * cr,
                                        luma + 2.017 * cb};
            for (int c = 0; c < 3; ++c) {
                // Values beyond the limited range leave 0 to 255 and are clamped before rounding:
                // Y 255 with neutral chroma gives 1.164 x 239 = 278.2, so 255 is wanted.
                const int want = static_cast<int>(std::lround(std::clamp(expected[c], 0.0, 255.0)));
                // Only the largest difference is kept, so a bad conversion gives one failure and
                // not one for each of the 1.7 million bytes.
                worst = std::max(worst, std::abs(rgb[(size_t{y} * width + x) * 3 + c] - want));
            }
        }
    }
    EXPECT_LE(worst, 3);
}

// Pictures last 40 ms, so a time maps to the whole number of 40 ms steps before it: 1.999 s is
// step 49.975, picture 49. A date counts from the sample's start at 12:00:00, so 12:00:01.2 is
// 1200 / 40 = picture 30.
TEST_F(SnapshotTest, ThePngIsThePictureDeliveredForThatFrameOrTime) {
    struct Case {
        const char* codec;
        const char* format;
        std::vector<std::string> which;
        size_t picture;  // index among the delivered pictures
    } cases[] = {
        {"h264", "std", {"--frame", "10"}, 10},
        {"h264", "avs", {"--at", "00:01.000"}, 25},
        // The picture on screen at 1500 ms: the latest at or before it, 37 x 40 ms.
        {"mpeg4", "new", {"--at", "1.5"}, 37},
        {"mpeg4", "std", {"--frame", "0"}, 0},
        // The last picture, and the last one on screen before the end.
        {"h264", "new", {"--frame", "49"}, 49},
        {"mpeg4", "avs", {"--at", "1.999"}, 49},
        {"h264", "std", {"--date", "2025-06-01T12:00:01.2"}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.format + " " + c.which[0] + " " + c.which[1]);
        const std::string in = Path("in.wz"), png = Path("out.png"), rgb = Path("out.rgb");
        ASSERT_EQ(Tool({"sample", in, "--codec", c.codec, "--format", c.format, "--size", "176x144", "--seconds", "2"})
                      .status, 0);
        const Delivered delivered = PlayAll(Slurp(in));
        // Has to be fatal, because the table's indices run up to 49 and are used on this vector
        // unchecked.
        ASSERT_EQ(delivered.pictures.size(), 50u);

        std::vector<std::string> args{"snapshot", in};
        args.insert(args.end(), c.which.begin(), c.which.end());
        args.push_back(png);
        const RunResult run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The file names are the same in every case, so -y is needed to let ffmpeg replace the
        // out.rgb of the case before.
        const RunResult decode = Shell("ffmpeg -y -v error -i " + wz::tool::testing::Quote(png) +
                                       " -f rawvideo -pix_fmt rgb24 " + wz::tool::testing::Quote(rgb));
        ASSERT_EQ(decode.status, 0) << decode.err;
        const std::vector<uint8_t> got = Slurp(rgb);
        // PNG loses nothing, so the bytes can be compared exactly once the delivered picture has
        // gone through I420ToRgb. The fixed 176 and 144 must match the --size given to the sample
        // above.
        auto rgb_of = [&](size_t i) { return wz::tool::I420ToRgb(delivered.pictures[i].data(), 176, 144); };
        EXPECT_EQ(got, rgb_of(c.picture));
        // The neighbours differ (the pattern numbers its frames), so the right one was taken.
        if (c.picture > 0) {
            EXPECT_NE(got, rgb_of(c.picture - 1));
        }
        // The last picture has no successor: for 49 the sum is 50, which is not below the size,
        // and the check is skipped.
        if (c.picture + 1 < delivered.pictures.size()) {
            EXPECT_NE(got, rgb_of(c.picture + 1));
        }
    }
}

TEST_F(SnapshotTest, BFrameStreamsGiveTheFullDecodesPictureAtThatTime) {
    // x264 with B frames and ffmpeg's MPEG-4 with B frames and a key frame every 12
    // pictures, 10 s at 25 fps: picture i of the full decode is at i x 40 ms. ffmpeg's
    // MPEG-4 groups are open (B frames after a key frame refer to the group before): one
    // picture off until the seek hid them. With sound interleaved the stream's last record
    // is a sound block, after which the last pictures must still come out.
    struct Case {
        const char* encoder;
        const char* format;
        std::vector<std::string> which;
        size_t picture;
        bool sound = false;
    } cases[] = {
        {"-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -f h264", "std", {"--at", "4.99"}, 124},
        {"-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -f h264", "new", {"--at", "9.96"}, 249},
        {"-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -f h264", "avs", {"--frame", "100"}, 100},
        {"-c:v mpeg4 -bf 2 -g 12 -f m4v", "new", {"--at", "5.5"}, 137},
        {"-c:v mpeg4 -bf 2 -g 12 -f m4v", "std", {"--frame", "249"}, 249},
        {"-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -f h264", "std", {"--frame", "249"}, 249, true},
        {"-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -f h264", "new", {"--at", "9.96"}, 249, true},
        {"-c:v mpeg4 -bf 2 -g 12 -f m4v", "avs", {"--frame", "249"}, 249, true},
    };
    const std::string wav = Path("sound.wav");
    ASSERT_EQ(MakeTone(10, wav).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.format + " " + c.which[0] + " " + c.which[1] +
                     (c.sound ? " with sound" : ""));
        const std::string es = Path("in.es"), in = Path("in.wz"), png = Path("out.png"), rgb = Path("out.rgb");
        ASSERT_EQ(EncodeTestSource(c.encoder, 10, es).status, 0);
        std::vector<std::string> mux{"mux", "--format", c.format, "--video", es};
        if (c.sound) mux.insert(mux.end(), {"--audio", wav});
        mux.push_back(in);
        ASSERT_EQ(Tool(mux).status, 0);
        const Delivered delivered = PlayAll(Slurp(in));
        ASSERT_EQ(delivered.pictures.size(), 250u);
        std::vector<std::string> args{"snapshot", in};
        args.insert(args.end(), c.which.begin(), c.which.end());
        args.push_back(png);
        const RunResult run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("picture " + std::to_string(c.picture) + " at "), std::string::npos) << run.out;
        ASSERT_EQ(Shell("ffmpeg -y -v error -i " + wz::tool::testing::Quote(png) + " -f rawvideo -pix_fmt rgb24 " +
                        wz::tool::testing::Quote(rgb))
                      .status,
                  0);
        EXPECT_EQ(Slurp(rgb), wz::tool::I420ToRgb(delivered.pictures[c.picture].data(), 176, 144));
    }
}

// Two seconds at steps of 0.5 s give the targets 0, 0.5, 1 and 1.5. A file is named after the time
// asked for, not the start of the picture in it: the one named 01.500 holds the picture that began
// at 1.480.
TEST_F(SnapshotTest, EverySecondsWritesASeriesOfJpegs) {
    const std::string in = Path("in.wz"), dir = Path("series");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "2", "--size", "176x144"}).status, 0);
    const RunResult run = Tool({"snapshot", in, "--every", "0.5", dir});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"snapshot-00-00-00.000.jpg", "snapshot-00-00-00.500.jpg", "snapshot-00-00-01.000.jpg",
                             "snapshot-00-00-01.500.jpg"}) {
        const RunResult probe = Shell("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 " +
                                      wz::tool::testing::Quote(dir + "/" + name));
        EXPECT_EQ(probe.out, "mjpeg,176\n") << name;
    }
    EXPECT_NE(run.out.find("picture 37 at 00:00:01.480"), std::string::npos) << run.out;  // 1.5 s: 37 x 40 ms
}

// Status 2 stands for a command that is refused as written, status 1 for a valid request that the
// file cannot meet. The one-second sample has pictures 0 to 24, so frame 25 would need 26 of them,
// and its last picture ends at 1.000 s, which puts --at 1 just past the end.
TEST_F(SnapshotTest, BadArgumentsAndTargetsBeyondTheStreamFail) {
    ASSERT_EQ(Tool({"sample", Path("in.wz"), "--seconds", "1", "--size", "64x64"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"snapshot", Path("in.wz"), Path("o.png")}, 2, "one of --at"},
        {{"snapshot", Path("in.wz"), "--at", "1", "--frame", "2", Path("o.png")}, 2, "one of --at"},
        {{"snapshot", Path("in.wz"), "--at", "1:75", Path("o.png")}, 2, "--at takes"},
        {{"snapshot", Path("in.wz"), "--frame", "-1", Path("o.png")}, 2, "--frame takes"},
        {{"snapshot", Path("in.wz"), "--frame", "25", Path("o.png")}, 1, "fewer than 26 pictures"},
        {{"snapshot", Path("in.wz"), "--at", "1", Path("o.png")}, 1, "no picture at 1 "},
        {{"snapshot", Path("in.wz"), "--date", "2025-06-01T11:59:59", Path("o.png")}, 1, "no picture at"},
        {{"snapshot", Path("in.wz"), "--date", "2025-06-01", Path("o.png")}, 2, "--date takes"},
        {{"snapshot", Path("in.wz"), "--at", "0.5", Path("o.gif")}, 2, "name it .png, .jpg"},
        {{"snapshot", "-", "--at", "0.5", Path("o.png")}, 2, "standard input cannot seek"},
        {{"snapshot", Path("missing.wz"), "--frame", "0", Path("o.png")}, 1, "cannot open"},
    };
    for (const Case& c : cases) {
        // The third argument labels the case, so each entry needs at least three.
        SCOPED_TRACE(c.args[2]);
        const RunResult run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
