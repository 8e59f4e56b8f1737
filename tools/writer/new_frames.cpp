// New-format frames. Only the low 8 bits of a sequence number are written; the numbers wrap.
#include "writer/new_frames.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "writer/byte_order.h"

namespace wz::writer::newformat {
namespace {

// Each Append function checks its values, builds the complete frame in a local vector and hands it
// to Finish, which copies it onto the end of out in one insert. A value that does not fit throws
// before Finish is reached, so a rejected frame leaves no partial bytes in the stream. No state is
// kept between calls: sequence numbers and times come from the caller.
constexpr uint32_t kMax24 = 0xFFFFFF;

uint8_t ToByte(uint32_t value, const char* what) {
    if (value > 0xFF) throw std::invalid_argument(std::string(what) + " does not fit in a byte");
    return static_cast<uint8_t>(value);
}

// Height 120 is written as 15, which readers take as 128; 128 is written as 16.
uint8_t EighthsByte(uint32_t pixels, const char* what) {
    // The division must be exact and the result must fit one byte: 1080 gives 135, while 2048
    // would need 256 and is refused.
    if (pixels % 8 != 0 || pixels / 8 > 0xFF)
        throw std::invalid_argument(std::string(what) + " must be a multiple of 8 up to 2040 here");
    return static_cast<uint8_t>(pixels / 8);
}

// The encoding travels in the fourth start code byte, not in a field of its own. Encoding 3 has a
// code here but none in NonKeyCode, so it can only be written as key frames.
uint8_t KeyCode(uint32_t encoding) {
    switch (encoding) {
        case 4:
            return 0xFD;
        case 1:
            return 0xFB;
        case 3:
            return 0xFE;
        default:
            throw std::invalid_argument("key frame encoding must be 4, 1 or 3");
    }
}

uint8_t NonKeyCode(uint32_t encoding) {
    switch (encoding) {
        case 4:
            return 0xFC;
        case 1:
            return 0xFA;
        default:
            throw std::invalid_argument("non-key frame encoding must be 4 or 1");
    }
}

void AppendStartCode(std::vector<uint8_t>& frame, uint8_t code) {
    frame.insert(frame.end(), {0x00, 0x00, 0x01, code});
}

// header_length must equal the bytes the caller wrote ahead of the payload; nothing here checks
// it. With 100 bytes already in out, a key frame with a 50-byte payload gets offset 100, length 66
// and payload_offset 116.
FrameSpan Finish(std::vector<uint8_t>& out, std::vector<uint8_t>& frame, size_t header_length) {
    FrameSpan span;
    span.offset = out.size();
    span.length = frame.size();
    span.payload_offset = span.offset + header_length;
    out.insert(out.end(), frame.begin(), frame.end());
    return span;
}

}  // namespace

FrameSpan AppendVideo(std::vector<uint8_t>& out, const VideoFrame& frame) {
    if (frame.payload.size() > kMax24) throw std::length_error("video payload beyond 24 bits");
    const auto payload_length = static_cast<uint32_t>(frame.payload.size());
    std::vector<uint8_t> bytes;
    bytes.reserve(16 + frame.payload.size());
    size_t header_length = 0;
    if (frame.kind == VideoKind::Key) {
        if (frame.frame_rate > 0x1F) throw std::invalid_argument("frame rate beyond 31");
        if (frame.interlace_mode > 7) throw std::invalid_argument("interlace mode beyond 7");
        AppendStartCode(bytes, KeyCode(frame.encoding));
        bytes.push_back(ToByte(frame.h264_variant, "H.264 variant"));
        // The rate takes the low five bits and the interlace mode the top three, so the range
        // checks above keep them from overlapping. Rate 25 with mode 1 gives 25 + 32 = 57.
        bytes.push_back(static_cast<uint8_t>(frame.frame_rate | (frame.interlace_mode << 5)));
        bytes.push_back(EighthsByte(frame.width, "width"));
        bytes.push_back(EighthsByte(frame.height, "height"));
        AppendLe(bytes, frame.datetime, 4);
        AppendLe(bytes, payload_length, 3);
        bytes.push_back(static_cast<uint8_t>(frame.sequence));
        header_length = 16;
    } else {
        // P and B frames are both this format's non-key frame.
        AppendStartCode(bytes, NonKeyCode(frame.encoding));
        // Size, rate, date and variant are neither written nor checked for a non-key frame. The
        // header is 4 + 3 + 1 = 8 bytes.
        AppendLe(bytes, payload_length, 3);
        bytes.push_back(static_cast<uint8_t>(frame.sequence));
        header_length = 8;
    }
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return Finish(out, bytes, header_length);
}

FrameSpan AppendAudio(std::vector<uint8_t>& out, const AudioFrame& frame) {
    if (frame.payload.size() > 0xFFFF) throw std::length_error("audio payload beyond 16 bits");
    std::vector<uint8_t> bytes;
    bytes.reserve(8 + frame.payload.size());
    AppendStartCode(bytes, 0xF0);
    bytes.push_back(ToByte(frame.codec, "audio codec"));
    bytes.push_back(ToByte(frame.rate_code, "rate code"));
    // The channel count and date of the record have no place in this header and are dropped.
    AppendLe(bytes, static_cast<uint32_t>(frame.payload.size()), 2);
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return Finish(out, bytes, 8);
}

FrameSpan AppendInfo(std::vector<uint8_t>& out, uint8_t data_kind, std::span<const uint8_t> payload,
                     uint32_t datetime) {
    if (payload.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("information payload beyond 32 bits");
    std::vector<uint8_t> bytes;
    bytes.reserve(16 + payload.size());
    AppendStartCode(bytes, 0xF1);
    bytes.push_back(8);
    bytes.push_back(data_kind);
    AppendLe(bytes, 0, 2);
    AppendLe(bytes, datetime, 4);
    AppendLe(bytes, static_cast<uint32_t>(payload.size()), 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return Finish(out, bytes, 16);
}

FrameSpan AppendShortInfo(std::vector<uint8_t>& out, uint32_t value) {
    std::vector<uint8_t> bytes;
    AppendStartCode(bytes, 0xF1);
    // This one store fills byte 4, which is 8 in the longer frame above, and the three bytes after
    // it. The value then counts as the payload, so the span's payload_offset points at it.
    AppendLe(bytes, 0, 4);
    AppendLe(bytes, value, 4);
    return Finish(out, bytes, 8);
}

}  // namespace wz::writer::newformat
