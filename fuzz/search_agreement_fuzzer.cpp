// Differential target: every format parser with its jumping search against the same parser
// searching byte by byte, on arbitrary bytes in arbitrary chunkings. Records (fields, frame
// and payload bytes), held bytes and the bytes still missing must agree after every call.
//
// Input: byte 0 picks the format (bits 0-1) and the chunk-size shift (bits 2-4), bytes 1-8
// are a table of chunk sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "parsing/avs_frame_stream.h"
#include "parsing/new_stream.h"
#include "parsing/standard_frame_stream.h"

namespace {

using wz::parsing::StreamParser;

struct Side {
    std::unique_ptr<uint8_t[]> buffer{new uint8_t[wz::parsing::kInputBufferCapacity]};
    std::unique_ptr<StreamParser> parser;
};

std::unique_ptr<StreamParser> Make(int format, uint8_t* buffer) {
    switch (format) {
        case 0:
            return std::make_unique<wz::parsing::StandardFrameStream>(buffer);
        case 1:
            return std::make_unique<wz::parsing::AvsFrameStream>(buffer);
        default:
            return std::make_unique<wz::parsing::NewStream>(buffer);
    }
}

// Fields without the two pointers, then the frame and payload bytes of a valid record.
void Describe(const WZ_FRAME_INFO& r, std::vector<uint8_t>& out) {
    WZ_FRAME_INFO fields = r;
    fields.frame_start = nullptr;
    fields.payload = nullptr;
    const auto* raw = reinterpret_cast<const uint8_t*>(&fields);
    out.insert(out.end(), raw, raw + sizeof fields);
    if (r.payload_length != 0) {
        out.insert(out.end(), r.frame_start, r.frame_start + r.frame_length);
        out.insert(out.end(), r.payload, r.payload + r.payload_length);
    }
}

void DrainRecords(StreamParser& parser, std::vector<uint8_t>& out) {
    out.clear();
    while (WZ_FRAME_INFO* r = parser.GetNextFrame()) {
        Describe(*r, out);
        *r = WZ_FRAME_INFO{};  // both sides reuse records alike; clear them anyway
    }
}

bool SameState(StreamParser& a, StreamParser& b) {
    static std::vector<uint8_t> records_a, records_b;
    DrainRecords(a, records_a);
    DrainRecords(b, records_b);
    const auto held_a = a.HeldBytes();
    const auto held_b = b.HeldBytes();
    const auto same = [](const uint8_t* x, const uint8_t* y, size_t n) {
        return n == 0 || std::memcmp(x, y, n) == 0;
    };
    return records_a.size() == records_b.size() &&
           same(records_a.data(), records_b.data(), records_a.size()) &&
           held_a.size() == held_b.size() && same(held_a.data(), held_b.data(), held_a.size()) &&
           a.MissingBytes() == b.MissingBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    // Buffers are kept for the run: mapping 14 MB twice per input is too slow.
    static Side fast, literal;
    const int format = data[0] & 3;
    const int shift = (data[0] >> 2) & 7;
    const uint8_t* table = data + 1;
    data += 9;
    size -= 9;
    fast.parser = Make(format, fast.buffer.get());
    literal.parser = Make(format, literal.buffer.get());
    literal.parser->UseByteByByteSearch(true);

    size_t offset = 0;
    for (size_t i = 0; offset < size; ++i) {
        size_t length = (size_t{table[i % 8]} + 1) << shift;
        if (length > size - offset) length = size - offset;
        // Each side parses its own copy: the AVS parser writes text terminators in place.
        std::vector<uint8_t> a(data + offset, data + offset + length);
        std::vector<uint8_t> b = a;
        fast.parser->InputData(a.data(), static_cast<uint32_t>(length));
        literal.parser->InputData(b.data(), static_cast<uint32_t>(length));
        if (!SameState(*fast.parser, *literal.parser)) std::abort();
        offset += length;
    }
    return 0;
}
