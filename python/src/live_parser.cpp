// Feeding the parser with the GIL released, and its records as Python objects.
#include "live_parser.h"

#include <pybind11/stl.h>

#include <memory>
#include <new>
#include <vector>

#include <wzdecode/wzsp.h>

#include "chunk_copy.h"
#include "exclusive_use.h"

namespace py = pybind11;

namespace wzpy {

// Pushes chunks through the library's parser and turns what comes out into Python records. Feed,
// Reset and Close all claim busy_ before they touch the handle, because Feed works with the GIL
// released and another Python thread could otherwise reset or free the parser under it. After
// Close the handle is null and Check turns further feeding or resetting into a ValueError.
LiveParser::LiveParser() : handle_(NewParser()) {
    if (!handle_) throw std::bad_alloc();
}

py::list LiveParser::Feed(const py::buffer& chunk) {
    ExclusiveUse use(busy_, "Parser.feed()");
    Check();
    std::shared_ptr<std::vector<uint8_t>> bytes = CopyChunk(chunk);
    std::vector<RecordData> records;
    if (!bytes->empty()) {
        py::gil_scoped_release release;
        if (WZSP_InputData(handle_.get(), bytes->data(), static_cast<uint32_t>(bytes->size())) ==
            0) {
            const SharedBytes shared = bytes;
            while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle_.get())) {
                if (!format_ && r->payload_length != 0) format_ = ContainerOf(*r);
                records.push_back(MakeRecord(*r, shared));
            }
        }
    }
    py::list out;
    // Python objects are made only here, with the GIL held again; the loop above collects plain
    // RecordData because it runs without it.
    for (RecordData& r : records) out.append(py::cast(std::move(r)));
    return out;
}

void LiveParser::Reset(bool forget_format) {
    ExclusiveUse use(busy_, "Parser.feed()");
    Check();
    WZSP_Reset(handle_.get(), forget_format ? 0 : 1);
    if (forget_format) format_.reset();
}

py::object LiveParser::Format() const {
    if (!format_) return py::none();
    return py::str(ContainerName(*format_));
}

void LiveParser::Close() {
    ExclusiveUse use(busy_, "Parser.feed()");
    handle_.reset();
}

void LiveParser::Check() const {
    if (!handle_) throw py::value_error("the parser is closed");
}

}  // namespace wzpy
