// Cuts a video elementary stream into frames for the muxer: H.264 Annex B into access units,
// MPEG-4 Part 2 into VOPs with their preceding headers. Also reads the picture size, frame rate
// and scan type from the sequence headers (H.264 SPS, MPEG-4 VOL).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "writer/stream_writer.h"

namespace wz::tool {

enum class VideoCodec { H264, Mpeg4 };

struct EsFrame {
    std::span<const uint8_t> bytes;  // into the stream given to SplitElementaryStream
    writer::VideoKind kind = writer::VideoKind::P;
};

struct SequenceInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 0;  // 0 when the headers do not say
    bool interlaced = false;
};

struct SplitStream {
    std::vector<EsFrame> frames;
    std::optional<SequenceInfo> sequence;  // from the first sequence header that parses
};

// Guesses the codec from the start codes: MPEG-4 streams have start codes 0xB0-0xB6 (VOS,
// VOP, ...), which are not valid H.264 NAL headers (forbidden bit set). nullopt when the
// data has no start code at all.
std::optional<VideoCodec> DetectCodec(std::span<const uint8_t> es);

// H.264: a new access unit starts at an access unit delimiter, SPS, PPS, SEI or NAL types
// 14-18 after a slice, or at a slice with first_mb_in_slice 0 after a slice, except that the
// second field of a field pair (same frame_num, opposite parity) joins its first field, so a
// frame carries both fields. An access unit with an IDR slice is a key frame, and so is an I
// picture with a recovery point SEI (the entry of an open group), or any I picture of a
// stream with no IDR picture after its first; B pictures (by their first slice) are B
// frames, the rest P frames.
// MPEG-4: a frame runs from the first start code after the previous VOP up to and including the
// next VOP; I-VOPs are key frames, B-VOPs B frames, P- and S-VOPs P frames. Bytes before the first
// start code are dropped; headers after the last VOP (an end code) stay with it.
SplitStream SplitElementaryStream(VideoCodec codec, std::span<const uint8_t> es);

// The sequence headers, exposed for tests: rbsp is the NAL payload after its header byte
// (emulation prevention still in place); vol the bytes after the VOL start code.
std::optional<SequenceInfo> ParseH264Sps(std::span<const uint8_t> nal_payload);
std::optional<SequenceInfo> ParseMpeg4Vol(std::span<const uint8_t> vol);

// The codec's out-of-band headers from a key frame's in-band ones, as containers store
// them: H.264 the SPS and PPS NAL units, each behind a 4-byte start code (Annex B, which
// the Matroska and MP4 writers of libavformat turn into avcC); MPEG-4 Part 2 everything
// before the first VOP (VOS, VO, VOL). Empty when the frame carries none.
std::vector<uint8_t> CodecHeaders(VideoCodec codec, std::span<const uint8_t> key_frame);

}  // namespace wz::tool
