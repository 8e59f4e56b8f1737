// The scan's facts as dicts.
#include "stream_facts.h"

#include <pybind11/stl.h>

#include "time_conversion.h"

namespace py = pybind11;

namespace wzpy {

// Copies what the scan stored in StreamInfo into fresh Python objects, so later changes to a dict
// do not reach the stream. Each function reads the info alone and needs no order of calls, but it
// creates Python objects and so must run with the GIL held. Absent video or audio becomes None,
// and codes such as encoding are passed on as plain numbers.
py::object DescribeVideo(const StreamInfo& info) {
    if (!info.video) return py::none();
    const VideoParams& v = *info.video;
    py::dict d;
    d["encoding"] = v.encoding;
    d["width"] = v.width;
    d["height"] = v.height;
    d["frame_rate"] = v.frame_rate;
    d["interlace_mode"] = v.interlace_mode;
    return d;
}

py::object DescribeAudio(const StreamInfo& info) {
    if (!info.audio) return py::none();
    const AudioParams& a = *info.audio;
    py::dict d;
    d["encoding"] = a.encoding;
    d["sample_rate"] = a.sample_rate;
    d["channels"] = a.channels;
    d["bits_per_sample"] = a.bits_per_sample;
    return d;
}

py::dict DescribeCounts(const StreamInfo& info) {
    const RecordCounts& c = info.counts;
    py::dict d;
    d["records"] = c.records;
    d["damaged"] = c.damaged;
    d["video"] = c.video;
    d["key"] = c.key;
    d["audio"] = c.audio;
    d["data"] = c.data;
    d["payload_bytes"] = c.payload_bytes;
    d["bytes"] = info.bytes;
    return d;
}

py::list ListKeyFrames(const StreamInfo& info) {
    py::list out;
    for (const WZIX_KEY_FRAME& k : info.keys) {
        py::dict d;
        d["offset"] = k.offset;
        // Times leave as float seconds and dates as datetimes; a date that DateOf cannot convert
        // is None.
        d["time"] = SecondsOf(k.time_us);
        d["date"] = DateOf(k.date_us);
        d["width"] = k.width;
        d["height"] = k.height;
        d["encoding"] = k.encoding;
        d["frame_rate"] = k.frame_rate;
        out.append(d);
    }
    return out;
}

}  // namespace wzpy
