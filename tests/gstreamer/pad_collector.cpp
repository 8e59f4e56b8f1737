/*
 * Gives each source pad a demuxer adds a sink pad of the same name, whose chain and event
 * functions record into a map under that name. One mutex guards the map, as streaming threads
 * write it while the test calls Get and Clear. Get's pointer is used after the lock is gone, so
 * read it once streaming has stopped.
 */
#include "pad_collector.h"

namespace wz::gst_test {
namespace {
struct SinkContext {
    PadCollector* collector;
    std::string name;
};
}  // namespace

PadCollector::PadCollector(GstElement* demuxer) {
    g_signal_connect(demuxer, "pad-added", G_CALLBACK(OnPadAdded), this);
}

PadCollector::~PadCollector() {
    Clear();
    // Streaming must have ended by now: Chain and Event read these contexts through the pad.
    for (GstPad* p : sinks_) {
        delete static_cast<SinkContext*>(gst_pad_get_element_private(p));
        gst_object_unref(p);
    }
}

void PadCollector::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, c] : captures_) {
        for (GstBuffer* b : c.buffers) gst_buffer_unref(b);
        // c.caps needs no unref, being the last entry of all_caps without a reference of its own.
        for (GstCaps* caps : c.all_caps) gst_caps_unref(caps);
        if (c.tags) gst_tag_list_unref(c.tags);
        // The map entry stays, so pointers from Get remain valid and now show an empty capture.
        c = PadCapture{};
    }
}

PadCapture* PadCollector::Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = captures_.find(name);
    return it == captures_.end() ? nullptr : &it->second;
}

void PadCollector::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<PadCollector*>(data);
    gchar* name = gst_pad_get_name(pad);
    GstPad* sink = gst_pad_new(name, GST_PAD_SINK);
    gst_pad_set_element_private(sink, new SinkContext{self, name});
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Creates the entry, so Get finds a pad that never sends anything.
        self->captures_[name];
        self->sinks_.push_back(sink);
    }
    g_free(name);
    gst_pad_set_chain_function(sink, Chain);
    gst_pad_set_event_function(sink, Event);
    gst_pad_set_active(sink, TRUE);
    // Linked last: an inactive pad, or one without its functions, would miss the first events.
    gst_pad_link(pad, sink);
}

GstFlowReturn PadCollector::Chain(GstPad* pad, GstObject*, GstBuffer* buffer) {
    auto* ctx = static_cast<SinkContext*>(gst_pad_get_element_private(pad));
    std::lock_guard<std::mutex> lock(ctx->collector->mutex_);
    // The chain function owns the buffer; its reference moves to the capture until Clear.
    ctx->collector->captures_[ctx->name].buffers.push_back(buffer);
    return GST_FLOW_OK;
}

gboolean PadCollector::Event(GstPad* pad, GstObject*, GstEvent* event) {
    auto* ctx = static_cast<SinkContext*>(gst_pad_get_element_private(pad));
    {
        std::lock_guard<std::mutex> lock(ctx->collector->mutex_);
        PadCapture& c = ctx->collector->captures_[ctx->name];
        switch (GST_EVENT_TYPE(event)) {
            case GST_EVENT_CAPS: {
                GstCaps* caps;
                gst_event_parse_caps(event, &caps);
                c.all_caps.push_back(gst_caps_ref(caps));
                c.caps = caps;
                break;
            }
            case GST_EVENT_TAG: {
                GstTagList* tags;
                gst_event_parse_tag(event, &tags);
                if (c.tags) gst_tag_list_unref(c.tags);
                // Copied, because the parsed list belongs to the event, which is released below.
                c.tags = gst_tag_list_copy(tags);
                break;
            }
            case GST_EVENT_SEGMENT: {
                const GstSegment* s;
                gst_event_parse_segment(event, &s);
                c.segment = *s;
                ++c.segments;
                break;
            }
            case GST_EVENT_EOS: ++c.eos; break;
            default: break;
        }
    }
    gst_event_unref(event);
    return TRUE;
}

}  // namespace wz::gst_test
