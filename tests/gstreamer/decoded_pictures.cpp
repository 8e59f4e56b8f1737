/*
 * Plays a pipeline until end of stream, an error or the time limit, and returns what its appsink
 * received. Both RunPipeline overloads and RunPipelineWithSink end in Run, which feeds the appsrc,
 * waits on the bus and stops the pipeline. Meanwhile the streaming thread fills the same
 * PipelineRun through OnSample. It has no lock, so its pictures and times may be read only once
 * the pipeline is stopped.
 */
#include "decoded_pictures.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <cstring>

namespace wz::gst_test {
namespace {
constexpr GstClockTime kRunLimit = 60 * GST_SECOND;  // a hung pipeline fails, never blocks CI

// The pulled sample is owned here and released after the copy; its buffer is only borrowed. A
// sample that cannot be mapped still adds an empty picture, so pictures and times keep the same
// length.
GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* run = static_cast<PipelineRun*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_ERROR;
    run->pictures.push_back(PackedI420(sample));
    run->times.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
}  // namespace

std::vector<uint8_t> PackedI420(GstSample* sample) {
    std::vector<uint8_t> out;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return out;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return out;
    // Rows are copied one by one because the stride may be wider than the picture. 176x144 gives
    // 25344 bytes of luma and twice 6336 of chroma, 38016 in all.
    for (guint plane = 0; plane < 3; ++plane) {
        const guint width = static_cast<guint>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane));
        const guint height = static_cast<guint>(GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane));
        const guint stride = static_cast<guint>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane));
        const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        for (guint y = 0; y < height; ++y) out.insert(out.end(), data + y * stride, data + y * stride + width);
    }
    gst_video_frame_unmap(&frame);
    return out;
}

namespace {
PipelineRun Run(GstElement* pipeline, GstElement* sink, const std::vector<uint8_t>* appsrc_bytes, size_t chunk) {
    PipelineRun run;
    // The callback goes in before the pipeline plays, or the first pictures could be missed.
    // Without a sink the run still reports errors.
    if (sink) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &run, nullptr);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (appsrc_bytes) {
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "feed");
        // The last chunk takes the rest: 10000 bytes in chunks of 4096 go as 4096, 4096 and 1808.
        // The chunk size must be above zero here.
        for (size_t at = 0; at < appsrc_bytes->size(); at += chunk) {
            const size_t n = std::min(chunk, appsrc_bytes->size() - at);
            gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(appsrc_bytes->data() + at, n));
        }
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        gst_object_unref(src);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, kRunLimit,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (m == nullptr) {
        run.error = "no EOS within the time limit";
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(m, &e, &debug);
        run.error = std::string(e->message) + " (" + (debug ? debug : "") + ")";
        g_error_free(e);
        g_free(debug);
    }
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    // Stopping ends the streaming threads, so OnSample can no longer write into run when it is
    // returned.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return run;
}
}  // namespace

PipelineRun RunPipelineWithSink(GstElement* pipeline, GstElement* appsink) {
    return Run(pipeline, appsink, nullptr, 0);
}

PipelineRun RunPipeline(GstElement* pipeline, const std::vector<uint8_t>* appsrc_bytes, size_t chunk) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "pictures");
    PipelineRun run = Run(pipeline, sink, appsrc_bytes, chunk);
    if (sink) gst_object_unref(sink);
    return run;
}

PipelineRun RunPipeline(const std::string& description, const std::vector<uint8_t>* appsrc_bytes, size_t chunk) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        PipelineRun run;
        run.error = error ? error->message : "cannot make the pipeline";
        if (error) g_error_free(error);
        return run;
    }
    PipelineRun run = RunPipeline(pipeline, appsrc_bytes, chunk);
    // This overload made the pipeline and releases it; the one taking a pipeline leaves it to its
    // caller.
    gst_object_unref(pipeline);
    return run;
}

}  // namespace wz::gst_test
