// The typefinder wins on all three formats (both codecs) and steals neither a real H.264
// elementary stream nor an MPEG program stream; random and cut input end in a clear error
// message on the bus or in EOS after the good frames, never a crash or a hang; the
// discoverer (gst-discoverer-1.0) probes all three formats.
#include <gst/base/gsttypefindhelper.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "decoded_pictures.h"
#include "gst_streams.h"

namespace wz::gst_test {
namespace {

// The text is the media type followed by its fields, or "none" when no typefinder claims the
// bytes. Callers test it with rfind(type, 0) == 0, which can match only at position 0 and so is a
// prefix test: extra fields do not matter, and "none" gives npos and fails.
std::string TypeOf(const std::vector<uint8_t>& bytes) {
    GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
    GstCaps* caps = gst_type_find_helper_for_data(nullptr, bytes.data(), bytes.size(), &probability);
    if (caps == nullptr) return "none";
    gchar* text = gst_caps_to_string(caps);
    std::string out(text);
    g_free(text);
    gst_caps_unref(caps);
    return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

class TypeFindAndErrors : public ::testing::Test {
  protected:
    void SetUp() override { InitGstreamerWithPlugin(); }
};

TEST_F(TypeFindAndErrors, OurFormatsAreFoundAndStockStreamsStayTheirs) {
    for (const writer::Format format : {writer::Format::Standard, writer::Format::Avs, writer::Format::New}) {
        for (const samplegen::Codec codec : {samplegen::Codec::H264, samplegen::Codec::Mpeg4}) {
            Recording r;
            r.video.codec = codec;
            r.video.width = 176;
            r.video.height = 144;
            // Twelve pictures must come to at least 3000 bytes, because the shorter buffer below
            // is cut from the recording by iterator.
            r.video.frames = 12;
            r.format = format;
            const Written w = Write(r);
            // Names the combination in any failure up to the end of this loop pass; without it the
            // six passes would look alike.
            SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " codec " +
                         std::to_string(static_cast<int>(codec)));
            EXPECT_EQ(TypeOf(w.bytes).rfind("application/x-wz-stream", 0), 0u) << TypeOf(w.bytes);
            // From a push source's first buffer only.
            std::vector<uint8_t> start(w.bytes.begin(), w.bytes.begin() + 3000);
            EXPECT_EQ(TypeOf(start).rfind("application/x-wz-stream", 0), 0u) << TypeOf(start);
        }
    }
    // The pictures of a recording, as a bare H.264 elementary stream.
    samplegen::VideoParams p;
    p.width = 176;
    p.height = 144;
    p.frames = 30;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    ASSERT_TRUE(samplegen::EncodeTestPattern(p, &frames, &error)) << error;
    std::vector<uint8_t> elementary;
    // Only the coded frames are joined, in the encoder's order, with nothing of the recording's
    // own framing around them.
    for (const auto& f : frames) elementary.insert(elementary.end(), f.data.begin(), f.data.end());
    EXPECT_EQ(TypeOf(elementary).rfind("video/x-h264", 0), 0u) << TypeOf(elementary);
    // MPEG program streams made by ffmpeg, with MPEG-2 and with H.264 video.
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    for (const char* codec : {"mpeg2video", "libx264"}) {
        // The process id keeps test runs going on at the same time apart, the codec name the two
        // passes.
        const std::string path = dir + "/wzgst-ps-" + std::to_string(getpid()) + "-" + codec + ".mpg";
        // The vob muxer writes an MPEG program stream whichever codec is inside. Two seconds at 25
        // pictures a second give 50 pictures.
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v " +
                                    std::string(codec) + " -f vob " + path;
        // Needs an ffmpeg with libx264 on the path; a non-zero status ends the test here.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<uint8_t> ps = ReadAll(path);
        // Deleted as soon as it is read, so a failing check below leaves no file behind.
        std::remove(path.c_str());
        EXPECT_EQ(TypeOf(ps).rfind("video/mpeg", 0), 0u) << codec << ": " << TypeOf(ps);
        // An MPEG elementary stream is video/mpeg too, with systemstream false; this field is what
        // tells the program stream from it.
        EXPECT_NE(TypeOf(ps).find("systemstream=(boolean)true"), std::string::npos) << codec << ": " << TypeOf(ps);
    }
}

// What gst-discoverer-1.0 shows: the duration, the video's codec and size, the sound.
TEST_F(TypeFindAndErrors, TheDiscovererProbesAllThreeFormats) {
    // The timeout of 30 seconds holds for each URI, and one discoverer serves all three recordings
    // in turn.
    GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, nullptr);
    ASSERT_NE(discoverer, nullptr);
    for (const writer::Format format : {writer::Format::Standard, writer::Format::Avs, writer::Format::New}) {
        Recording r;
        // Three recordings still cover both codecs: MPEG-4 in the New format, H.264 in the other
        // two.
        r.video.codec = format == writer::Format::New ? samplegen::Codec::Mpeg4 : samplegen::Codec::H264;
        r.video.width = 176;
        r.video.height = 144;
        r.video.frames = 50;
        r.format = format;
        const Written w = Write(r);
        TempFile file(w.bytes, "discover.wzav");
        GError* error = nullptr;
        GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, file.uri().c_str(), &error);
        ASSERT_NE(info, nullptr) << (error ? error->message : "");
        EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
        // 50 pictures of 40 ms each make 2 s, and the comparison is exact to the nanosecond.
        EXPECT_EQ(gst_discoverer_info_get_duration(info), 2 * GST_SECOND);
        EXPECT_TRUE(gst_discoverer_info_get_seekable(info));
        GList* videos = gst_discoverer_info_get_video_streams(info);
        ASSERT_EQ(g_list_length(videos), 1u);
        auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
        EXPECT_EQ(gst_discoverer_video_info_get_width(video), 176u);
        EXPECT_EQ(gst_discoverer_video_info_get_height(video), 144u);
        GList* sounds = gst_discoverer_info_get_audio_streams(info);
        // The test asks for no sound, so this one stream comes from the defaults of Recording.
        EXPECT_EQ(g_list_length(sounds), 1u);
        // Each list holds references to its stream infos, so video must not be used after this.
        gst_discoverer_stream_info_list_free(videos);
        gst_discoverer_stream_info_list_free(sounds);
        gst_discoverer_info_unref(info);
        if (error) g_error_free(error);
    }
    g_object_unref(discoverer);
}

