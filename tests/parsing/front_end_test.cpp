// Format recognition, switching and the exported parser functions.
#include <gtest/gtest.h>

#include <wzdecode/wzsp.h>

#include "hand_built.h"
#include "parser_harness.h"
#include "parsing/format_front_end.h"
#include "parsing/format_scan.h"

namespace wz::parsing::testing {
namespace {

Bytes StdP(uint32_t seq) { return StdFrame("WZAV", 0xFC, 0, seq, 0, {}, Bytes(30, 0x99)); }
Bytes AvsP(uint32_t seq) { return StdFrame("AVE0", 0xFC, 0, seq, 0, {}, Bytes(30, 0x99)); }
// A whole frame of 32 bytes: 16 of header and 16 of payload, the length being stored low byte
// first. The 0x90 filler contains no start code, so the frame carries exactly one signature.
Bytes NewKey(uint8_t code, uint8_t rate, uint8_t width8, uint8_t height8) {
    return {0x00, 0x00, 0x01, code,  // start code
            1, rate, width8, height8,  // variant, rate and mode, width / 8, height / 8
            0, 0, 0, 0,              // date and time
            0x10, 0x00, 0x00,        // payload length 16
            1,                       // sequence number
            0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
            0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
}
// 8 bytes of header and 20 of payload. Its start code alone only makes the format provisional.
Bytes NewAudio() {
    return {0x00, 0x00, 0x01, 0xF0,  // start code
            22, 2,                   // codec, rate code
            0x14, 0x00,              // payload length 20
            0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
            0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
}

struct ScanCase {
    const char* name;
    Bytes chunk;
    StreamFormat expected;
};

// Each row is one chunk given to a new front end. The rows fix the precedence (standard, AVS, new
// video, new audio, whatever the order in the chunk) and the limits of each signature.
TEST(FormatRecognition, Table) {
    Bytes bad_checksum = StdP(1);
    // One flipped bit in the last of the 24 bytes a standard signature needs; the magic itself
    // stays intact, so only the checksum can reject it.
    bad_checksum[23] ^= 1;
    const Bytes padding(40, 0x90);
    const Bytes p1 = StdP(1);
    // The FB rows sit on both sides of each size limit, in units of 8 pixels: width 19 fails and
    // 20 passes, height 14 fails and 15 passes, 240 passes and 241 fails. FD and FC get identical
    // bytes with rate 0, which rules out FD only.
    const ScanCase cases[] = {
        {"nothing", Bytes(200, 0x90), StreamFormat::None},
        {"standard frame", Concat({StdP(1), StdP(2)}), StreamFormat::Standard},
        {"AVS frame", Concat({AvsP(1), AvsP(2)}), StreamFormat::Avs},
        {"standard beats AVS", Concat({AvsP(1), StdP(2)}), StreamFormat::Standard},
        {"standard beats new video, either order", Concat({NewKey(0xFD, 25, 88, 72), StdP(1)}),
         StreamFormat::Standard},
        {"standard beats new video", Concat({StdP(1), NewKey(0xFD, 25, 88, 72)}), StreamFormat::Standard},
        {"AVS beats new video", Concat({NewKey(0xFD, 25, 88, 72), AvsP(1)}), StreamFormat::Avs},
        {"bad checksum is no signature", Concat({bad_checksum, padding}), StreamFormat::None},
        {"magic with 19 bytes behind it", Bytes(p1.begin(), p1.begin() + 23), StreamFormat::None},
        {"new key frame", Concat({NewKey(0xFD, 25, 88, 72), padding}), StreamFormat::New},
        {"FD with rate 0 is no signature", Concat({NewKey(0xFD, 0, 88, 72), padding}), StreamFormat::None},
        {"FC with the same bytes is", Concat({NewKey(0xFC, 0, 88, 72), padding}), StreamFormat::New},
        {"FB too narrow", Concat({NewKey(0xFB, 25, 19, 72), padding}), StreamFormat::None},
        {"FB too low", Concat({NewKey(0xFB, 25, 88, 14), padding}), StreamFormat::None},
        {"FB smallest plausible", Concat({NewKey(0xFB, 1, 20, 15), padding}), StreamFormat::New},
        {"FB largest plausible", Concat({NewKey(0xFB, 31, 255, 240), padding}), StreamFormat::New},
        {"FB too high", Concat({NewKey(0xFB, 25, 88, 241), padding}), StreamFormat::None},
        {"FE without 12 bytes behind", Bytes{0x90, 0, 0, 1, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         StreamFormat::None},
        {"FE with 12 bytes behind", Bytes{0x90, 0, 0, 1, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         StreamFormat::New},
        {"audio start code alone", NewAudio(), StreamFormat::NewProvisional},
        {"new video beats audio", Concat({NewAudio(), NewKey(0xFA, 0, 0, 0)}), StreamFormat::New},
    };
    for (const ScanCase& c : cases) {
        // A new front end for every row, since a format chosen by one chunk would carry over to
        // the next.
        auto front = FormatFrontEnd::Create();
        ASSERT_NE(front, nullptr);
        front->AutoScan(c.chunk.data(), static_cast<uint32_t>(c.chunk.size()));
        EXPECT_EQ(front->format(), c.expected) << c.name;
        // A parser exists exactly when a format was chosen, and that includes the provisional one.
        EXPECT_EQ(front->active_parser() == nullptr, c.expected == StreamFormat::None) << c.name;
    }
}

TEST(FormatRecognition, LongChunksStopAtTheFirstSignaturePast51200Bytes) {
    // Audio start code beyond the early stop, a standard frame behind it: the scan ends at
    // the audio start code.
    Bytes late = Concat({Bytes(kScanEarlyStop, 0x90), NewAudio(), StdP(1), StdP(2)});
    FormatSignatures found = ScanForSignatures(late.data(), static_cast<uint32_t>(late.size()));
    EXPECT_TRUE(found.new_audio);
    EXPECT_FALSE(found.standard);
    // Within the first 51,200 bytes every signature counts.
    Bytes early = Concat({NewAudio(), Bytes(kScanEarlyStop, 0x90), StdP(1), StdP(2)});
    // The audio start code at offset 0 lies before the limit, so the scan goes on and still
    // reports the standard frame beyond it.
    found = ScanForSignatures(early.data(), static_cast<uint32_t>(early.size()));
    EXPECT_TRUE(found.new_audio);
    EXPECT_TRUE(found.standard);
    // A start code ending exactly on byte 51,200 does not stop the scan.
    Bytes edge = Concat({Bytes(kScanEarlyStop - 4, 0x90), NewAudio(), StdP(1), StdP(2)});
    // The 4 bytes of the start code take offsets 51,196 to 51,199. Only a signature ending later
    // stops the scan, so the standard frame behind the audio is still reached.
    found = ScanForSignatures(edge.data(), static_cast<uint32_t>(edge.size()));
    EXPECT_TRUE(found.standard);
}

// Each test gets its own handle through the exported functions. Format() casts that handle back to
// the front end to see a state the tests could not otherwise check, so it relies on the handle
// being a FormatFrontEnd pointer.
class Handle : public ::testing::Test {
protected:
    void SetUp() override { h_ = WZSP_Init(nullptr, 0); ASSERT_NE(h_, nullptr); }
    void TearDown() override { EXPECT_EQ(WZSP_Free(h_), 0); }
    int Feed(Bytes& chunk) { return WZSP_InputData(h_, chunk.data(), static_cast<uint32_t>(chunk.size())); }
    StreamFormat Format() const { return static_cast<FormatFrontEnd*>(h_)->format(); }
    void* h_ = nullptr;
};

// Bad input is answered with -1 and a fetch without a record with null. The resets return nothing,
// so for them the test is that the call comes back.
TEST_F(Handle, NullArgumentsAndFreshHandle) {
    EXPECT_EQ(WZSP_GetNextFrame(h_), nullptr);
    EXPECT_EQ(WZSP_GetNextKeyFrame(h_), nullptr);
    Bytes chunk = StdP(1);
    EXPECT_EQ(WZSP_InputData(nullptr, chunk.data(), 10), -1);
    EXPECT_EQ(WZSP_InputData(h_, nullptr, 10), -1);
    EXPECT_EQ(WZSP_InputData(h_, chunk.data(), 0), -1);
    EXPECT_EQ(WZSP_GetNextFrame(nullptr), nullptr);
    EXPECT_EQ(WZSP_GetNextKeyFrame(nullptr), nullptr);
    WZSP_Reset(nullptr, 1);
    WZSP_Reset(h_, 0);  // no parser: nothing happens
    EXPECT_EQ(WZSP_Free(nullptr), -1);
}

TEST_F(Handle, ChunkWithoutSignatureIsDroppedThenAFormatIsFound) {
    Bytes noise(300, 0x90);
    EXPECT_EQ(Feed(noise), -1);
    EXPECT_EQ(Format(), StreamFormat::None);
    Bytes stream = Concat({Bytes(7, 0x90), StdP(1), StdP(2), StdP(3)});
    EXPECT_EQ(Feed(stream), 0);
    EXPECT_EQ(Format(), StreamFormat::Standard);
    const auto records = FetchAll(h_);
    // Exactly three: the dropped noise leaves no record, and the 7 filler bytes before the first
    // frame do no harm.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) EXPECT_EQ(r.fields.payload_length, 30u);
    // Once settled, chunks are no longer scanned: noise is taken.
    EXPECT_EQ(Feed(noise), 0);
}

TEST_F(Handle, ProvisionalNewStreamIsReplacedByVideo) {
    Bytes audio = Concat({NewAudio(), NewAudio(), NewAudio()});
    EXPECT_EQ(Feed(audio), 0);
    EXPECT_EQ(Format(), StreamFormat::NewProvisional);
    EXPECT_EQ(FetchAll(h_).size(), 3u);
    // Kept to tell by address whether later chunks still reach the same parser.
    StreamParser* provisional = static_cast<FormatFrontEnd*>(h_)->active_parser();
    // Still provisional: chunks without a signature go to the provisional parser.
    Bytes more = Concat({Bytes(3, 0x90)});
    // The same kind of chunk gives -1 while no format is chosen; with a provisional parser in
    // place it is accepted.
    EXPECT_EQ(Feed(more), 0);
    EXPECT_EQ(static_cast<FormatFrontEnd*>(h_)->active_parser(), provisional);
    Bytes again = Concat({NewAudio(), NewAudio()});
    EXPECT_EQ(Feed(again), 0);
    EXPECT_EQ(static_cast<FormatFrontEnd*>(h_)->active_parser(), provisional);
    // A video start code settles the format with a fresh parser.
    Bytes video = Concat({NewKey(0xFD, 25, 88, 72), NewAudio(), NewAudio()});
    EXPECT_EQ(Feed(video), 0);
    EXPECT_EQ(Format(), StreamFormat::New);
    const auto records = FetchAll(h_);
    // The key frame and the two audio frames of this chunk. The two audio records from the chunk
    // before were never fetched and do not appear, so records must be fetched before a chunk that
    // may settle the format.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].fields.frame_subtype, WZ_VIDEO_KEY);
    // The header's width byte times 8: 88 * 8 = 704.
    EXPECT_EQ(records[0].fields.width, 704u);
}

// Goes through the levels from mildest to strongest on one handle: 2 keeps the records, 1 drops
// them but keeps the format, 0 gives up the format too.
TEST_F(Handle, ResetLevelZeroLetsTheNextChunkChooseAgain) {
    Bytes std_stream = Concat({StdP(1), StdP(2), StdP(3)});
    EXPECT_EQ(Feed(std_stream), 0);
    WZSP_Reset(h_, 2);
    EXPECT_NE(WZSP_GetNextFrame(h_), nullptr) << "level 2 keeps the records";
    // One of the three records was fetched above, so there are still records left for this reset
    // to drop.
    WZSP_Reset(h_, 1);
    EXPECT_EQ(WZSP_GetNextFrame(h_), nullptr) << "level 1 drops them";
    EXPECT_EQ(Format(), StreamFormat::Standard);
    WZSP_Reset(h_, 0);
    EXPECT_EQ(Format(), StreamFormat::None);
    // Frames of another format, which are recognised only because level 0 made the front end scan
    // again.
    Bytes avs_stream = Concat({AvsP(1), AvsP(2), AvsP(3)});
    EXPECT_EQ(Feed(avs_stream), 0);
    EXPECT_EQ(Format(), StreamFormat::Avs);
    EXPECT_EQ(FetchAll(h_).size(), 3u);
}

// The start code decides the codec: FD is reported as H.264, FB as MPEG-4.
TEST_F(Handle, KeyFrameFetchThroughTheApi) {
    Bytes stream = Concat({NewKey(0xFD, 25, 88, 72), NewAudio(), NewKey(0xFB, 25, 44, 36), NewAudio()});
    EXPECT_EQ(Feed(stream), 0);
    WZ_FRAME_INFO* first = WZSP_GetNextKeyFrame(h_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->encoding, WZ_VIDEO_H264);
    WZ_FRAME_INFO* second = WZSP_GetNextKeyFrame(h_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->encoding, WZ_VIDEO_MPEG4);
    EXPECT_EQ(WZSP_GetNextKeyFrame(h_), nullptr);
    // Fetching key frames uses up the records it passes over. The search that found no third key
    // frame also consumed the last audio record, so nothing remains for the plain fetch.
    EXPECT_EQ(WZSP_GetNextFrame(h_), nullptr);
}

}  // namespace
}  // namespace wz::parsing::testing
