// The new stream format. last_seq holds the sequence number (0 to 255) of the last video
// frame.
#include "parsing/new_stream.h"

#include <cstring>

#include "parsing/byte_load.h"

namespace wz::parsing {
namespace {

// Last byte of the start code 00 00 01 xx.
constexpr uint8_t kAudio = 0xF0;
constexpr uint8_t kInformation = 0xF1;
constexpr uint8_t kNonKeyMpeg4 = 0xFA;
constexpr uint8_t kKeyMpeg4 = 0xFB;
constexpr uint8_t kNonKeyH264 = 0xFC;
constexpr uint8_t kKeyH264 = 0xFD;
constexpr uint8_t kKeyEncoding3 = 0xFE;

constexpr uint8_t kInformationWithLength = 8;  // byte 4 of the 16-byte information shape

bool IsStartCodeByte(uint8_t b) {
    return b == kAudio || b == kInformation || (b >= 0xFA && b <= 0xFE);
}

bool IsStartCodePrefix(uint32_t window, int k) {
    switch (k) {
        case 1:
        case 2:
            return window == 0;
        case 3:
            return window == 1;
        default:
            return (window >> 8) == 1 && IsStartCodeByte(static_cast<uint8_t>(window));
    }
}

}  // namespace

NewStream::NewStream(uint8_t* input_buffer) : StreamParser(input_buffer) {}

bool NewStream::IsFrameStart(uint32_t window_value) const {
    return (window_value >> 8) == 1 && IsStartCodeByte(static_cast<uint8_t>(window_value));
}

// Jumps from one 01 byte to the next; a start code has it at offset 2.
size_t NewStream::FindFrameStart(const uint8_t* p, size_t n) const {
    if (n < 4) return n;
    const uint8_t* const last = p + n - 1;  // a start code's 01 lies before this byte
    const uint8_t* one = p + 2;
    while (one < last) {
        one = static_cast<const uint8_t*>(std::memchr(one, 1, static_cast<size_t>(last - one)));
        if (one == nullptr) return n;
        if (one[-2] == 0 && one[-1] == 0 && IsStartCodeByte(one[1])) {
            return static_cast<size_t>(one - 2 - p);
        }
        ++one;
    }
    return n;
}

bool NewStream::CheckFrameEnd() {
    return FrameStartFollows(IsStartCodePrefix);
}

bool NewStream::ParseHeader() {
    // h[i] is byte i of the frame; the start code (bytes 0-3) is read from the window only.
    uint8_t* const h = read_pos - 4;
    const uint8_t code = static_cast<uint8_t>(window);
    switch (code) {
        case kKeyH264:
        case kKeyMpeg4:
        case kKeyEncoding3: {
            if (left < 12) return false;
            current = TakeFreeRecord();
            WZ_FRAME_INFO& record = *current;
            record.h264_variant = h[4];
            record.frame_rate = h[5] & 0x1F;
            record.interlace_mode = h[5] >> 5;
            record.width = uint32_t{h[6]} * 8;
            record.height = uint32_t{h[7]} * 8;
            if (record.height == 120) record.height = 128;
            timestamps_.Apply(LoadLe32(h + 8), record);
            record.frame_type = WZ_FRAME_VIDEO;
            record.frame_subtype = WZ_VIDEO_KEY;
            record.encoding = code == kKeyH264    ? WZ_VIDEO_H264
                              : code == kKeyMpeg4 ? WZ_VIDEO_MPEG4
                                                  : WZ_VIDEO_ENCODING3;
            record.payload_length = need = LoadLe24(h + 12);
            last_seq = h[15];  // key frames are not checked for continuity
            record.frame_start = h;
            record.payload = h + 16;
            record.frame_length = record.payload_length + 16;
            read_pos += 12;
            left -= 12;
            return true;
        }
        case kNonKeyH264:
        case kNonKeyMpeg4: {
            if (left < 4) return false;
            current = TakeFreeRecord();
            WZ_FRAME_INFO& record = *current;
            record.frame_type = WZ_FRAME_VIDEO;
            record.frame_subtype = WZ_VIDEO_P;
            record.encoding = code == kNonKeyH264 ? WZ_VIDEO_H264 : WZ_VIDEO_MPEG4;
            record.payload_length = need = LoadLe24(h + 4);
            const uint32_t sequence = h[7];
            if (last_seq == 0) last_seq = sequence;
            const bool in_sequence = (last_seq <= sequence && sequence <= last_seq + 1) ||
                                     (sequence == 0 && last_seq == 255);
            if (!in_sequence) {
                // Taken one byte short: the end check starts on the last payload byte and
                // rejects the frame unless the data runs out there.
                --record.payload_length;
                --need;
            }
            last_seq = sequence;
            record.frame_start = h;
            record.payload = h + 8;
            record.frame_length = record.payload_length + 8;
            read_pos += 4;
            left -= 4;
            return true;
        }
        case kAudio: {
            if (left < 4) return false;
            current = TakeFreeRecord();
            WZ_FRAME_INFO& record = *current;
            record.frame_type = WZ_FRAME_AUDIO;
            record.encoding = h[4];
            record.channels = 1;
            SetAudioFormat(record, h[5]);
            record.payload_length = need = LoadLe16(h + 6);
            record.frame_start = h;
            record.payload = h + 8;
            record.frame_length = record.payload_length + 8;
            read_pos += 4;
            left -= 4;
            return true;
        }
        case kInformation: {
            if (left < 12) return false;  // both shapes
            current = TakeFreeRecord();
            WZ_FRAME_INFO& record = *current;
            record.frame_type = WZ_FRAME_DATA;
            record.frame_start = h;
            if (h[4] == kInformationWithLength) {
                record.payload_length = need = LoadLe32(h + 12);
                record.payload = h + 16;
                record.frame_length = record.payload_length + 16;
                read_pos += 12;
                left -= 12;
            } else {
                // 12 bytes in all; bytes 8-11 are the payload, skipped as need.
                record.payload_length = need = 4;
                record.payload = h + 8;
                record.frame_length = 0;
                read_pos += 4;
                left -= 4;
            }
            return true;
        }
        default:
            return false;  // not reached: the window held one of the start codes above
    }
}

}  // namespace wz::parsing
