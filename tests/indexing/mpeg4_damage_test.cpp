// Damaged and lost MPEG-4 frames of a real B-frame stream: the valid pictures around them keep
// the times the encoder gave them. A lost frame's bytes are cut out (its sequence number is
// then missing, and the frame after the cut, out of sequence, reaches the timeline as an
// invalid record of its kind); a damaged record is a frame whose sequence number jumps ahead
// (it and the frame behind it are invalid records).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "coded_streams.h"

namespace wz::indexing_test {
namespace {

constexpr int64_t kFrameUs = 40'000;  // 25 frames per second
constexpr int kGroup = 12;
constexpr int kFrames = 62;

enum class Damage {
    LostAfterFirstKey,  // the frame right after the stream's first key frame
    LostAfterKey,       // the frame right after the second key frame
    // The P-VOP of a group where the B runs are short: a closed group's last (its single
    // B-VOP and the key frame follow), an open group's first (after the key frame's two
    // leading B-VOPs).
    LostBesideShortBRun,
    DamagedMidGroup,  // a B-VOP of the second group whose sequence number jumps
    TwoLostInARow,    // two frames of the second group, one after the other
};

struct DamageCase {
    Damage damage;
    writer::Format format;
    bool open_groups;
};

std::string Name(const ::testing::TestParamInfo<DamageCase>& info) {
    static const char* const kDamage[] = {"LostAfterFirstKey", "LostAfterKey",
                                          "LostBesideShortBRun", "DamagedMidGroup",
                                          "TwoLostInARow"};
    static const char* const kFormat[] = {"Std", "Avs", "New"};
    return std::string(kDamage[static_cast<int>(info.param.damage)]) + "_" +
           kFormat[static_cast<int>(info.param.format)] + (info.param.open_groups ? "_open" : "");
}

// The encoder's stream: 2.5 s of small pictures with two B-VOPs between references.
CodedStream CleanStream(writer::Format format, bool open_groups) {
    CodedScene scene;
    scene.video.codec = samplegen::Codec::Mpeg4;
    scene.video.width = 96;
    scene.video.height = 64;
    scene.video.frames = kFrames;
    scene.video.gop = kGroup;
    scene.video.b_frames = 2;
    scene.video.open_groups = open_groups;
    scene.format = format;
    scene.key_seconds = std::vector<int>(8, 0);
    return WriteCoded(scene);
}

// Decode index of the key frame of group g.
size_t KeyOf(const CodedStream& s, int g) {
    int seen = -1;
    for (size_t i = 0; i < s.frames.size(); ++i)
        if (s.frames[i].key && ++seen == g) return i;
    ADD_FAILURE() << "no group " << g;
    return 0;
}

void CutFrames(CodedStream* s, size_t first, size_t count) {
    ASSERT_LT(first + count, s->offsets.size());
    s->bytes.erase(s->bytes.begin() + static_cast<ptrdiff_t>(s->offsets[first]),
                   s->bytes.begin() + static_cast<ptrdiff_t>(s->offsets[first + count]));
}

// Moves the sequence number of frame i ahead by 5 (not a key frame: their numbers are not
// checked).
void JumpSequence(CodedStream* s, size_t i, writer::Format format) {
    ASSERT_FALSE(s->frames[i].key);
    uint8_t* header = s->bytes.data() + s->offsets[i];
    if (format == writer::Format::New) {
        header[7] = static_cast<uint8_t>(header[7] + 5);
        return;
    }
    header[8] = static_cast<uint8_t>(header[8] + 5);
    uint32_t sum = 0;
    for (int k = 0; k < 23; ++k) sum += header[k];
    header[23] = static_cast<uint8_t>(sum);
}

// Every valid picture of damaged at the time of the clean frame it is, on the timeline and by
// the index (its key frame's slot and its display place after it); the index holds the
// clean stream's key frames at their clean times, and its span.
void ExpectCleanTimes(const CodedStream& clean, CodedStream damaged) {
    // The timeline of the damaged stream, and which clean frame each valid record is.
    void* parser = WZSP_Init(nullptr, 0);
    void* timeline = WZIX_TimelineCreate();
    ASSERT_EQ(
        WZSP_InputData(parser, damaged.bytes.data(), static_cast<uint32_t>(damaged.bytes.size())),
        0);
    std::vector<size_t> frame_of;  // by decode number
    size_t next = 0;
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
        WZIX_TimelineAdd(timeline, r);
        if (r->frame_type != WZ_FRAME_VIDEO || r->payload_length == 0) continue;
        while (next < clean.frames.size() &&
               (clean.frames[next].data.size() != r->payload_length ||
                std::memcmp(clean.frames[next].data.data(), r->payload, r->payload_length) != 0))
            ++next;
        ASSERT_LT(next, clean.frames.size()) << "a valid record that is no clean frame";
        frame_of.push_back(next++);
    }
    WZIX_TimelineFinish(timeline);
    std::vector<WZIX_PICTURE> pictures;
    WZIX_PICTURE p;
    while (WZIX_TimelineNext(timeline, &p) == 1) pictures.push_back(p);
    WZIX_TimelineFree(timeline);
    WZSP_Free(parser);
    // The damage took frames: fewer valid ones than the clean stream's.
    ASSERT_LT(frame_of.size(), clean.frames.size());
    ASSERT_EQ(pictures.size(), frame_of.size());

