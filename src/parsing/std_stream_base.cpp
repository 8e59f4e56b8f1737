// Header parse, magic search and end check of the standard stream format and its AVS variant.
#include "parsing/std_stream_base.h"

#include <algorithm>
#include <cstring>

#include "parsing/byte_load.h"

namespace wz::parsing {
namespace {

// Frame header, offsets from the magic's first byte.
constexpr size_t kKindOffset = 4;
constexpr size_t kDataKindOffset = 5;
constexpr size_t kSequenceOffset = 8;
constexpr size_t kLengthOffset = 12;
constexpr size_t kDateTimeOffset = 16;
constexpr size_t kExtensionLengthOffset = 22;
constexpr size_t kChecksumOffset = 23;
constexpr size_t kHeaderBytes = 24;
constexpr size_t kTrailerBytes = 8;
constexpr uint32_t kTextHeaderBytes = 12;  // "TEXT", 4 bytes not read, 32-bit text length

constexpr uint8_t kKeyFrame = 0xFD;
constexpr uint8_t kPFrame = 0xFC;
constexpr uint8_t kBFrame = 0xFE;
constexpr uint8_t kAudio = 0xF0;
constexpr uint8_t kData = 0xF1;
constexpr uint8_t kDataText = 6;
constexpr uint8_t kDataKind5 = 5;

constexpr uint8_t kBlockNarrowSize = 0x80;  // [1] interlace, [2] width / 8, [3] height / 8
constexpr uint8_t kBlockCoding = 0x81;      // [2] encoding code, [3] frame rate
constexpr uint8_t kBlockWideSize = 0x82;    // [1] interlace, [4..5] width, [6..7] height

bool IsMagicPrefix(uint32_t window, int k) {
    const int shift = 8 * (4 - k);
    return window == kStdMagic >> shift || window == kAvsMagic >> shift;
}

}  // namespace

StdStreamBase::StdStreamBase(uint8_t* input_buffer, const StdFormatRules& rules)
    : StreamParser(input_buffer), rules_(rules) {}

bool StdStreamBase::IsFrameStart(uint32_t window_value) const {
    return window_value == kStdMagic || window_value == kAvsMagic;
}

// Both magics hold a 'V' ("WZAV" at offset 3, "AVE0" at offset 1): jump from 'V' to 'V'.
// At one 'V' the "WZAV" reading starts earlier, and no later 'V' can start a magic before
// an "AVE0" found at this one, so the first hit is the earliest start.
size_t StdStreamBase::FindFrameStart(const uint8_t* p, size_t n) const {
    if (n < 4) return n;
    const uint8_t* const end = p + n;
    const uint8_t* v = p + 1;
    while (v < end) {
        v = static_cast<const uint8_t*>(std::memchr(v, 'V', static_cast<size_t>(end - v)));
        if (v == nullptr) return n;
        if (v - p >= 3 && v[-3] == 'W' && v[-2] == 'Z' && v[-1] == 'A') {
            return static_cast<size_t>(v - 3 - p);
        }
        if (end - v >= 3 && v[-1] == 'A' && v[1] == 'E' && v[2] == '0') {
            return static_cast<size_t>(v - 1 - p);
        }
        ++v;
    }
    return n;
}

bool StdStreamBase::CheckFrameEnd() {
    return FrameStartFollows(IsMagicPrefix);
}

bool StdStreamBase::RejectHeader() {
    current->payload_length = 0;
    read_pos += 4;
    left -= 4;
    need = 4;
    return true;
}

bool StdStreamBase::ParseHeader() {
    // Offsets 4 to 23 must be at hand. The bytes before read_pos are not read: the window
    // said which magic they are.
    if (left < kHeaderBytes - 4) return false;
    uint8_t* const frame = read_pos - 4;  // frame[i] is offset i; only i >= 4 is read
    current = TakeFreeRecord();
    WZ_FRAME_INFO& record = *current;

    uint32_t sum = rules_.magic_sum;
    for (size_t i = kKindOffset; i < kChecksumOffset; ++i) sum += frame[i];
    if ((sum & 0xFF) != frame[kChecksumOffset]) return RejectHeader();

    ext_length = frame[kExtensionLengthOffset];
    const uint32_t extension_length = ext_length;
    const uint8_t kind = frame[kKindOffset];
    const uint8_t data_kind = frame[kDataKindOffset];
    const uint64_t at_hand = uint64_t{left} + 4;  // offsets 0 .. at_hand - 1 are readable
    if (at_hand < kHeaderBytes + extension_length) return false;

    const uint32_t frame_length = LoadLe32(frame + kLengthOffset);
    const uint64_t fixed_bytes = kHeaderBytes + kTrailerBytes + extension_length;
    const uint32_t payload_length =
        frame_length < fixed_bytes ? 0 : static_cast<uint32_t>(frame_length - fixed_bytes);
    const size_t payload_offset = kHeaderBytes + extension_length;

    // Everything the kind-specific steps read must be at hand before the record is filled.
    uint32_t text_length = 0;
    bool is_text = false;
    bool writes_terminator = false;
    if (kind == kAudio && at_hand < kHeaderBytes + 4) return false;
    if (kind == kData && data_kind == kDataText) {
        if (at_hand < payload_offset + 4) return false;
        is_text = std::memcmp(frame + payload_offset, "TEXT", 4) == 0;
        if (is_text) {
            if (at_hand < payload_offset + kTextHeaderBytes) return false;
            // The text is bounded by the payload behind the text header.
            const uint32_t room =
                payload_length >= kTextHeaderBytes ? payload_length - kTextHeaderBytes : 0;
            text_length = std::min(LoadLe32(frame + payload_offset + 8), room);
            // The terminator goes right behind the text wherever that byte still belongs
            // to the frame: in the payload, or in the first trailer byte when the text
            // fills its payload (nothing reads the trailer). Never past the frame's end.
            const uint64_t terminator_offset =
                uint64_t{payload_offset} + kTextHeaderBytes + text_length;
            writes_terminator = rules_.terminates_text && terminator_offset < frame_length;
            if (writes_terminator && at_hand < terminator_offset + 1) return false;
        }
    }

    timestamps_.Apply(LoadLe32(frame + kDateTimeOffset), record);
    record.frame_length = frame_length;
    need = frame_length - static_cast<uint32_t>(kHeaderBytes);
    record.payload_length = payload_length;
    record.frame_start = frame;
    record.payload = record.frame_start + payload_offset;
    const uint32_t sequence = LoadLe32(frame + kSequenceOffset);

    switch (kind) {
        case kKeyFrame:
            record.frame_type = WZ_FRAME_VIDEO;
            prev_seq = sequence;
            if (!ParseKeyFrame(frame, extension_length)) return RejectHeader();
            break;
        case kPFrame:
        case kBFrame:
            if (prev_seq == 0) prev_seq = sequence;
            if (sequence > uint64_t{prev_seq} + 1 || sequence < prev_seq) {
                // Out of sequence: taken one byte short, so that the end check starts on the
                // frame's last byte and (unless the data runs out there) rejects it. The whole
                // frame is shortened too, which keeps frame_length - need equal to the header
                // bytes before read_pos for a frame that continues in the next chunk.
                if (record.payload_length != 0) --record.payload_length;
                --need;
                --record.frame_length;
            }
            prev_seq = sequence;
            record.frame_type = WZ_FRAME_VIDEO;
            record.frame_subtype = kind == kPFrame ? WZ_VIDEO_P : WZ_VIDEO_B;
            record.encoding = video_encoding;
            break;
        case kAudio: {
            const uint8_t* extension = frame + kHeaderBytes;
            record.frame_type = WZ_FRAME_AUDIO;
            record.encoding = extension[2] == 10 ? 22 : extension[2];
            record.channels = extension[1];
            SetAudioFormat(record, extension[3]);
            break;
        }
        case kData:
            record.frame_type = WZ_FRAME_DATA;
            if (is_text) {
                record.payload += kTextHeaderBytes;
                record.frame_subtype = WZ_DATA_TEXT;
                record.payload_length = text_length;
                // Written by the base once the frame is accepted, in its own memory.
                if (writes_terminator) {
                    TerminateAt(static_cast<uint32_t>(payload_offset + kTextHeaderBytes +
                                                      text_length));
                }
            } else if (data_kind == kDataKind5) {
                record.frame_subtype = WZ_DATA_KIND5;
            }
            break;
        default:
            record.frame_type = WZ_FRAME_DATA;
            break;
    }
    read_pos += kHeaderBytes - 4;
    left -= static_cast<uint32_t>(kHeaderBytes - 4);
    return true;
}

// Fills the key frame's picture fields from its two extension blocks; false when the blocks
// match no known arrangement or the encoding code is unknown.
bool StdStreamBase::ParseKeyFrame(const uint8_t* frame, uint32_t extension_length) {
    const uint8_t* ext = frame + kHeaderBytes;
    const auto block_at = [&](uint32_t offset, uint8_t type, uint32_t size) {
        return offset + size <= extension_length && ext[offset] == type;
    };
    const uint8_t* size_block = nullptr;
    const uint8_t* coding_block = nullptr;
    bool wide = false;
    if (block_at(0, kBlockNarrowSize, 4) && block_at(4, kBlockCoding, 4)) {
        size_block = ext;
        coding_block = ext + 4;
    } else if (block_at(0, kBlockCoding, 4) && block_at(4, kBlockNarrowSize, 4)) {
        coding_block = ext;
        size_block = ext + 4;
    } else if (rules_.knows_wide_size_block && block_at(0, kBlockWideSize, 8) &&
               block_at(8, kBlockCoding, 4)) {
        size_block = ext;
        coding_block = ext + 8;
        wide = true;
    } else if (rules_.knows_wide_size_block && block_at(0, kBlockCoding, 4) &&
               block_at(4, kBlockWideSize, 8)) {
        coding_block = ext;
        size_block = ext + 4;
        wide = true;
    } else {
        return false;
    }

    const uint8_t encoding_code = coding_block[2];
    if (encoding_code != 1 && encoding_code != 2 && encoding_code != 8) return false;

    WZ_FRAME_INFO& record = *current;
    if (wide) {
        record.width = LoadLe16(size_block + 4);
        record.height = LoadLe16(size_block + 6);
    } else {
        record.width = uint32_t{size_block[2]} * 8;
        record.height = uint32_t{size_block[3]} * 8;
    }
    record.frame_rate = coding_block[3];
    switch (size_block[1]) {  // interlace code
        case 0:
            record.interlace_mode = 2;
            break;
        case 1:
            record.interlace_mode = 1;
            break;
        case 2:
            record.interlace_mode = 0;
            break;
        default:
            break;  // left as the record held it
    }
    record.frame_subtype = WZ_VIDEO_KEY;
    if (encoding_code == 1) {
        record.encoding = WZ_VIDEO_MPEG4;
    } else {
        record.encoding = WZ_VIDEO_H264;
        record.h264_variant = encoding_code == 2 ? 2 : 1;
    }
    video_encoding = record.encoding;
    return true;
}

}  // namespace wz::parsing
