// Format front end: recognition, switching and forwarding.
#include "parsing/format_front_end.h"

#include <new>

#include "parsing/avs_frame_stream.h"
#include "parsing/format_scan.h"
#include "parsing/new_stream.h"
#include "parsing/standard_frame_stream.h"

namespace wz::parsing {

// Recognises the stream's format from incoming chunks and forwards data and frame requests to the
// one parser made for it. While the format is unknown or provisional, InputData has AutoScan look
// at the chunk, and AutoScan has UseParser install the matching parser. Once a full format is
// settled, InputData skips the scan until Reset(0) clears it. Successive parsers work in the same
// buffer.
std::unique_ptr<FormatFrontEnd> FormatFrontEnd::Create() {
    // Not value-initialised: pages the parser never writes are never touched.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kInputBufferCapacity]);
    if (buffer == nullptr) return nullptr;
    return std::unique_ptr<FormatFrontEnd>(new (std::nothrow) FormatFrontEnd(std::move(buffer)));
}

FormatFrontEnd::FormatFrontEnd(std::unique_ptr<uint8_t[]> buffer) : buffer_(std::move(buffer)) {}

FormatFrontEnd::~FormatFrontEnd() = default;

int FormatFrontEnd::UseParser(StreamFormat format) {
    // The old parser goes before its successor is made, so two never share the buffer; if making
    // the new one fails, the state is None with no parser.
    parser_.reset();
    format_ = StreamFormat::None;
    uint8_t* buffer = buffer_.get();
    try {
        switch (format) {
            case StreamFormat::Standard:
                parser_ = std::make_unique<StandardFrameStream>(buffer);
                break;
            case StreamFormat::Avs:
                parser_ = std::make_unique<AvsFrameStream>(buffer);
                break;
            case StreamFormat::New:
            // Same parser class as New; only format_ differs, which keeps InputData scanning.
            case StreamFormat::NewProvisional:
                parser_ = std::make_unique<NewStream>(buffer);
                break;
            case StreamFormat::None:
                break;
        }
    } catch (const std::bad_alloc&) {
        return -1;  // no parser; the next chunk is scanned again
    }
    if (parser_ == nullptr) return -1;
    format_ = format;
    return 0;
}

int FormatFrontEnd::AutoScan(const uint8_t* data, uint32_t length) {
    if (length == 0) return -1;
    const FormatSignatures found = ScanForSignatures(data, length);
    // Checksummed headers outrank bare start codes: a chunk with a valid "WZAV" header and 00 00
    // 01 FC selects Standard.
    if (found.standard) return UseParser(StreamFormat::Standard);
    if (found.avs) return UseParser(StreamFormat::Avs);
    if (found.new_video) return UseParser(StreamFormat::New);
    if (found.new_audio) {
        // Another audio-only chunk keeps the running parser and its state instead of starting
        // afresh.
        if (format_ == StreamFormat::NewProvisional && parser_ != nullptr) return 0;
        return UseParser(StreamFormat::NewProvisional);
    }
    return -1;
}

int FormatFrontEnd::InputData(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return -1;
    if (format_ == StreamFormat::None || format_ == StreamFormat::NewProvisional) {
        // Read before AutoScan can change format_: a provisional parser still gets chunks without
        // any signature, which may continue an earlier frame.
        const bool provisional_fallback =
            format_ == StreamFormat::NewProvisional && parser_ != nullptr;
        if (AutoScan(data, length) != 0 && !provisional_fallback) return -1;
        if (parser_ == nullptr) return -1;  // the replacing parser could not be made
    }
    return parser_->InputData(data, length);
}

WZ_FRAME_INFO* FormatFrontEnd::GetNextFrame() {
    return parser_ != nullptr ? parser_->GetNextFrame() : nullptr;
}

WZ_FRAME_INFO* FormatFrontEnd::GetNextKeyFrame() {
    return parser_ != nullptr ? parser_->GetNextKeyFrame() : nullptr;
}

void FormatFrontEnd::Reset(int level) {
    if (parser_ == nullptr) return;
    if (level == 0) {
        parser_.reset();
        format_ = StreamFormat::None;
        return;
    }
    parser_->Reset(level);
}

}  // namespace wz::parsing
