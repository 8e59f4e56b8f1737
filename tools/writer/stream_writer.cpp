// The writer's front: picks the frame builder of its format.
#include "writer/stream_writer.h"

#include <stdexcept>

#include "writer/new_frames.h"
#include "writer/standard_frames.h"

namespace wz::writer {

namespace {
// Text records of the new format are information frames with this kind byte (not read).
constexpr uint8_t kInfoKindText = 6;
}  // namespace

// Each field is cut to its bit width, so out-of-range values (month 13, second 60) can be
// written on purpose; years outside 2000-2063 wrap.
uint32_t PackDateTime(int year, int month, int day, int hour, int minute, int second) {
    auto field = [](int value, int bits, int shift) {
        return (static_cast<uint32_t>(value) & ((1u << bits) - 1)) << shift;
    };
    return field(second, 6, 0) | field(minute, 6, 6) | field(hour, 5, 12) | field(day, 5, 17) |
           field(month, 4, 22) | field(year - 2000, 6, 26);
}

StreamWriter::StreamWriter(Format format) : format_(format) {}

FrameSpan StreamWriter::AddVideo(const VideoFrame& frame) {
    if (format_ == Format::New) return newformat::AppendVideo(out_, frame);
    return standard::AppendVideo(out_, format_ == Format::Avs, frame);
}

FrameSpan StreamWriter::AddAudio(const AudioFrame& frame) {
    if (format_ == Format::New) return newformat::AppendAudio(out_, frame);
    return standard::AppendAudio(out_, format_ == Format::Avs, frame);
}

FrameSpan StreamWriter::AddText(std::string_view text, uint32_t datetime) {
    if (format_ == Format::New) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        return newformat::AppendInfo(out_, kInfoKindText, {bytes, text.size()}, datetime);
    }
    return standard::AppendText(out_, format_ == Format::Avs, text, datetime);
}

FrameSpan StreamWriter::AddData(uint8_t data_kind, std::span<const uint8_t> payload,
                                uint32_t datetime) {
    if (format_ == Format::New) return newformat::AppendInfo(out_, data_kind, payload, datetime);
    return standard::AppendData(out_, format_ == Format::Avs, data_kind, payload, datetime);
}

void StreamWriter::AddRaw(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

FrameSpan StreamWriter::AddShortInfo(uint32_t value) {
    if (format_ != Format::New)
        throw std::invalid_argument("short information frames exist in the new format only");
    return newformat::AppendShortInfo(out_, value);
}

void StreamWriter::RewriteChecksum(const FrameSpan& span) {
    if (format_ == Format::New) throw std::invalid_argument("new-format frames carry no checksum");
    out_.at(span.offset + 23) =
        standard::ComputeHeaderChecksum(out_, span.offset, format_ == Format::Avs);
}

}  // namespace wz::writer
