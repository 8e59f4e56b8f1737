// Our own muxer: writes streams in the three container formats from frame descriptions.
// Used by the tool and the tests (round trips, fault injection); not part of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Values that a format cannot carry (a payload too long for its length field, a size, code or
// encoding with no representation) make the Add* calls throw std::invalid_argument or
// std::length_error and leave the output unchanged; damaged frames are made by editing
// mutable_bytes() afterwards.

namespace wz::writer {

enum class Format {
    Standard,  // "WZAV" frames
    Avs,       // "AVE0" frames
    New,       // 00 00 01 Fx start codes
};

// Packed local date and time as all three formats carry it: bits 0-5 second, 6-11 minute,
// 12-16 hour, 17-21 day, 22-25 month, 26-31 year minus 2000. Each field is cut to its bit
// width (years outside 2000-2063 wrap), so out-of-range dates can be written on purpose.
uint32_t PackDateTime(int year, int month, int day, int hour, int minute, int second);

enum class VideoKind { Key, P, B };

// Which two extension blocks describe a key frame of the standard formats, in order.
// 0x82 carries 16-bit sizes; the AVS format knows only the first two arrangements.
enum class KeyExtension { Block80Then81, Block81Then80, Block82Then81, Block81Then82 };

// Video frame, described in the record's own terms (WZ_FRAME_INFO values); the writer
// maps them to each format's codes.
struct VideoFrame {
    VideoKind kind = VideoKind::Key;
    uint32_t encoding = 4;  // 4 H.264, 1 MPEG-4 Part 2, 3 (new format only)
    uint32_t width = 352;   // key frames only; a multiple of 8 except with block 0x82
    uint32_t height = 288;
    uint32_t frame_rate = 25;
    uint32_t interlace_mode = 0;  // standard formats: 0, 1 or 2; new format: 0 to 7
    uint32_t h264_variant = 1;    // standard formats: 1 or 2 (H.264 only); new format: byte
    uint32_t datetime = 0;        // packed, key frames (and every frame of the standard formats)
    uint32_t sequence = 0;        // standard formats: 32 bits; new format: low 8 bits
    KeyExtension extension = KeyExtension::Block80Then81;
    std::span<const uint8_t> payload;
};

// Audio frame. codec and rate_code are the bytes written (the standard formats write code 10
// for what the record calls 22).
struct AudioFrame {
    uint32_t codec = 22;
    uint32_t rate_code = 2;  // 2 = 8000 Hz
    uint32_t channels = 1;   // standard formats only; the new format implies 1
    uint32_t datetime = 0;
    std::span<const uint8_t> payload;
};

// Where a frame landed in the output, for tests that damage it.
struct FrameSpan {
    size_t offset = 0;          // first byte of the magic or start code
    size_t length = 0;          // whole frame
    size_t payload_offset = 0;  // first payload byte: where the record's payload points (for
                                // a text record of the standard formats, the text, 12 bytes
                                // behind its "TEXT" header)
};

// Every frame of the standard formats ends with this 8-byte trailer: the frame length
// (32 bits, little-endian) and four zero bytes. Its last byte is never a magic's first
// byte, so a frame taken one byte short never passes the end check by chance.
inline constexpr size_t kTrailerLength = 8;

// Audio codec codes as the records carry them.
inline constexpr uint32_t kAudioPcm16 = 12;
inline constexpr uint32_t kAudioAlaw = 14;
inline constexpr uint32_t kAudioUlaw = 22;

class StreamWriter {
  public:
    explicit StreamWriter(Format format);

    FrameSpan AddVideo(const VideoFrame& frame);
    FrameSpan AddAudio(const AudioFrame& frame);
    // Text record (standard formats: data kind 6 with its "TEXT" header, the text and a zero
    // byte, all inside the payload; new format: an information frame of the 16-byte shape
    // carrying the text alone).
    FrameSpan AddText(std::string_view text, uint32_t datetime = 0);
    // Data record: standard formats write kind 0xF1 with the given data kind; the new format
    // writes an information frame of the 16-byte shape.
    FrameSpan AddData(uint8_t data_kind, std::span<const uint8_t> payload, uint32_t datetime = 0);
    // Bytes appended as they are (garbage, a cut frame, another format's frame).
    void AddRaw(std::span<const uint8_t> bytes);
    // New format only: the 12-byte information frame (byte 4 not 8) carrying 4 bytes.
    FrameSpan AddShortInfo(uint32_t value);
    // Standard formats: recomputes the header checksum of the frame at span.offset, by this
    // writer's format, after a test edited the header.
    void RewriteChecksum(const FrameSpan& span);

    Format format() const { return format_; }
    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t>& mutable_bytes() { return out_; }

  private:
    Format format_;
    std::vector<uint8_t> out_;
};

}  // namespace wz::writer
