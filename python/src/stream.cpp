// _Stream: opening a stream, and its facts and readers for Python.
#include "stream.h"

#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "errors.h"
#include "picture_at.h"
#include "picture_iterator.h"
#include "record_iterator.h"
#include "sound_iterator.h"
#include "stream_facts.h"
#include "stream_state.h"

namespace py = pybind11;

namespace wzpy {

namespace {

// what: the input as the FormatError names it (the path, or "the bytes given").
Stream OpenStream(std::shared_ptr<ByteSource> source, const std::string& what) {
    auto state = std::make_shared<StreamState>();
    // The parameter is empty after this move, so the scan below has to use state->source.
    state->source = std::move(source);
    {
        // The scan reads the whole source, so the GIL is released to let other Python threads run.
        // Nothing inside this block may touch a Python object; the closing brace takes the GIL
        // back.
        py::gil_scoped_release release;
        state->info = ScanStream(state->source);
    }
    // Throwing here drops the state, so Python never receives a _Stream whose format is unknown.
    if (!state->info.recognised) throw FormatError("no recognisable stream format in " + what);
    return state;
}

// Works for a class whose Next() gives a Python object. __iter__ returns the object itself, so a
// second loop over it continues where the first stopped.
template <class Iterator>
void RegisterIterator(py::module_& m, const char* name) {
    py::class_<Iterator>(m, name)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Iterator::Next);
}

}  // namespace

// The iterator classes are registered too because pybind11 can only return objects of types it
// knows.
void RegisterStream(py::module_& m) {
    RegisterIterator<RecordIterator>(m, "_RecordIterator");
    RegisterIterator<PictureIterator>(m, "_PictureIterator");
    RegisterIterator<SoundIterator>(m, "_SoundIterator");

    // The shared_ptr holder lets the reader methods take a Stream that shares ownership. An
    // iterator thus keeps the state alive even after Python has dropped its _Stream.
    py::class_<StreamState, std::shared_ptr<StreamState>>(m, "_Stream")
        .def_static("from_path",
                    [](const std::string& path) { return OpenStream(OpenPath(path), path); })
        .def_static("from_buffer",
                    [](const py::buffer& b) { return OpenStream(CopyBuffer(b), "the bytes given"); })
        .def_static("from_descriptor",
                    [](int fd, uint64_t base, const std::string& name) {
                        // The name serves both the source and the text of a FormatError.
                        return OpenStream(OpenDescriptor(fd, base, name), name);
                    })
        .def_property_readonly("format",
                               [](const StreamState& s) { return ContainerName(s.info.container); })
        .def_property_readonly("video", [](const StreamState& s) { return DescribeVideo(s.info); })
        .def_property_readonly("audio", [](const StreamState& s) { return DescribeAudio(s.info); })
        .def_property_readonly("counts",
                               [](const StreamState& s) { return DescribeCounts(s.info); })
        .def_property_readonly("first_date_us",
                               [](const StreamState& s) { return s.info.first_date_us; })
        .def_property_readonly("last_date_us",
                               [](const StreamState& s) { return s.info.last_date_us; })
        .def_property_readonly("duration_us",
                               [](const StreamState& s) { return s.info.duration_us; })
        .def_property_readonly("key_frames",
                               [](const StreamState& s) { return ListKeyFrames(s.info); })
        .def("records", [](Stream s) { return std::make_unique<RecordIterator>(std::move(s)); })
        .def("pictures",
             [](Stream s, std::optional<int64_t> start, std::optional<int64_t> end, uint32_t step,
                bool by_date) {
                 // Checked before the iterator is built, so a bad call fails at once with
                 // ValueError and starts no decoder. A negative step does not convert to uint32_t
                 // and is refused by pybind11 with TypeError.
                 if (step == 0) throw py::value_error("pictures: step must be at least 1");
                 // PictureRange is filled by position, with by_date before step, the reverse of
                 // the argument order. The iterator holds a decoder that cannot be copied, so it
                 // is returned by unique_ptr and Python takes ownership.
                 return std::make_unique<PictureIterator>(std::move(s),
                                                          PictureRange{start, end, by_date, step});
             })
        .def("picture_at", &FindPictureAt)
        .def("sound", [](Stream s, std::optional<int64_t> start, std::optional<int64_t> end) {
            // Sound is selected by time only, with no by_date choice; None for either bound
            // arrives as nullopt.
            return std::make_unique<SoundIterator>(std::move(s), start, end);
        });
}

}  // namespace wzpy