    void* ix = WZIX_Create();
    ASSERT_EQ(WZIX_Input(ix, damaged.bytes.data(), static_cast<uint32_t>(damaged.bytes.size())), 0);
    WZIX_Finish(ix);

    int32_t slot = -1;
    uint32_t key_number = 0;
    for (const WZIX_PICTURE& pic : pictures) {
        ASSERT_LT(pic.decode_number, frame_of.size());
        const samplegen::EncodedFrame& f = clean.frames[frame_of[pic.decode_number]];
        const int64_t want = f.display_index * kFrameUs;
        EXPECT_EQ(pic.time_us, want) << "clean frame " << frame_of[pic.decode_number];
        EXPECT_EQ(pic.key != 0, f.key);
        if (pic.key) {
            ++slot;
            key_number = pic.number;
        }
        ASSERT_GE(slot, 0);
        int64_t indexed = -1;
        ASSERT_EQ(WZIX_PictureTime(ix, static_cast<uint32_t>(slot), pic.number - key_number,
                                   &indexed, nullptr),
                  0);
        EXPECT_EQ(indexed, want) << "index, clean frame " << frame_of[pic.decode_number];
    }

    std::vector<int64_t> clean_keys;
    for (const samplegen::EncodedFrame& f : clean.frames)
        if (f.key) clean_keys.push_back(f.display_index * kFrameUs);
    ExpectKeyTimes(ix, clean_keys, static_cast<int64_t>(clean.frames.size()) * kFrameUs);
    WZIX_Free(ix);
}

class Mpeg4Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Mpeg4Damage, ValidPicturesKeepTheEncodersTimes) {
    const DamageCase& c = GetParam();
    const CodedStream clean = CleanStream(c.format, c.open_groups);
    ASSERT_EQ(clean.frames.size(), static_cast<size_t>(kFrames));

    CodedStream damaged = clean;
    switch (c.damage) {
        case Damage::LostAfterFirstKey:
            CutFrames(&damaged, KeyOf(clean, 0) + 1, 1);
            break;
        case Damage::LostAfterKey:
            CutFrames(&damaged, KeyOf(clean, 1) + 1, 1);
            break;
        case Damage::LostBesideShortBRun: {
            const size_t key = KeyOf(clean, 2);
            size_t at = key + 1;
            if (!c.open_groups) {
                at = key - 2;
                ASSERT_TRUE(clean.frames[at - 1].b && !clean.frames[at].b &&
                            clean.frames[at + 1].b);
            }
            while (clean.frames[at].b) ++at;
            CutFrames(&damaged, at, 1);
            break;
        }
        case Damage::DamagedMidGroup: {
            size_t at = KeyOf(clean, 1) + 4;
            while (!clean.frames[at].b) ++at;
            JumpSequence(&damaged, at, c.format);
            break;
        }
        case Damage::TwoLostInARow:
            CutFrames(&damaged, KeyOf(clean, 1) + 5, 2);
            break;
    }

    ExpectCleanTimes(clean, std::move(damaged));
}

std::vector<DamageCase> AllCases() {
    std::vector<DamageCase> cases;
    for (const Damage d :
         {Damage::LostAfterFirstKey, Damage::LostAfterKey, Damage::LostBesideShortBRun,
          Damage::DamagedMidGroup, Damage::TwoLostInARow})
        for (const writer::Format f :
             {writer::Format::Standard, writer::Format::Avs, writer::Format::New})
            for (const bool open : {false, true}) cases.push_back(DamageCase{d, f, open});
    return cases;
}

// Any frames other than key frames lost, in runs of one or two (the frame after each run is
// then an invalid record), a few frames apart.
TEST(Mpeg4Damage, AnyLossesApartKeepTheEncodersTimes) {
    for (const writer::Format format :
         {writer::Format::Standard, writer::Format::Avs, writer::Format::New})
        for (const bool open : {false, true}) {
            const CodedStream clean = CleanStream(format, open);
            ASSERT_EQ(clean.frames.size(), static_cast<size_t>(kFrames));
            uint32_t state = (open ? 7u : 3u) + 10u * static_cast<uint32_t>(format);
            auto next = [&state](uint32_t n) {
                state = state * 1664525u + 1013904223u;
                return (state >> 16) % n;
            };
            for (int round = 0; round < 40; ++round) {
                // Runs cut from the end backwards, so that earlier offsets stay good, and none of
                // the last frames (a loss that no valid frame follows leaves no gap to count).
                std::vector<std::pair<size_t, size_t>> runs;
                size_t end = clean.frames.size() - 4;
                while (runs.size() < 3) {
                    const size_t count = 1 + next(2);
                    const size_t before = next(12);
                    if (end < count + before + 8) break;
                    const size_t first = end - count - before;
                    bool keys = false;
                    for (size_t i = first; i < first + count + 1; ++i)
                        keys = keys || clean.frames[i].key;
                    if (!keys) runs.emplace_back(first, count);
                    end = first - 6;
                }
                if (runs.empty()) continue;
                CodedStream damaged = clean;
                std::string what = "format " + std::to_string(static_cast<int>(format));
                what.append(open ? ", open, cut" : ", closed, cut");
                for (const auto& [first, count] : runs) {
                    CutFrames(&damaged, first, count);
                    what.append(" ")
                        .append(std::to_string(first))
                        .append("+")
                        .append(std::to_string(count));
                }
                SCOPED_TRACE(what);
                ExpectCleanTimes(clean, std::move(damaged));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(BFrameStreams, Mpeg4Damage, ::testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace wz::indexing_test
