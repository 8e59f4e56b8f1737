// Standard and AVS frames. The two differ only in the magic and in how the checksum counts
// it; the AVS variant also has no 16-bit size block.
#include "writer/standard_frames.h"

#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "writer/byte_order.h"

namespace wz::writer::standard {
namespace {

// AppendFrame writes exactly these 24 bytes, from the magic to the checksum at byte 23, ahead of
// the extension; a field added there must change this count.
constexpr size_t kHeaderLength = 24;
constexpr uint8_t kKindKey = 0xFD;
constexpr uint8_t kKindP = 0xFC;
constexpr uint8_t kKindB = 0xFE;
constexpr uint8_t kKindAudio = 0xF0;
constexpr uint8_t kKindData = 0xF1;
constexpr uint8_t kDataKindText = 6;
constexpr uint8_t kTextHeader[4] = {'T', 'E', 'X', 'T'};
// What the record calls 22 (G.711 mu-law) these formats write as 10.
constexpr uint8_t kUlawCodeOnDisk = 10;

// Whatever a caller leaves unset goes out as zero: audio, text and data frames carry sequence 0,
// video and audio frames data kind 0.
struct Header {
    uint8_t kind = 0;
    uint8_t data_kind = 0;
    uint32_t sequence = 0;
    uint32_t datetime = 0;
};

// Refuses rather than truncates: 256 throws instead of becoming 0, and what names the field in the
// message.
uint8_t ToByte(uint32_t value, const char* what) {
    if (value > 0xFF) throw std::invalid_argument(std::string(what) + " does not fit in a byte");
    return static_cast<uint8_t>(value);
}

// Builds the whole frame aside and appends it only when every value fitted, so a throw
// leaves the output as it was.
FrameSpan AppendFrame(std::vector<uint8_t>& out, bool avs, const Header& header,
                      std::span<const uint8_t> extension,
                      std::initializer_list<std::span<const uint8_t>> payload_pieces,
                      size_t record_payload_skip) {
    if (extension.size() > 0xFF) throw std::invalid_argument("extension longer than 255 bytes");
    uint64_t payload_length = 0;
    for (auto piece : payload_pieces) payload_length += piece.size();
    // Summed in 64 bits so that an oversized payload reaches the check below instead of wrapping.
    // kTrailerLength has to match the 8 trailer bytes appended further down, or both stored
    // lengths would disagree with the frame's real size.
    const uint64_t frame_length =
        kHeaderLength + extension.size() + payload_length + kTrailerLength;
    if (frame_length > std::numeric_limits<uint32_t>::max())
        throw std::length_error("frame longer than its 32-bit length field");

    // The magic is the vector's first content, not inserted into an empty reserved one: gcc
    // 12 under ThreadSanitizer at -O2 takes that insert for an overflow (-Wstringop-overflow).
    const char* magic = avs ? "AVE0" : "WZAV";
    std::vector<uint8_t> frame(magic, magic + 4);
    frame.reserve(static_cast<size_t>(frame_length));
    frame.push_back(header.kind);
    frame.push_back(header.data_kind);
    AppendLe(frame, 0, 2);
    AppendLe(frame, header.sequence, 4);
    AppendLe(frame, static_cast<uint32_t>(frame_length), 4);
    AppendLe(frame, header.datetime, 4);
    AppendLe(frame, 0, 2);
    frame.push_back(static_cast<uint8_t>(extension.size()));
    frame.push_back(0);  // checksum, below
    frame.insert(frame.end(), extension.begin(), extension.end());
    for (auto piece : payload_pieces) frame.insert(frame.end(), piece.begin(), piece.end());
    AppendLe(frame, static_cast<uint32_t>(frame_length), 4);
    AppendLe(frame, 0, 4);
    // Has to wait until bytes 0 to 22 are final, since the sum covers the frame length and
    // extension length too.
    frame[23] = ComputeHeaderChecksum(frame, 0, avs);

    FrameSpan span;
    span.offset = out.size();
    span.length = frame.size();
    // Counted from the start of out, not of the frame. The skip passes over bytes put in front of
    // the caller's own: a text frame at offset 0 has its text at 24 + 0 + 12 = 36.
    span.payload_offset = span.offset + kHeaderLength + extension.size() + record_payload_skip;
    out.insert(out.end(), frame.begin(), frame.end());
    return span;
}

// Swaps the record's 0 and 2 and keeps 1.
uint8_t InterlaceCode(uint32_t interlace_mode) {
    switch (interlace_mode) {
        case 0:
            return 2;
        case 1:
            return 1;
        case 2:
            return 0;
        default:
            throw std::invalid_argument("interlace mode must be 0, 1 or 2 in this format");
    }
}

// The variant matters only for encoding 4; for MPEG-4 it is ignored.
uint8_t EncodingCode(uint32_t encoding, uint32_t h264_variant) {
    if (encoding == 1) return 1;
    if (encoding == 4 && h264_variant == 2) return 2;
    if (encoding == 4 && h264_variant == 1) return 8;
    throw std::invalid_argument("video encoding must be 1 (MPEG-4) or 4 (H.264, variant 1 or 2)");
}

// Stores a size in units of 8 pixels: 352 becomes 44 and 2040 becomes 255, while 1084 and 2048
// throw because the byte could not give them back exactly.
uint8_t EighthsByte(uint32_t pixels, const char* what) {
    if (pixels % 8 != 0 || pixels / 8 > 0xFF)
        throw std::invalid_argument(std::string(what) + " must be a multiple of 8 up to 2040 here");
    return static_cast<uint8_t>(pixels / 8);
}

// Block 0x80 takes 4 bytes, for 352x288 80, the interlace code, 2C, 24. Any other value of block
// writes 0x82 with 8 bytes, whose 16-bit sizes need not be multiples of 8.
void AppendSizeBlock(std::vector<uint8_t>& ext, uint8_t block, const VideoFrame& frame) {
    const uint8_t interlace = InterlaceCode(frame.interlace_mode);
    if (block == 0x80) {
        ext.insert(ext.end(), {0x80, interlace, EighthsByte(frame.width, "width"),
                               EighthsByte(frame.height, "height")});
        return;
    }
    if (frame.width > 0xFFFF || frame.height > 0xFFFF)
        throw std::invalid_argument("picture size beyond 16 bits");
    ext.insert(ext.end(), {0x82, interlace, 0, 0});
    AppendLe(ext, frame.width, 2);
    AppendLe(ext, frame.height, 2);
}

void AppendCodingBlock(std::vector<uint8_t>& ext, const VideoFrame& frame) {
    ext.insert(ext.end(), {0x81, 0, EncodingCode(frame.encoding, frame.h264_variant),
                           ToByte(frame.frame_rate, "frame rate")});
}

// The caller chooses the block order as well as the size block; the result is 8 bytes long with
// 0x80 and 12 with 0x82. In the shared 0x82 case exactly one of the two conditions holds, so the
// coding block is written once.
std::vector<uint8_t> KeyExtensionBytes(bool avs, const VideoFrame& frame) {
    std::vector<uint8_t> ext;
    switch (frame.extension) {
        case KeyExtension::Block80Then81:
            AppendSizeBlock(ext, 0x80, frame);
            AppendCodingBlock(ext, frame);
            break;
        case KeyExtension::Block81Then80:
            AppendCodingBlock(ext, frame);
            AppendSizeBlock(ext, 0x80, frame);
            break;
        case KeyExtension::Block82Then81:
        case KeyExtension::Block81Then82:
            if (avs) throw std::invalid_argument("the AVS format has no block 0x82");
            if (frame.extension == KeyExtension::Block81Then82) AppendCodingBlock(ext, frame);
            AppendSizeBlock(ext, 0x82, frame);
            if (frame.extension == KeyExtension::Block82Then81) AppendCodingBlock(ext, frame);
            break;
    }
    return ext;
}

}  // namespace

// Sums bytes 0 to 22 modulo 256, leaving out byte 23, where the result goes. For AVS the seed 12
// stands in for the magic and gives the same result as adding it: 65 + 86 + 69 + 48 = 268, and 268
// - 256 = 12.
uint8_t ComputeHeaderChecksum(const std::vector<uint8_t>& out, size_t at, bool avs) {
    uint32_t sum = avs ? 12 : 0;
    for (size_t i = avs ? 4 : 0; i < 23; ++i) sum += out.at(at + i);
    return static_cast<uint8_t>(sum);
}

// Only key frames get an extension, so the size, encoding and frame rate of a P or B frame are
// neither written nor checked.
FrameSpan AppendVideo(std::vector<uint8_t>& out, bool avs, const VideoFrame& frame) {
    Header header;
    header.sequence = frame.sequence;
    header.datetime = frame.datetime;
    std::vector<uint8_t> ext;
    switch (frame.kind) {
        case VideoKind::Key:
            header.kind = kKindKey;
            ext = KeyExtensionBytes(avs, frame);
            break;
        case VideoKind::P:
            header.kind = kKindP;
            break;
        case VideoKind::B:
            header.kind = kKindB;
            break;
    }
    return AppendFrame(out, avs, header, ext, {frame.payload}, 0);
}

FrameSpan AppendAudio(std::vector<uint8_t>& out, bool avs, const AudioFrame& frame) {
    Header header;
    header.kind = kKindAudio;
    header.datetime = frame.datetime;
    const uint8_t codec =
        frame.codec == kAudioUlaw ? kUlawCodeOnDisk : ToByte(frame.codec, "audio codec");
    const uint8_t ext[4] = {0, ToByte(frame.channels, "channel count"), codec,
                            ToByte(frame.rate_code, "rate code")};
    return AppendFrame(out, avs, header, ext, {frame.payload}, 0);
}

FrameSpan AppendText(std::vector<uint8_t>& out, bool avs, std::string_view text,
                     uint32_t datetime) {
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("text longer than its 32-bit length field");
    Header header;
    header.kind = kKindData;
    header.data_kind = kDataKindText;
    header.datetime = datetime;
    // The 12 bytes ahead of the text end in its length without the terminator. For a 3-byte text
    // the length is 3, the payload 12 + 3 + 1 = 16 bytes and the frame 24 + 16 + 8 = 48.
    std::vector<uint8_t> text_header(kTextHeader, kTextHeader + 4);
    AppendLe(text_header, 0, 4);
    AppendLe(text_header, static_cast<uint32_t>(text.size()), 4);
    // A zero byte inside the payload behind the text, where the AVS reader puts the text's
    // terminator; it keeps the terminator off the trailer.
    static constexpr uint8_t kTerminator[1] = {0};
    const auto* text_bytes = reinterpret_cast<const uint8_t*>(text.data());
    return AppendFrame(
        out, avs, header, {},
        {text_header, std::span<const uint8_t>(text_bytes, text.size()), kTerminator},
        text_header.size());
}

// The payload goes in as given, so data_kind 6 here does not add the inner header or terminator of
// AppendText.
FrameSpan AppendData(std::vector<uint8_t>& out, bool avs, uint8_t data_kind,
                     std::span<const uint8_t> payload, uint32_t datetime) {
    Header header;
    header.kind = kKindData;
    header.data_kind = data_kind;
    header.datetime = datetime;
    return AppendFrame(out, avs, header, {}, {payload}, 0);
}

}  // namespace wz::writer::standard
