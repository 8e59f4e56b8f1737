// Record, Picture and Sound for Python.
#include "objects.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>

#include "pixel_convert.h"

namespace py = pybind11;

namespace wzpy {

namespace {

// Presents parsed records, decoded pictures and sound blocks as Python objects. The helpers turn C
// values into Python ones, with None standing for a field that is absent or does not apply, and
// RegisterObjects binds them as read-only properties. Times are held as optional microseconds and
// become float seconds or naive datetimes on access. Pixel data is shared with numpy where the
// layout allows it and converted into a fresh buffer for packed RGB, while sound is brought to
// int16 once, when the Sound is made.
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr py::ssize_t kConvertSlack = 256;  // bytes behind the slack row

const char* KindName(uint32_t type) {
    switch (type) {
        case WZ_FRAME_VIDEO:
            return "video";
        case WZ_FRAME_AUDIO:
            return "audio";
        case WZ_FRAME_DATA:
            return "data";
        default:
            return "other";
    }
}

// Subtype codes are read together with the record type, so a code is compared just with the names
// of its own kind. Audio records and unlisted codes give None.
py::object SubtypeName(const RecordData& r) {
    if (r.type == WZ_FRAME_VIDEO) {
        if (r.subtype == WZ_VIDEO_KEY) return py::str("key");
        if (r.subtype == WZ_VIDEO_P) return py::str("P");
        if (r.subtype == WZ_VIDEO_B) return py::str("B");
    } else if (r.type == WZ_FRAME_DATA) {
        if (r.subtype == WZ_DATA_TEXT) return py::str("text");
        if (r.subtype == WZ_DATA_KIND5) return py::str("kind5");
    }
    return py::none();
}

py::object RecordDate(const RecordData& r) {
    if (!r.has_date) return py::none();
    // Looked up on the first call and kept, so later records skip the import.
    static const py::object datetime = py::module_::import("datetime").attr("datetime");
    try {
        // Python's constructor does the range checking: a month of 13, for instance, raises
        // ValueError, which becomes None below.
        return datetime(r.year, r.month, r.day, r.hour, r.minute, r.second);
    } catch (py::error_already_set&) {
        return py::none();  // a date field out of range
    }
}

template <class T>
py::object IfSet(bool set, T value) {
    // The value argument is evaluated before the test, so callers must pass something that can be
    // read even when set is false.
    return set ? py::cast(value) : py::none();
}

// Gives the picture in one of two ways. "yuv420p" and "gray" wrap the existing planes, with owner
// as the array's base so that the Picture stays alive as long as the array does; writing to such
// an array changes the picture. The RGB formats allocate and convert, and their result is
// independent of the picture.
py::array PictureArray(py::object owner, const PictureData& p, const std::string& format) {
    const auto w = static_cast<py::ssize_t>(p.width), h = static_cast<py::ssize_t>(p.height);
    uint8_t* base = p.i420.get();
    // Stacks the planes under a common row length of w bytes: 1920 x 1080 gives shape (1620,
    // 1920), with 1080 rows of luma followed by 540 rows' worth of both chroma planes.
    if (format == "yuv420p")
        return py::array(py::dtype::of<uint8_t>(), {h * 3 / 2, w}, {w, py::ssize_t{1}}, base,
                         owner);
    // Luma comes first in I420, so the first h * w bytes are the whole gray image and no copy is
    // needed.
    if (format == "gray")
        return py::array(py::dtype::of<uint8_t>(), {h, w}, {w, py::ssize_t{1}}, base, owner);
    PackedRgb packed;
    if (format == "rgb24")
        packed = PackedRgb::Rgb24;
    else if (format == "bgr24")
        packed = PackedRgb::Bgr24;
    else
        throw py::value_error(
            "to_ndarray: format must be 'yuv420p', 'gray', 'rgb24' or 'bgr24', not '" + format +
            "'");
    // libswscale's vector code writes whole groups of pixels, past the end of a row whose
    // width is no multiple of the group: into the next row, which it writes afterwards, and
    // behind the last one, where the buffer keeps a row of slack. The array shows the rows.
    const py::ssize_t row = w * 3;
    // For 1919 x 1080 a row is 5757 bytes, so the buffer has 6217560 bytes of picture, 5757 of
    // slack row and 256 more, 6223573 in all.
    py::array_t<uint8_t> buffer(h * row + row + kConvertSlack);
    // Fetched before the GIL is released, since buffer is a Python object; the conversion then
    // works on raw pointers alone. The local buffer and the caller's reference to the Picture keep
    // both memories alive meanwhile.
    uint8_t* target = buffer.mutable_data();
    bool ok;
    {
        py::gil_scoped_release release;
        ok = ConvertI420(base, p.width, p.height, packed, target);
    }
    if (!ok) throw std::runtime_error("to_ndarray: libswscale cannot convert this picture");
    // A view of the same memory with buffer as its base: nothing is copied, the allocation lives
    // as long as the array, and the slack lies outside the shape.
    return py::array(py::dtype::of<uint8_t>(), {h, w, py::ssize_t{3}},
                     {row, py::ssize_t{3}, py::ssize_t{1}}, target, buffer);
}

}  // namespace

py::object SecondsOf(const std::optional<int64_t>& micros) {
    // Zero is a real time and gives 0.0; None is kept for a time that is not set.
    if (!micros) return py::none();
    return py::float_(static_cast<double>(*micros) / kMicrosPerSecond);
}

py::object DateOf(const std::optional<int64_t>& micros) {
    if (!micros) return py::none();
    static const py::object datetime = py::module_::import("datetime").attr("datetime");
    static const py::object timedelta = py::module_::import("datetime").attr("timedelta");
    // C++ division rounds toward zero, so a time before 1970 can leave a negative remainder.
    // -1500000 gives -1 and -500000, which the correction below turns into -2 seconds and 500000
    // microseconds, the same instant with a remainder from 0 to 999999.
    int64_t seconds = *micros / kMicrosPerSecond, rest = *micros % kMicrosPerSecond;
    if (rest < 0) {
        seconds -= 1;
        rest += kMicrosPerSecond;
    }
    try {
        // Whole seconds and microseconds are passed separately as integers, so no float rounding
        // touches the last digits. Without a time zone argument fromtimestamp returns naive local
        // time.
        return datetime.attr("fromtimestamp")(seconds) + timedelta(0, 0, rest);
    } catch (py::error_already_set&) {
        return py::none();  // outside the platform's time range
    }
}

// Output samples are int16 whatever the input depth, while bits_per_sample keeps the delivered
// value. A depth of 8 is widened byte by byte; other depths are taken as 16-bit data.
py::object MakeSound(const std::vector<uint8_t>& pcm, uint32_t bits_per_sample,
                     uint32_t sample_rate, std::optional<int64_t> time_us) {
    SoundObject out;
    out.sample_rate = sample_rate;
    out.bits_per_sample = bits_per_sample;
    out.time_us = time_us;
    if (bits_per_sample == 8) {
        py::array_t<int16_t> samples(static_cast<py::ssize_t>(pcm.size()));
        int16_t* to = samples.mutable_data();
        // Unsigned 8-bit sound has its silence at 128, so that is subtracted before scaling to 16
        // bits: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
        for (size_t i = 0; i < pcm.size(); ++i)
            to[i] = static_cast<int16_t>((static_cast<int>(pcm[i]) - 128) * 256);
        out.samples = std::move(samples);
    } else {
        // Two bytes make one sample, and the division drops an odd byte at the end: 5 bytes give 2
        // samples, with 4 bytes copied.
        py::array_t<int16_t> samples(static_cast<py::ssize_t>(pcm.size() / 2));
        if (!pcm.empty()) std::memcpy(samples.mutable_data(), pcm.data(), pcm.size() / 2 * 2);
        out.samples = std::move(samples);
    }
    return py::cast(std::move(out));
}

void RegisterObjects(py::module_& m) {
    py::class_<RecordData>(m, "Record", "One record of the stream parser, in stream order.")
        .def_property_readonly(
            "valid", [](const RecordData& r) { return r.valid; },
            "False for a damaged, out-of-sequence or too large frame: such a "
            "record carries no other field")
        .def_property_readonly(
            "kind", [](const RecordData& r) { return IfSet(r.valid, KindName(r.type)); },
            "'video', 'audio' or 'data'")
        .def_property_readonly(
            "subtype", [](const RecordData& r) { return r.valid ? SubtypeName(r) : py::none(); },
            "'key', 'P', 'B' for video; 'text', 'kind5' for data; else None")
        .def_property_readonly(
            "encoding",
            [](const RecordData& r) {
                // Data records give None here, as the codes are defined for video and audio.
                return IfSet(r.valid && r.type != WZ_FRAME_DATA, r.encoding);
            },
            "video: 1 MPEG-4, 3 unsupported, 4 H.264; audio: the stream's codec code")
        .def_property_readonly(
            "key",
            [](const RecordData& r) {
                // Unlike its neighbours this one answers False, not None, for records it does not
                // apply to, so it can be used directly as a condition.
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
                // Type and subtype are tested together because a subtype code has a meaning only
                // within its own kind.
                return IfSet(r.type == WZ_FRAME_VIDEO && r.subtype == WZ_VIDEO_KEY && r.valid,
                             r.frame_rate);
            },
            "frames per second announced by a key frame")
        .def_property_readonly(
            "interlace_mode",
            [](const RecordData& r) {
                return IfSet(r.type == WZ_FRAME_VIDEO && r.subtype == WZ_VIDEO_KEY && r.valid,
                             r.interlace_mode);
            },
            "interlace mode of a key frame, 0 to 7")
        .def_property_readonly("sample_rate",
                               [](const RecordData& r) {
                                   // The three sound properties share this condition, so they are
                                   // either all set or all None for a record.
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
                // Copies the payload at each access, so the bytes object does not depend on the
                // record; keep the result in a variable when it is used repeatedly.
                return py::bytes(reinterpret_cast<const char*>(r.payload), r.payload_length);
            },
            "the frame's elementary data (video, audio or text) as bytes")
        .def("__repr__", [](const RecordData& r) {
            // Returns early because the type and subtype of an invalid record carry no meaning. A
            // valid one reads, for example, "<wzdecode.Record video key 5120 bytes>".
            if (!r.valid) return std::string("<wzdecode.Record invalid>");
            std::string s = std::string("<wzdecode.Record ") + KindName(r.type);
            const py::object sub = SubtypeName(r);
            if (!sub.is_none()) s += " " + sub.cast<std::string>();
            return s + " " + std::to_string(r.payload_length) + " bytes>";
        });

    py::class_<PictureObject>(m, "Picture", "A decoded picture (planar 4:2:0) with its time.")
        .def_property_readonly("width", [](const PictureObject& p) { return p.data->width; })
        .def_property_readonly("height", [](const PictureObject& p) { return p.data->height; })
        .def_property_readonly(
            "time", [](const PictureObject& p) { return SecondsOf(p.data->time_us); },
            "presentation time in seconds from the stream's first picture")
        .def_property_readonly(
            "date", [](const PictureObject& p) { return DateOf(p.data->date_us); },
            "wall-clock date of the picture (naive local datetime)")
        .def(
            "to_ndarray",
            [](py::object self, const std::string& format) {
                // The lambda takes self as a Python object, not as a PictureObject reference,
                // because PictureArray needs that object as the base of the arrays that share its
                // memory.
                return PictureArray(self, *self.cast<const PictureObject&>().data, format);
            },
            py::arg("format") = "yuv420p",
            R"(to_ndarray(format="yuv420p") -> numpy.ndarray

Returns the picture as a numpy array of uint8.

:param str format: "yuv420p": the I420 bytes as one (height * 3 / 2, width) array, the layout
    OpenCV's COLOR_YUV2BGR_I420 expects (shares the picture's memory); "gray": the luma plane,
    (height, width) (shares it too); "rgb24" or "bgr24": (height, width, 3), converted by
    libswscale.
:raises ValueError: for another format.)")
        .def("__repr__", [](const PictureObject& p) {
            std::string s = "<wzdecode.Picture " + std::to_string(p.data->width) + "x" +
                            std::to_string(p.data->height);
            // The time goes through Python's repr to print as Python shows floats: 1500000
            // microseconds appear as "at 1.5 s". A picture without a time shows its size alone.
            if (p.data->time_us)
                s += " at " + py::repr(SecondsOf(p.data->time_us)).cast<std::string>() + " s";
            return s + ">";
        });

    py::class_<SoundObject>(m, "Sound", "A decoded sound block with its time.")
        .def_readonly("samples", &SoundObject::samples, "numpy int16 array, one channel")
        .def_readonly("sample_rate", &SoundObject::sample_rate, "samples per second")
        .def_readonly("bits_per_sample", &SoundObject::bits_per_sample,
                      "bits per sample the library delivered (8-bit sound is widened to 16)")
        .def_property_readonly(
            "time", [](const SoundObject& s) { return SecondsOf(s.time_us); },
            "time in seconds on the stream's timeline")
        .def("__repr__", [](const SoundObject& s) {
            // The count is the length of the int16 array, not the number of delivered bytes: 640
            // bytes of 16-bit sound show as 320 samples.
            return "<wzdecode.Sound " + std::to_string(py::len(s.samples)) + " samples at " +
                   std::to_string(s.sample_rate) + " Hz>";
        });
}

}  // namespace wzpy
