// wzdemux fed through GstHarness (push mode) with real encoded recordings of all three
// formats and both codecs, with sound, B frames and a damaged frame: caps, times (the
// library's timeline: presentation in display order, decoding times that never pass them),
// flags, the date meta and tags, the sound decoded by the library's audio decoder; any
// chunking gives the same buffers; the latency on a live source.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decoders/audio_decoder.h"
#include "gst_streams.h"
#include "pad_collector.h"

namespace wz::gst_test {
namespace {

constexpr GstClockTime kUs = 1000;

struct Case {
    samplegen::Codec codec;
    int b_frames;
    writer::Format format;
    uint32_t sound_codec;
    bool damage;
    bool open_groups = false;
};

struct Delivered {
    std::vector<std::vector<uint8_t>> video_bytes;
    std::vector<GstClockTime> pts, dts;
    std::vector<std::vector<uint8_t>> sound_bytes;
};

std::vector<uint8_t> BytesOf(GstBuffer* b) {
    std::vector<uint8_t> out(gst_buffer_get_size(b));
    gst_buffer_extract(b, 0, out.data(), out.size());
    return out;
}

// Pushes the stream in the chunks the library's view was parsed in.
void PushStream(GstHarness* h, const std::vector<uint8_t>& bytes, uint32_t seed) {
    for (const auto& [at, n] : Chunks(bytes.size(), seed))
        ASSERT_EQ(gst_harness_push(h, gst_buffer_new_memdup(bytes.data() + at, n)), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
}

class DemuxHarness : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { InitGstreamerWithPlugin(); }
};

TEST_P(DemuxHarness, TimesFlagsCapsDatesAndSoundAsTheLibraryGivesThem) {
    const Case& c = GetParam();
    Recording r = SmallRecording(40, c.codec, c.b_frames, c.open_groups, c.format);
    r.sound_codec = c.sound_codec;
    r.damage = c.damage;
    r.key_seconds = {0, 0, 9, 9};  // a recording pause after the second group
    const Written w = Write(r);
    ASSERT_FALSE(w.frames.empty());
    Delivered runs[2];
    const uint32_t seeds[2] = {0, 7};
    for (int run = 0; run < 2; ++run) {
        // A damaged stretch may be cut differently in other chunks (the parser resynchronises
        // where the chunk lets it): the library's view is taken in the same chunks.
        const LibraryView lib = ParseWithLibrary(w.bytes, seeds[run]);
        // (Damage to MPEG-4 costs the rest of its group.)
        ASSERT_GT(lib.pictures.size(), c.damage ? 12u : 25u);
        EXPECT_EQ(lib.invalid_records > 0, c.damage);
        GstHarness* h = gst_harness_new_with_padnames("wzdemux", "sink", nullptr);
        ASSERT_NE(h, nullptr);
        PadCollector collector(h->element);
        gst_harness_set_src_caps_str(h, "application/x-wz-stream");
        PushStream(h, w.bytes, seeds[run]);

        PadCapture* video = collector.Get("video_0");
        ASSERT_NE(video, nullptr);
        ASSERT_NE(video->caps, nullptr);
        const GstStructure* vs = gst_caps_get_structure(video->caps, 0);
        EXPECT_STREQ(gst_structure_get_name(vs), c.codec == samplegen::Codec::H264 ? "video/x-h264" : "video/mpeg");
        int width = 0, height = 0, num = 0, den = 0;
        EXPECT_TRUE(gst_structure_get_int(vs, "width", &width));
        EXPECT_TRUE(gst_structure_get_int(vs, "height", &height));
        EXPECT_TRUE(gst_structure_get_fraction(vs, "framerate", &num, &den));
        EXPECT_EQ(width, 176);
        EXPECT_EQ(height, 144);
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        if (c.codec == samplegen::Codec::H264) {
            EXPECT_STREQ(gst_structure_get_string(vs, "stream-format"), "byte-stream");
            EXPECT_STREQ(gst_structure_get_string(vs, "alignment"), "au");
        } else {
            int version = 0;
            gboolean system = TRUE;
            EXPECT_TRUE(gst_structure_get_int(vs, "mpegversion", &version));
            EXPECT_TRUE(gst_structure_get_boolean(vs, "systemstream", &system));
            EXPECT_EQ(version, 4);
            EXPECT_FALSE(system);
        }
        EXPECT_EQ(video->eos, 1);

        // The stream's date: the first key frame's.
        ASSERT_NE(video->tags, nullptr);
        GstDateTime* date = nullptr;
        ASSERT_TRUE(gst_tag_list_get_date_time(video->tags, GST_TAG_DATE_TIME, &date));
        GDateTime* g = gst_date_time_to_g_date_time(date);
        EXPECT_EQ(g_date_time_to_unix(g), static_cast<gint64>(lib.first_key_timestamp));
        g_date_time_unref(g);
        gst_date_time_unref(date);

        // Pictures: every valid one in decode order (after damage to MPEG-4: from the next key
        // frame on, less its leading pictures), with the timeline's times and dates.
        ASSERT_EQ(video->buffers.size(), lib.pictures.size());
        GstCaps* unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
        GstClockTime last_dts = 0;
        int disconts_after_first = 0;
        for (size_t i = 0; i < video->buffers.size(); ++i) {
            GstBuffer* b = video->buffers[i];
            const TimelinePicture& p = lib.pictures[i];
            SCOPED_TRACE("picture " + std::to_string(i));
            EXPECT_TRUE(BytesOf(b) == p.payload);
            EXPECT_EQ(GST_BUFFER_PTS(b), static_cast<GstClockTime>(p.time_us) * kUs);
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(GST_BUFFER_DTS(b)));
            EXPECT_LE(GST_BUFFER_DTS(b), GST_BUFFER_PTS(b));
            EXPECT_GE(GST_BUFFER_DTS(b), last_dts);
            last_dts = GST_BUFFER_DTS(b);
            EXPECT_EQ(GST_BUFFER_DURATION(b), 40 * GST_MSECOND);
            EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT), !p.key);
            if (i == 0) {
                EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
            }
            if (i > 0 && GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT)) ++disconts_after_first;
            GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(b, unix_caps);
            ASSERT_NE(meta, nullptr);
            EXPECT_EQ(meta->timestamp, static_cast<GstClockTime>(p.date_us) * kUs);
            runs[run].video_bytes.push_back(BytesOf(b));
            runs[run].pts.push_back(GST_BUFFER_PTS(b));
            runs[run].dts.push_back(GST_BUFFER_DTS(b));
        }
        gst_caps_unref(unix_caps);
        // A damaged frame: dropped, counted, and the next picture says the stream broke.
        guint64 damaged = 0;
        g_object_get(h->element, "damaged-records", &damaged, nullptr);
        EXPECT_EQ(damaged, lib.invalid_records);
        EXPECT_EQ(disconts_after_first > 0, c.damage);

        // Sound: one buffer per block, back to back, as the library's decoder makes it.
        PadCapture* sound = collector.Get("audio_0");
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->caps, nullptr);
        const GstStructure* ss = gst_caps_get_structure(sound->caps, 0);
        const char* expected_type = c.sound_codec == 22 ? "audio/x-mulaw" : c.sound_codec == 14 ? "audio/x-alaw" : "audio/x-raw";
        EXPECT_STREQ(gst_structure_get_name(ss), expected_type);
        int rate = 0, channels = 0;
        EXPECT_TRUE(gst_structure_get_int(ss, "rate", &rate));
        EXPECT_TRUE(gst_structure_get_int(ss, "channels", &channels));
        EXPECT_EQ(rate, 8000);
        EXPECT_EQ(channels, 1);
        if (c.sound_codec == 12 || c.sound_codec == 13) {
            EXPECT_STREQ(gst_structure_get_string(ss, "format"), "S16LE");
        }
        // Blocks of a damaged stretch may be lost; the rest are there in order.
        EXPECT_EQ(sound->buffers.size(), lib.sound_records);
        size_t next = 0;
        for (size_t i = 0; i < sound->buffers.size(); ++i) {
            GstBuffer* b = sound->buffers[i];
            std::vector<uint8_t> expected;
            std::vector<uint8_t> got = BytesOf(b);
            while (next < w.sound_payloads.size()) {
                const std::vector<uint8_t>& in = w.sound_payloads[next++];
                if (c.sound_codec == 13) {
                    expected.resize(4 * in.size());
                    expected.resize(decoders::DecodeAdpcm(in.data(), static_cast<uint32_t>(in.size()), expected.data()));
                } else {
                    expected = in;
                }
                if (expected == got) break;
                ASSERT_TRUE(c.damage) << "sound block " << i << " differs";
            }
            EXPECT_TRUE(expected == got) << "sound block " << i;
            EXPECT_EQ(GST_BUFFER_DURATION(b), 40 * GST_MSECOND);
            if (i > 0 && !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT)) {
                EXPECT_EQ(GST_BUFFER_PTS(b), GST_BUFFER_PTS(sound->buffers[i - 1]) + 40 * GST_MSECOND);
            }
            runs[run].sound_bytes.push_back(std::move(got));
        }
        // The text record before the first picture (the new format has no text records: its
        // information frames are not sent).
        PadCapture* text = collector.Get("text_0");
        if (c.format == writer::Format::New) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            ASSERT_EQ(text->buffers.size(), 1u);
            std::vector<uint8_t> t = BytesOf(text->buffers[0]);
            EXPECT_EQ(std::string(t.begin(), t.end()), "camera 1");
            EXPECT_EQ(GST_BUFFER_PTS(text->buffers[0]), 0u);
        }
        collector.Clear();
        gst_harness_teardown(h);
    }
    if (!c.damage) {  // any chunking, the same buffers
        EXPECT_TRUE(runs[0].video_bytes == runs[1].video_bytes);
        EXPECT_TRUE(runs[0].pts == runs[1].pts);
        EXPECT_TRUE(runs[0].dts == runs[1].dts);
        EXPECT_TRUE(runs[0].sound_bytes == runs[1].sound_bytes);
    }
}

