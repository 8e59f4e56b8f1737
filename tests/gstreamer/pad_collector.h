// Collects what a demuxer sends on each of its source pads: linked on pad-added to a sink
// pad of the test's own, which keeps every buffer, the last caps and the tags.
#pragma once

#include <gst/gst.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wz::gst_test {

struct PadCapture {
    std::vector<GstBuffer*> buffers;
    GstCaps* caps = nullptr;
    std::vector<GstCaps*> all_caps;
    GstTagList* tags = nullptr;
    int eos = 0;
    int segments = 0;
    GstSegment segment{};
};

class PadCollector {
  public:
    explicit PadCollector(GstElement* demuxer);
    ~PadCollector();
    PadCollector(const PadCollector&) = delete;
    PadCollector& operator=(const PadCollector&) = delete;

    // By the demuxer's pad name (video_0, audio_0, text_0); nullptr when none came.
    PadCapture* Get(const std::string& name);
    void Clear();

  private:
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer self);
    static GstFlowReturn Chain(GstPad* pad, GstObject*, GstBuffer* buffer);
    static gboolean Event(GstPad* pad, GstObject*, GstEvent* event);

    std::mutex mutex_;
    std::map<std::string, PadCapture> captures_;
    std::vector<GstPad*> sinks_;
};

}  // namespace wz::gst_test
