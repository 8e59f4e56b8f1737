// Feeds streams to the parsers in chosen chunkings and collects what comes out, with the
// bytes behind each record's pointers copied so that runs can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include <wzdecode/wzsp.h>

#include "parsing/stream_parser.h"
#include "writer/stream_writer.h"

namespace wz::parsing::testing {

using writer::Format;

// A fetched record: its fields with the two pointers cleared, and the bytes they point to
// (frame_length bytes of the frame, payload_length bytes of the payload) for valid records.
struct Fetched {
    WZ_FRAME_INFO fields{};
    std::vector<uint8_t> frame;
    std::vector<uint8_t> payload;
    bool operator==(const Fetched& other) const;
};
void PrintTo(const Fetched& record, std::ostream* os);

// A concrete parser on its own input buffer.
class DirectParser {
public:
    explicit DirectParser(Format format);
    StreamParser& operator*() { return *parser_; }
    StreamParser* operator->() { return parser_.get(); }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    std::unique_ptr<StreamParser> parser_;
};

// Drives one parser: every chunk is copied into an allocation of its own (so that a read
// outside it is caught by the sanitizers), every record is fetched right after the call,
// copied, and then cleared in place, so that a reused record starts as zeros like a new
// one and runs with different pool histories stay comparable field by field.
class ParserRun {
public:
    explicit ParserRun(Format format, bool byte_by_byte_search = false);
    void Feed(std::span<const uint8_t> chunk);
    void FeedInChunks(std::span<const uint8_t> stream, const std::vector<size_t>& sizes);

    StreamParser& parser() { return *parser_; }
    std::vector<Fetched> records;
    // After each call: the held bytes and the bytes still missing for the frame in progress.
    std::vector<std::vector<uint8_t>> held;
    std::vector<uint32_t> missing;

private:
    DirectParser parser_;
};

// Fetches every record of the last call from a parser handle or parser.
std::vector<Fetched> FetchAll(void* handle);
Fetched Copy(const WZ_FRAME_INFO& record);

std::vector<size_t> FixedChunks(size_t total, size_t size);
std::vector<size_t> RandomChunks(size_t total, std::mt19937& rng, size_t max_size);

// Payload bytes that can form no magic or start code with their neighbours.
std::vector<uint8_t> InertBytes(size_t count, std::mt19937& rng);

std::vector<Fetched> ParseWhole(Format format, std::span<const uint8_t> stream);

}  // namespace wz::parsing::testing