TEST_F(TypeFindAndErrors, RandomInputIsAClearErrorAndCutInputEndsAfterItsGoodFrames) {
    // The fixed seed gives the same bytes on every run and platform, since the standard defines
    // the output of mt19937.
    std::mt19937 rng(7);
    std::vector<uint8_t> random(256 * 1024);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    TempFile noise(random, "noise.bin");
    PipelineRun pull = RunPipeline("filesrc location=" + noise.path() + " ! wzdemux ! fakesink");
    EXPECT_NE(pull.error.find("No recording found"), std::string::npos) << pull.error;
    // The same noise, fed through appsrc instead of read from a file, ends in a different message,
    // so each way in has its own check.
    PipelineRun push = RunPipeline("appsrc name=feed ! wzdemux ! fakesink", &random, 5000);
    EXPECT_NE(push.error.find("no playable picture"), std::string::npos) << push.error;

    const Written w = Write(SmallRecording(30));
    // Multiplying before dividing keeps the cut at two thirds of the byte count, wherever in a
    // frame that falls.
    const std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.begin() + static_cast<long>(w.bytes.size() * 2 / 3));
    TempFile file(cut, "cut.wzav");
    // With sync=false the sink takes pictures as fast as they are decoded instead of waiting for
    // their times on the clock.
    const std::string pictures = " ! h264parse ! avdec_h264 ! video/x-raw,format=I420 ! appsink name=pictures sync=false";
    const PipelineRun from_file = RunPipeline("filesrc location=" + file.path() + " ! wzdemux" + pictures);
    // An empty error means that the missing end counts as the end of the stream, not as a failure.
    EXPECT_EQ(from_file.error, "");
    // Coded frames differ in size, so two thirds of the bytes need not be 20 of the 30 pictures;
    // the bounds leave room for that.
    EXPECT_GT(from_file.pictures.size(), 12u);
    EXPECT_LT(from_file.pictures.size(), 30u);
    const PipelineRun pushed = RunPipeline("appsrc name=feed ! wzdemux" + pictures, &cut, 777);
    EXPECT_EQ(pushed.error, "");
    // Compares the number of pictures only: feeding the cut bytes through appsrc must lose none
    // that the file gave.
    EXPECT_EQ(pushed.pictures.size(), from_file.pictures.size());
}

}  // namespace
}  // namespace wz::gst_test