TEST(DemuxHarnessLive, LatencyAddsThePicturesHeldForDisplayOrder) {
    InitGstreamerWithPlugin();
    const Written w = Write(SmallRecording(30));
    GstHarness* h = gst_harness_new_with_padnames("wzdemux", "sink", nullptr);
    PadCollector collector(h->element);
    gst_harness_set_live(h, TRUE);
    gst_harness_set_upstream_latency(h, 10 * GST_MSECOND);
    gst_harness_set_src_caps_str(h, "application/x-wz-stream");
    ASSERT_EQ(gst_harness_push(h, gst_buffer_new_memdup(w.bytes.data(), w.bytes.size())), GST_FLOW_OK);
    GstPad* video = gst_element_get_static_pad(h->element, "video_0");
    ASSERT_NE(video, nullptr);
    GstQuery* q = gst_query_new_latency();
    ASSERT_TRUE(gst_pad_query(video, q));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(q, &live, &min, &max);
    gst_query_unref(q);
    gst_object_unref(video);
    EXPECT_TRUE(live);
    EXPECT_EQ(min, 10 * GST_MSECOND + 120 * GST_MSECOND);  // three pictures at 25 fps
    collector.Clear();
    gst_harness_teardown(h);
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return StreamName(c.codec, c.b_frames, c.format) + "_sound" + std::to_string(c.sound_codec) +
           (c.damage ? "_damaged" : "") + (c.open_groups ? "_open" : "");
}

INSTANTIATE_TEST_SUITE_P(
    AllFormatsBothCodecs, DemuxHarness,
    ::testing::Values(Case{samplegen::Codec::H264, 0, writer::Format::Standard, 22, false},
                      Case{samplegen::Codec::H264, 2, writer::Format::Avs, 13, true},
                      Case{samplegen::Codec::H264, 2, writer::Format::New, 14, false},
                      Case{samplegen::Codec::Mpeg4, 2, writer::Format::Standard, 12, true, true},
                      Case{samplegen::Codec::Mpeg4, 2, writer::Format::New, 22, true},
                      Case{samplegen::Codec::Mpeg4, 0, writer::Format::Avs, 13, false}),
    Name);

}  // namespace
}  // namespace wz::gst_test
