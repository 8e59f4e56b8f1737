// wzdemux in real pipelines: uridecodebin and playbin pick it by the typefinder, in pull
// mode (a file) and push mode (appsrc), and the stock decoders' pictures equal the library's
// own, md5 by md5 for H.264; for MPEG-4 Part 2 (the stock decoder's IDCT is not xvidcore's)
// the same count and order, every picture within 64 dB.
#include <gtest/gtest.h>

#include <string>

#include "decoded_pictures.h"
#include "gst_streams.h"

namespace wz::gst_test {
namespace {

constexpr double kMinPsnrDb = 64;
constexpr const char* kPictures = "video/x-raw,format=I420 ! appsink name=pictures sync=false";

struct Case {
    samplegen::Codec codec;
    int b_frames;
    writer::Format format;
    bool open_groups = false;
};

class DemuxPipeline : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { InitGstreamerWithPlugin(); }
};

// playbin with the sound to a fake sink and no text overlay (it would draw on the pictures).
PipelineRun RunPlaybin(const std::string& uri) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* pictures = gst_element_factory_make("appsink", "pictures");
    GstCaps* i420 = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(pictures, "caps", i420, "sync", FALSE, nullptr);
    gst_caps_unref(i420);
    GstElement* sound = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sound, "sync", FALSE, nullptr);
    constexpr guint kVideoAndAudio = 0x3;  // GstPlayFlags: video, audio
    g_object_set(playbin, "uri", uri.c_str(), "video-sink", pictures, "audio-sink", sound, "flags", kVideoAndAudio,
                 nullptr);
    // The sink is the playbin's only once it plays: hand it over by name through a bin.
    PipelineRun run = RunPipelineWithSink(playbin, pictures);
    gst_object_unref(playbin);
    return run;
}

void ExpectSamePictures(const Case& c, const std::vector<std::vector<uint8_t>>& library, const PipelineRun& run,
                        const char* how) {
    SCOPED_TRACE(how);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.pictures.size(), library.size());
    for (size_t i = 0; i < library.size(); ++i) {
        if (c.codec == samplegen::Codec::H264) {
            EXPECT_EQ(Md5(run.pictures[i]), Md5(library[i])) << "picture " << i;
        } else {
            EXPECT_GE(Psnr(run.pictures[i], library[i]), kMinPsnrDb) << "picture " << i;
        }
    }
    for (size_t i = 1; i < run.times.size(); ++i) EXPECT_GT(run.times[i], run.times[i - 1]) << "picture " << i;
}

TEST_P(DemuxPipeline, StockDecodersShowTheLibrarysPictures) {
    const Case& c = GetParam();
    const Written w = Write(SmallRecording(30, c.codec, c.b_frames, c.open_groups, c.format));
    const std::vector<std::vector<uint8_t>> library = DecodeWithLibrary(w.bytes);
    ASSERT_EQ(library.size(), w.frames.size());
    TempFile file(w.bytes, "pipeline.wzav");

    ExpectSamePictures(c, library, RunPipeline("uridecodebin uri=" + file.uri() + " ! " + kPictures), "uridecodebin, pull");
    ExpectSamePictures(c, library,
                       RunPipeline(std::string("appsrc name=feed ! decodebin ! ") + kPictures, &w.bytes, 3001),
                       "appsrc ! decodebin, push");
    ExpectSamePictures(c, library, RunPlaybin(file.uri()), "playbin");
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return StreamName(c.codec, c.b_frames, c.format) + (c.open_groups ? "_open" : "");
}

INSTANTIATE_TEST_SUITE_P(AllFormatsBothCodecs, DemuxPipeline,
                         ::testing::Values(Case{samplegen::Codec::H264, 0, writer::Format::Standard},
                                           Case{samplegen::Codec::H264, 2, writer::Format::New},
                                           Case{samplegen::Codec::H264, 2, writer::Format::Avs, true},
                                           Case{samplegen::Codec::Mpeg4, 2, writer::Format::Avs},
                                           Case{samplegen::Codec::Mpeg4, 2, writer::Format::Standard, true},
                                           Case{samplegen::Codec::Mpeg4, 0, writer::Format::New}),
                         Name);

}  // namespace
}  // namespace wz::gst_test
