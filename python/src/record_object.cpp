// Record for Python: the fields each frame kind carries, None for the others.
#include "record_object.h"

#include <pybind11/stl.h>

#include <string>

#include "parsing/frame_kind_name.h"
#include "python_imports.h"
#include "record.h"
#include "time_conversion.h"

namespace py = pybind11;

namespace wzpy {

namespace {

using wz::parsing::FrameKindName;

// Looks at the type before the subtype, since a subtype code is read against the set for its own
// type. It does not test valid itself: both callers, the subtype property and __repr__, do that
// first.
py::object SubtypeName(const RecordData& r) {
    if (r.type == WZ_FRAME_VIDEO) {
        if (r.subtype == WZ_VIDEO_KEY) return py::str("key");
        if (r.subtype == WZ_VIDEO_P) return py::str("P");
        if (r.subtype == WZ_VIDEO_B) return py::str("B");
    } else if (r.type == WZ_FRAME_DATA) {
        if (r.subtype == WZ_DATA_TEXT) return py::str("text");
        if (r.subtype == WZ_DATA_KIND5) return py::str("kind5");
    }
    // Reached by audio records, which have no named subtype, and by video or data codes outside
    // the lists above.
    return py::none();
}

// Builds a new datetime on each access from the separate header fields, with no time zone
// attached.
py::object RecordDate(const RecordData& r) {
    if (!r.has_date) return py::none();
    // This dereferences a pointer that ImportAtLoad sets, so ImportAtLoad must have run before a
    // date is read.
    const py::object& datetime = DatetimeType();
    try {
        return datetime(r.year, r.month, r.day, r.hour, r.minute, r.second);
    } catch (py::error_already_set&) {
        // Month 13 or 30 February makes the constructor raise ValueError, which arrives here as
        // error_already_set. Catching it makes the property read as None instead of failing. The
        // timestamp property depends on has_date alone and still gives its number.
        return py::none();  // a date field out of range
    }
}

// The caller decides whether the field applies, so a real 0 comes out as 0 and not as None. The
// value argument is evaluated even when set is false, so it must be harmless to compute for such a
// record.
template <class T>
py::object IfSet(bool set, T value) {
    return set ? py::cast(value) : py::none();
}

}  // namespace

// No constructor is bound, so Python code cannot create a Record; the extension hands them out.
// The properties are read-only and computed from the RecordData on each access.
void RegisterRecord(py::module_& m) {
    py::class_<RecordData>(m, "Record", "One record of the stream parser, in stream order.")
        .def_property_readonly(
            "valid", [](const RecordData& r) { return r.valid; },
            "False for a damaged, out-of-sequence or too large frame: such a "
            "record carries no other field")
        .def_property_readonly(
            "kind", [](const RecordData& r) { return IfSet(r.valid, FrameKindName(r.type)); },
            "'video', 'audio' or 'data'")
        .def_property_readonly(
            "subtype", [](const RecordData& r) { return r.valid ? SubtypeName(r) : py::none(); },
            "'key', 'P', 'B' for video; 'text', 'kind5' for data; else None")
        .def_property_readonly(
            "encoding",
            [](const RecordData& r) {
                // Data frames have no codec, so they give None rather than the field's default 0.
                return IfSet(r.valid && r.type != WZ_FRAME_DATA, r.encoding);
            },
            "video: 1 MPEG-4, 3 unsupported, 4 H.264; audio: the stream's codec code")
        .def_property_readonly(
            "key",
            [](const RecordData& r) {
                // A plain bool, unlike its neighbours: invalid, audio and data records give False,
                // not None.
                return r.valid && r.type == WZ_FRAME_VIDEO && r.subtype == WZ_VIDEO_KEY;
            },
            "True for a video key frame")
        .def_property_readonly(
            "width", [](const RecordData& r) { return IfSet(r.width || r.height, r.width); },
            "picture width of a key frame")
        .def_property_readonly(
            "height", [](const RecordData& r) { return IfSet(r.width || r.height, r.height); },
            "picture height of a key frame")
        .def_property_readonly(
            "frame_rate",
            [](const RecordData& r) {
                // Tests the frame kind instead of the value, so a key frame announcing 0 still
                // shows 0 while a P or B frame gives None.
                return IfSet(r.type == WZ_FRAME_VIDEO && r.subtype == WZ_VIDEO_KEY && r.valid,
                             r.frame_rate);
            },
            "frames per second announced by a key frame")
        .def_property_readonly(
            "interlace_mode",
            [](const RecordData& r) {
                // Mode 0 is a legal value, so the number cannot show whether the field is present.
                // A key frame with mode 0 gives 0, a P frame None.
                return IfSet(r.type == WZ_FRAME_VIDEO && r.subtype == WZ_VIDEO_KEY && r.valid,
                             r.interlace_mode);
            },
            "interlace mode of a key frame, 0 to 7")
        .def_property_readonly("sample_rate",
                               [](const RecordData& r) {
                                   // The three sound properties share this condition: without it,
                                   // video and data records would show the struct's default 0.
                                   return IfSet(r.valid && r.type == WZ_FRAME_AUDIO, r.sample_rate);
                               })
        .def_property_readonly("bits_per_sample",
                               [](const RecordData& r) {
                                   return IfSet(r.valid && r.type == WZ_FRAME_AUDIO,
                                                r.bits_per_sample);
                               })
        .def_property_readonly("channels",
                               [](const RecordData& r) {
                                   return IfSet(r.valid && r.type == WZ_FRAME_AUDIO, r.channels);
                               })
        .def_property_readonly("date", &RecordDate,
                               "local date and time from the frame's header (whole seconds), as a "
                               "naive datetime; None where the frame carries none")
        .def_property_readonly(
            "timestamp", [](const RecordData& r) { return IfSet(r.has_date, r.timestamp); },
            "that local time as seconds since 1970-01-01 UTC (low 32 bits)")
        .def_property_readonly(
            "time", [](const RecordData& r) { return SecondsOf(r.time_us); },
            "presentation time in seconds of a video frame on the stream's "
            "timeline (None elsewhere, and for a live Parser)")
        .def_property_readonly("frame_length", [](const RecordData& r) { return r.frame_length; })
        .def_property_readonly("payload_length",
                               [](const RecordData& r) { return r.payload_length; })
        .def_property_readonly(
            "payload",
            [](const RecordData& r) {
                // py::bytes copies the data, so the result stays usable after the record and the
                // chunk it shares are gone. Each access makes a new copy; callers that need it
                // repeatedly should keep the result. A null payload of length 0 gives empty bytes.
                return py::bytes(reinterpret_cast<const char*>(r.payload), r.payload_length);
            },
            "the frame's elementary data (video, audio or text) as bytes")
        .def("__repr__", [](const RecordData& r) {
            // Comes first because the type and subtype of an invalid record mean nothing.
            if (!r.valid) return std::string("<wzdecode.Record invalid>");
            std::string s = std::string("<wzdecode.Record ") + FrameKindName(r.type);
            // None, as for audio, cannot be cast to std::string, hence the test before the cast.
            const py::object sub = SubtypeName(r);
            if (!sub.is_none()) s += " " + sub.cast<std::string>();
            // A key frame with 5120 payload bytes reads "<wzdecode.Record video key 5120 bytes>",
            // an audio record with 320 "<wzdecode.Record audio 320 bytes>".
            return s + " " + std::to_string(r.payload_length) + " bytes>";
        });
}

}  // namespace wzpy
