// Drives the parser API with arbitrary bytes in arbitrary chunkings and reads every byte of
// every valid record, so that the sanitizers see any read or write out of bounds.
//
// Input: byte 0 holds the options, bytes 1-8 a table of chunk sizes, the rest is the stream.
//   bits 0-1 of byte 0: how records are fetched (0 all by GetNextFrame, 1 key frames first,
//            2 every other chunk's records left unfetched, 3 alternating);
//   bit 2:   resets between chunks whose table entry ends in binary 11 (level from bits 2-3);
//   bits 3-5: chunk sizes are (entry + 1) << this many bits;
//   bit 6:   each chunk lies on read-only pages (a host's read-only mapping).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <wzdecode/wzsp.h>

#include "fuzz_input_layouts.h"
#include "read_only_chunk.h"

namespace {

volatile uint8_t g_sink;

void Touch(const uint8_t* bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    g_sink = sum;
}

// A valid record's frame lies whole in one buffer (the chunk or the parser's own), and its
// payload inside the frame; invalid records promise nothing.
void ReadRecord(const WZ_FRAME_INFO* record) {
    if (record->payload_length == 0) return;
    Touch(record->frame_start, record->frame_length);
    Touch(record->payload, record->payload_length);
}

void FetchRecords(void* handle, int style, size_t chunk_index) {
    if (style == 2 && chunk_index % 2 == 1) return;  // left for the next call to discard
    const bool key_first = style == 1 || (style == 3 && chunk_index % 2 == 0);
    if (key_first) {
        if (const WZ_FRAME_INFO* key = WZSP_GetNextKeyFrame(handle)) ReadRecord(key);
    }
    while (const WZ_FRAME_INFO* record = WZSP_GetNextFrame(handle)) ReadRecord(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One handle for the whole run: its 14 MB buffer is too costly to map for every input
    // under the sanitizers. A level-0 reset gives every input a handle as good as new (no
    // format, no parser, no records; buffer bytes are never read before written).
    static void* const handle = WZSP_Init(nullptr, 0);
    if (handle == nullptr) return 0;
    WZSP_Reset(handle, 0);
    const wz::fuzz::ChunkPlan plan(data, size);
    const uint8_t options = plan.options();
    const int style = options & 3;
    const bool resets = (options & 4) != 0;
    const int shift = (options >> 3) & 7;
    const bool read_only = (options & 0x40) != 0;
    static wz::fuzz::ReadOnlyChunk read_only_chunk;

    size_t offset = 0;
    for (size_t i = 0; offset < size; ++i) {
        const uint8_t entry = plan.entry(i);
        const size_t length = plan.Length(i, shift, size - offset);
        // Each chunk in an allocation of its own size: a read past it is caught.
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[length]);
        std::memcpy(chunk.get(), data + offset, length);
        uint8_t* const fed = read_only ? read_only_chunk.Place(data + offset, length) : chunk.get();
        WZSP_InputData(handle, fed, static_cast<uint32_t>(length));
        FetchRecords(handle, style, i);
        // Freed now even when records into it were left unfetched: the parser keeps no
        // pointer into a chunk after the call, and the next call discards those records.
        if (resets && (entry & 3) == 3) WZSP_Reset(handle, (entry >> 2) & 3);
        offset += length;
    }
    return 0;
}
