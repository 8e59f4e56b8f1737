// wzdemux in a pipeline, fed through appsrc in chunks whose size the first input byte picks:
// any input ends in EOS or an error message on the bus, never a crash, a hang or a leak.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "elements.h"

namespace {

constexpr GstClockTime kHangLimit = 20 * GST_SECOND;  // a pipeline that never ends is a finding
constexpr size_t kChunkUnit = 97;                      // chunk sizes: 1 + k * kChunkUnit bytes

void LinkToFakeSink(GstElement* demuxer, GstPad* pad, gpointer pipeline) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
    gst_element_sync_state_with_parent(sink);
    (void)demuxer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gst_init(nullptr, nullptr);
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "wzdecode", "wzdemux for fuzzing",
                               wz::gst::RegisterElements, "0", "unknown", "wzdecode", "wzdecode", "local build");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = 1 + data[0] * kChunkUnit;
    ++data;
    --size;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* demuxer = gst_element_factory_make("wzdemux", nullptr);
    if (!pipeline || !src || !demuxer) abort();
    g_object_set(src, "format", GST_FORMAT_BYTES, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, demuxer, nullptr);
    gst_element_link(src, demuxer);
    g_signal_connect(demuxer, "pad-added", G_CALLBACK(LinkToFakeSink), pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(data + at, n));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, kHangLimit,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (m == nullptr) abort();  // neither the end nor an error: a hang
    gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return 0;
}
