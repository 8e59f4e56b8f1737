// Copying a fed chunk.
#include "chunk_copy.h"

#include <string>

namespace py = pybind11;

namespace wzpy {

namespace {
// Turns a caller's buffer into a separate shared byte vector, checking layout and size first so
// that a refused chunk is never copied.
constexpr uint32_t kMaxChunk = 7'372'800;  // the parser keeps twice the largest chunk
}  // namespace

std::shared_ptr<std::vector<uint8_t>> CopyChunk(const py::buffer& chunk) {
    const py::buffer_info info = chunk.request();
    if (!PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error("feed: the chunk must be a contiguous buffer");
    const size_t size = static_cast<size_t>(info.size * info.itemsize);
    // Compared in bytes, after multiplying by the item size; a chunk of exactly kMaxChunk passes.
    if (size > kMaxChunk)
        throw py::value_error("feed: a chunk holds at most " + std::to_string(kMaxChunk) +
                              " bytes");
    const auto* data = static_cast<const uint8_t*>(info.ptr);
    return std::make_shared<std::vector<uint8_t>>(data, data + size);
}

}  // namespace wzpy
