// Chunked feeding and record capture for the parser tests.
#include "parser_harness.h"

#include <cstring>
#include <ostream>

#include <wzdecode/wzsp.h>

#include "parsing/avs_frame_stream.h"
#include "parsing/new_stream.h"
#include "parsing/standard_frame_stream.h"

namespace wz::parsing::testing {

// Compares the fields byte by byte, so it suits only records made by Copy, which nulls the
// pointers. A field the parser left unset counts too, which is why Feed clears each record after
// copying it.
bool Fetched::operator==(const Fetched& other) const {
    return std::memcmp(&fields, &other.fields, sizeof fields) == 0 && frame == other.frame &&
           payload == other.payload;
}

void PrintTo(const Fetched& r, std::ostream* os) {
    const WZ_FRAME_INFO& f = r.fields;
    *os << "{len " << f.frame_length << " payload " << f.payload_length << " type "
        << f.frame_type << "/" << f.frame_subtype << " enc " << f.encoding << " "
        << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
        << f.second << " ts " << f.timestamp << " rate " << f.frame_rate << " " << f.width
        << "x" << f.height << " ch " << f.channels << " bits " << f.bits_per_sample << " sr "
        << f.sample_rate << " il " << f.interlace_mode << " var " << f.h264_variant
        << " frame bytes " << r.frame.size() << "}";
}

// The parser gets only a raw pointer to the buffer. buffer_ is declared before parser_, so it is
// allocated first and freed last.
DirectParser::DirectParser(Format format) : buffer_(new uint8_t[kInputBufferCapacity]) {
    switch (format) {
    case Format::Standard: parser_ = std::make_unique<StandardFrameStream>(buffer_.get()); break;
    case Format::Avs: parser_ = std::make_unique<AvsFrameStream>(buffer_.get()); break;
    case Format::New: parser_ = std::make_unique<NewStream>(buffer_.get()); break;
    }
}

// Reads through the pointers, so it must run while the chunk and the parser's buffer still hold
// the record's bytes. Records with payload length 0 keep their other fields but get empty vectors.
Fetched Copy(const WZ_FRAME_INFO& record) {
    Fetched out;
    out.fields = record;
    out.fields.frame_start = nullptr;
    out.fields.payload = nullptr;
    if (record.payload_length != 0) {
        out.payload.assign(record.payload, record.payload + record.payload_length);
        out.frame.assign(record.frame_start, record.frame_start + record.frame_length);
    }
    return out;
}

ParserRun::ParserRun(Format format, bool byte_by_byte_search) : parser_(format) {
    parser_->UseByteByByteSearch(byte_by_byte_search);
}

void ParserRun::Feed(std::span<const uint8_t> chunk) {
    // This allocation ends with the call, and records may point into it, so they are copied below
    // before Feed returns.
    std::unique_ptr<uint8_t[]> own(new uint8_t[chunk.size()]);
    std::memcpy(own.get(), chunk.data(), chunk.size());
    parser_->InputData(own.get(), static_cast<uint32_t>(chunk.size()));
    while (WZ_FRAME_INFO* record = parser_->GetNextFrame()) {
        records.push_back(Copy(*record));
        *record = WZ_FRAME_INFO{};
    }
    const auto kept = parser_->HeldBytes();
    held.emplace_back(kept.begin(), kept.end());
    missing.push_back(parser_->MissingBytes());
}

// The sizes may add up to at most the stream's length; if they add up to less, the rest is not
// fed.
void ParserRun::FeedInChunks(std::span<const uint8_t> stream, const std::vector<size_t>& sizes) {
    size_t offset = 0;
    for (size_t size : sizes) {
        Feed(stream.subspan(offset, size));
        offset += size;
    }
}

std::vector<Fetched> FetchAll(void* handle) {
    std::vector<Fetched> out;
    while (WZ_FRAME_INFO* record = WZSP_GetNextFrame(handle)) out.push_back(Copy(*record));
    return out;
}

// 10 bytes in chunks of 4 give 4, 4, 2, and a total of 0 gives none. The size must not be 0, or
// the offset would never advance.
std::vector<size_t> FixedChunks(size_t total, size_t size) {
    std::vector<size_t> sizes;
    for (size_t offset = 0; offset < total; offset += size) sizes.push_back(std::min(size, total - offset));
    return sizes;
}

std::vector<size_t> RandomChunks(size_t total, std::mt19937& rng, size_t max_size) {
    std::vector<size_t> sizes;
    size_t offset = 0;
    while (offset < total) {
        // Mostly small chunks, now and then a long one.
        size_t size = rng() % 8 == 0 ? 1 + rng() % max_size : 1 + rng() % 40;
        // The last size is cut so that the sizes add up to total.
        size = std::min(size, total - offset);
        sizes.push_back(size);
        offset += size;
    }
    return sizes;
}

std::vector<uint8_t> InertBytes(size_t count, std::mt19937& rng) {
    std::vector<uint8_t> bytes(count);
    // Start codes begin with 0x00 and the WZAV magic is ASCII, so neither can begin inside these
    // bytes.
    for (auto& b : bytes) b = static_cast<uint8_t>(0x80 + rng() % 0x70);  // 0x80 .. 0xEF
    return bytes;
}

std::vector<Fetched> ParseWhole(Format format, std::span<const uint8_t> stream) {
    ParserRun run(format);
    run.Feed(stream);
    return run.records;
}

}  // namespace wz::parsing::testing
