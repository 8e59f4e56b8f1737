// Picture for Python.
#include "picture_object.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>

#include "pixel_convert.h"
#include "time_conversion.h"

namespace py = pybind11;

namespace wzpy {

namespace {

// Exposes PictureObject to Python and builds its numpy arrays. The planar formats are views into
// the picture's own buffer, tied to the Python Picture that owns it; the packed ones are converted
// into a new buffer that the returned array keeps alive. Width and height come from PictureData,
// and strides are set by hand because the rows are tightly packed.
constexpr py::ssize_t kConvertSlack = 256;  // bytes behind the slack row

// `owner` becomes the base of the shared arrays, so the picture's memory outlives every view of
// it, even when Python drops the Picture first. Writing to such an array changes the picture
// itself. For 640x480, "yuv420p" has the shape (720, 640) and "gray" shows just the first 480 of
// those rows.
py::array PictureArray(py::object owner, const PictureData& p, const std::string& format) {
    const auto w = static_cast<py::ssize_t>(p.width), h = static_cast<py::ssize_t>(p.height);
    uint8_t* base = p.i420.get();
    if (format == "yuv420p")
        return py::array(py::dtype::of<uint8_t>(), {h * 3 / 2, w}, {w, py::ssize_t{1}}, base,
                         owner);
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
    // For 1920x1080 a row is 5760 bytes: the array shows 1080 of them (6220800 bytes), while the
    // buffer holds 1081 and kConvertSlack, 6226816 bytes.
    py::array_t<uint8_t> buffer(h * row + row + kConvertSlack);
    uint8_t* target = buffer.mutable_data();
    bool ok;
    {
        // The buffer is allocated and its pointer taken before this, since both need the GIL; the
        // conversion touches raw memory only. The caller's reference in `owner` keeps `base` valid
        // meanwhile.
        py::gil_scoped_release release;
        ok = ConvertI420(base, p.width, p.height, packed, target);
    }
    if (!ok) throw std::runtime_error("to_ndarray: libswscale cannot convert this picture");
    // A view of the rows without the slack, with `buffer` as its base so that the memory stays.
    return py::array(py::dtype::of<uint8_t>(), {h, w, py::ssize_t{3}},
                     {row, py::ssize_t{3}, py::ssize_t{1}}, target, buffer);
}

}  // namespace

void RegisterPicture(py::module_& m) {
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
                // Takes the Python object rather than a PictureObject&, because the arrays need a
                // reference to hold.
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
            if (p.data->time_us)
                s += " at " + py::repr(SecondsOf(p.data->time_us)).cast<std::string>() + " s";
            return s + ">";
        });
}

}  // namespace wzpy
