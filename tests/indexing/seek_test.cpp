// End to end through the shared library: the picture shown after a seek to T by the index
// (reset, write from the key frame's offset, keep the latest picture at or before T by the
// timeline) is byte for byte the one a full decode from the start shows at T. Every format,
// both codecs, with and without B frames, a recording gap, the first and last picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzindex.h>

#include "coded_streams.h"

namespace wz::indexing_test {
namespace {

constexpr int64_t kMs = 1000;

struct Collected {
    std::vector<std::vector<uint8_t>> pictures;
};

void WZDEC_CALLBACK Collect(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                            uint32_t, uint32_t, uint32_t) {
    if (type != DEC_CALLBACK_PICTURE || data == nullptr) return;
    reinterpret_cast<Collected*>(user)->pictures.emplace_back(data, data + bytes);
}

// Writes bytes[from..] in chunks, then ends the input: with direct delivery every picture
// has reached the callback when this returns.
void WriteFrom(void* dec, std::vector<uint8_t>& bytes, size_t from) {
    constexpr size_t kChunk = 5000;
    for (size_t at = from; at < bytes.size(); at += kChunk) {
        const size_t n = std::min(kChunk, bytes.size() - at);
        dec_write(dec, bytes.data() + at, static_cast<uint32_t>(n));
    }
    dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, nullptr);
}

struct SeekCase {
    samplegen::Codec codec;
    int b_frames;
    writer::Format format;
    bool open_groups = false;
};

class SeekByIndex : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekByIndex, PictureAfterSeekEqualsFullDecodeAtT) {
    const SeekCase& c = GetParam();
    CodedScene scene;
    scene.video.codec = c.codec;
    scene.video.width = 176;
    scene.video.height = 144;
    scene.video.frames = 43;  // groups of 12, 12, 12, 7
    scene.video.gop = 12;
    scene.video.b_frames = c.b_frames;
    scene.video.open_groups = c.open_groups;
    scene.format = c.format;
    scene.key_seconds = {0, 0, 9, 9};  // a pause after the second group
    CodedStream stream = WriteCoded(scene);
    ASSERT_FALSE(stream.frames.empty());

    void* ix = WZIX_Create();
    ASSERT_EQ(WZIX_Input(ix, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size())), 0);
    WZIX_Finish(ix);
    ASSERT_EQ(WZIX_Count(ix), 4u);

    Collected collected;
    DecOpenParam p{};
    p.callback = Collect;
    p.user = reinterpret_cast<uintptr_t>(&collected);
    p.picture_buffers = 4;
    p.direct_delivery = 1;
    void* dec = nullptr;
    ASSERT_EQ(dec_open(&p, &dec), 0);
    ASSERT_EQ(dec_start(dec), 0);
    WriteFrom(dec, stream.bytes, 0);
    const std::vector<std::vector<uint8_t>> full = collected.pictures;
    ASSERT_EQ(full.size(), stream.frames.size());
    // The full decode's picture n is shown from its time on.
    std::vector<int64_t> times(full.size());
    for (uint32_t n = 0; n < full.size(); ++n) ASSERT_EQ(WZIX_PictureTime(ix, 0, n, &times[n], nullptr), 0);
    ASSERT_EQ(times[24], 9000 * kMs);  // the pause

    const int64_t targets[] = {0,          150 * kMs,  479 * kMs, 480 * kMs, 700 * kMs,
                               950 * kMs,  5000 * kMs, 8999 * kMs, 9000 * kMs, 9250 * kMs,
                               9720 * kMs, 60000 * kMs};
    for (const int64_t target : targets) {
        size_t expected = 0;
        while (expected + 1 < times.size() && times[expected + 1] <= target) ++expected;

        const int32_t slot = WZIX_FindTime(ix, target);
        ASSERT_GE(slot, 0);
        WZIX_KEY_FRAME k;
        ASSERT_EQ(WZIX_Get(ix, static_cast<uint32_t>(slot), &k), 0);
        // A player seeks in the middle of playing: the decoder holds delayed pictures of
        // the place it left, which must not come out after the seek.
        for (size_t at = 0; at < stream.bytes.size() / 2; at += 3000)
            dec_write(dec, stream.bytes.data() + at, 3000);
        dec_reset(dec, DEC_RESET_ALL);
        collected.pictures.clear();
        WriteFrom(dec, stream.bytes, k.offset);
        const std::vector<uint8_t>* shown = nullptr;
        for (uint32_t n = 0; n < collected.pictures.size(); ++n) {
            int64_t t = 0;
            ASSERT_EQ(WZIX_PictureTime(ix, static_cast<uint32_t>(slot), n, &t, nullptr), 0);
            if (t > target) break;
            shown = &collected.pictures[n];
        }
        ASSERT_NE(shown, nullptr) << "T " << target << " us";
        EXPECT_TRUE(*shown == full[expected]) << "T " << target << " us: expected picture " << expected;
    }
    dec_close(dec);
    WZIX_Free(ix);
}

std::string Name(const ::testing::TestParamInfo<SeekCase>& info) {
    const SeekCase& c = info.param;
    static const char* const kFormats[] = {"Std", "Avs", "New"};
    return std::string(c.codec == samplegen::Codec::H264 ? "H264" : "Mpeg4") + "_b" +
           std::to_string(c.b_frames) + "_" + kFormats[static_cast<int>(c.format)] +
           (c.open_groups ? "_open" : "");
}

INSTANTIATE_TEST_SUITE_P(
    AllFormatsBothCodecs, SeekByIndex,
    ::testing::Values(SeekCase{samplegen::Codec::H264, 0, writer::Format::Standard},
                      SeekCase{samplegen::Codec::H264, 3, writer::Format::Avs},
                      SeekCase{samplegen::Codec::H264, 2, writer::Format::New},
                      SeekCase{samplegen::Codec::Mpeg4, 0, writer::Format::New},
                      SeekCase{samplegen::Codec::Mpeg4, 2, writer::Format::Standard},
                      SeekCase{samplegen::Codec::Mpeg4, 2, writer::Format::Avs},
                      SeekCase{samplegen::Codec::Mpeg4, 2, writer::Format::Standard, true},
                      SeekCase{samplegen::Codec::H264, 2, writer::Format::New, true}),
    Name);

}  // namespace
}  // namespace wz::indexing_test
