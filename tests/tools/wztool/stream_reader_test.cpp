// The file reader's record offsets and the figures of probe --stats, on streams built with
// our own muxer: large frames that straddle the reader's chunks, a removed frame (a
// sequence gap) and frames with a broken header check (damage).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "stream_assembly.h"
#include "stream_reader.h"
#include "stream_stats.h"

namespace wz::tool {
namespace {

namespace fs = std::filesystem;

struct Frame {
    uint64_t offset;
    uint32_t length;
    uint32_t type;
    uint32_t subtype;
    uint32_t payload_length;
};

// Video frames of bytes 0x80-0xFF (no magic, no start code inside), key every 25.
struct Synthetic {
    std::vector<std::vector<uint8_t>> payloads;
    VideoTrack video;
};

Synthetic MakeVideo(size_t frames, size_t min_bytes, size_t max_bytes) {
    Synthetic s;
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> size(min_bytes, max_bytes);
    std::uniform_int_distribution<int> byte(0x80, 0xFF);
    for (size_t i = 0; i < frames; ++i) {
        std::vector<uint8_t> p(size(random));
        for (auto& b : p) b = static_cast<uint8_t>(byte(random));
        s.payloads.push_back(std::move(p));
    }
    for (size_t i = 0; i < frames; ++i)
        s.video.frames.push_back(EsFrame{s.payloads[i], i % 25 == 0 ? writer::VideoKind::Key : writer::VideoKind::P});
    s.video.width = 352;
    s.video.height = 288;
    return s;
}

std::vector<uint8_t> Assemble(writer::Format format, const VideoTrack& video) {
    Assembly how;
    how.format = format;
    how.start = DefaultStartDate();
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(AssembleStream(how, video, AudioTrack{}, &out, &error)) << error;
    return out;
}

// Every record of the stream fed in one call: its frames then lie in the call's chunk.
std::vector<Frame> FramesOf(std::vector<uint8_t> bytes) {
    std::vector<Frame> frames;
    void* parser = WZSP_Init(nullptr, 0);
    EXPECT_EQ(WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser))
        frames.push_back(Frame{static_cast<uint64_t>(r->frame_start - bytes.data()), r->frame_length, r->frame_type,
                               r->frame_subtype, r->payload_length});
    WZSP_Free(parser);
    return frames;
}

class StreamReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() /
                ("wz_stream_reader_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove(path_); }

    void Open(const std::vector<uint8_t>& bytes, InputFile* file) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::string error;
        ASSERT_TRUE(file->Open(path_.string(), &error)) << error;
    }

    StreamStats Stats(const std::vector<uint8_t>& bytes) {
        InputFile file;
        Open(bytes, &file);
        StatsCollector collector;
        EXPECT_TRUE(VisitRecords(file, [&](const RecordVisit& v) {
            collector.Add(v);
            return true;
        }));
        return collector.Finish(file.size());
    }

    fs::path path_;
};

TEST_F(StreamReaderTest, OffsetsAreTheFrameStartsAlsoForFramesAssembledAcrossChunks) {
    // About 5 MB in frames of 20-60 KB: dozens of frames straddle the reader's 1 MiB chunks
    // and are assembled in the parser's buffer; one call takes the whole stream.
    const Synthetic s = MakeVideo(125, 20000, 60000);
    for (writer::Format format : {writer::Format::Standard, writer::Format::Avs, writer::Format::New}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::vector<uint8_t> bytes = Assemble(format, s.video);
        ASSERT_LT(bytes.size(), 7'000'000u);
        const std::vector<Frame> expected = FramesOf(bytes);
        ASSERT_EQ(expected.size(), 125u);
        InputFile file;
        Open(bytes, &file);
        std::vector<uint64_t> offsets;
        size_t inexact = 0;
        ASSERT_TRUE(VisitRecords(file, [&](const RecordVisit& v) {
            offsets.push_back(v.offset);
            inexact += v.offset_exact ? 0 : 1;
            return true;
        }));
        ASSERT_EQ(offsets.size(), expected.size());
        EXPECT_EQ(inexact, 0u);
        for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], expected[i].offset) << "record " << i;
    }
}

TEST_F(StreamReaderTest, StatsPlaceGapsAndDamageAndMeasureTheBitRate) {
    const Synthetic s = MakeVideo(100, 200, 3000);
    for (writer::Format format : {writer::Format::Standard, writer::Format::Avs, writer::Format::New}) {
        SCOPED_TRACE(static_cast<int>(format));
        std::vector<uint8_t> bytes = Assemble(format, s.video);
        const std::vector<Frame> frames = FramesOf(bytes);
        ASSERT_EQ(frames.size(), 100u);

        // Intact: one window per 25 frames, 8 x their payload bytes.
        const StreamStats intact = Stats(bytes);
        ASSERT_EQ(intact.bit_rates.size(), 4u);
        for (size_t w = 0; w < 4; ++w) {
            uint32_t bits = 0;
            for (size_t i = 25 * w; i < 25 * w + 25; ++i) bits += 8 * static_cast<uint32_t>(s.payloads[i].size());
            EXPECT_EQ(intact.bit_rates[w], bits);
        }
        EXPECT_TRUE(intact.gaps.empty());
        EXPECT_TRUE(intact.damaged.empty());
        EXPECT_EQ(intact.counts.key, 4u);
        EXPECT_EQ(intact.counts.p, 96u);

        // Damage frame 60 (standard formats: its kind byte, so the header check fails),
        // then remove frame 30: frame 31 breaks the sequence and is found where 30 was.
        // Records after the removed frame are one index lower.
        const bool checked = format != writer::Format::New;
        if (checked) bytes[frames[60].offset + 4] ^= 0x01;
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(frames[30].offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(frames[31].offset));
        const uint64_t removed = frames[31].offset - frames[30].offset;
        const StreamStats hurt = Stats(bytes);
        // The frame after a damaged one breaks the sequence too.
        ASSERT_EQ(hurt.gaps.size(), checked ? 2u : 1u);
        EXPECT_EQ(hurt.gaps[0].record, 30u);
        EXPECT_EQ(hurt.gaps[0].offset, frames[30].offset);
        EXPECT_TRUE(hurt.gaps[0].exact);
        if (checked) {
            EXPECT_EQ(hurt.gaps[1].record, 60u);
            EXPECT_EQ(hurt.gaps[1].offset, frames[61].offset - removed);
            ASSERT_EQ(hurt.damaged.size(), 1u);
            EXPECT_EQ(hurt.damaged[0].record, 59u);
            EXPECT_EQ(hurt.damaged[0].offset, frames[60].offset - removed);
            EXPECT_EQ(hurt.damaged[0].next, frames[61].offset - removed);
        } else {
            EXPECT_TRUE(hurt.damaged.empty());
        }
        EXPECT_EQ(hurt.counts.invalid, checked ? 3u : 1u);
    }
}

}  // namespace
}  // namespace wz::tool
