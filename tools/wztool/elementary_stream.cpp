// Frame boundaries and sequence headers of H.264 Annex B and MPEG-4 Part 2 streams.
#include "elementary_stream.h"

#include <algorithm>
#include <cstdint>

#include "decoders/mpeg4_vol.h"
#include "parsing/rbsp_reader.h"

namespace wz::tool {
namespace {

using parsing::RbspReader;
using parsing::SkipScalingList;

// One start-code unit: [begin, end) with the start code (and any zero bytes before it) at
// begin; the first byte after 00 00 01 at body.
struct Unit {
    // A unit ends where the next one begins, so units cover the stream without gaps from the first
    // start code on. Two adjacent start codes give body == end, so a caller must check body < end
    // before it reads the first byte.
    size_t begin = 0;
    size_t body = 0;
    size_t end = 0;
};

// Scans for 00 00 01 and first lets each unit run to the end of the data; finding the next start
// code then shortens it. Data without a start code gives an empty list.
std::vector<Unit> FindUnits(std::span<const uint8_t> es) {
    std::vector<Unit> units;
    for (size_t i = 0; i + 2 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        size_t begin = i;
        // Backing up over zero bytes stops at the previous unit's body. In 00 00 01 00 00 01 the
        // second unit begins at 3, not inside the first start code, and the first is left empty.
        const size_t floor = units.empty() ? 0 : units.back().body;
        while (begin > floor && es[begin - 1] == 0) --begin;
        if (!units.empty()) units.back().end = begin;
        units.push_back(Unit{begin, i + 3, es.size()});
        // Together with the loop's own step this resumes at the body, as the three start code
        // bytes cannot begin another one.
        i += 2;
    }
    return units;
}

// What slice headers need from the SPS, besides what the muxer reports.
struct SpsFields {
    SequenceInfo info;
    // The width of frame_num in bits, from 4 to 16; a wrong value would shift each field read
    // after it in the slice header.
    uint32_t log2_max_frame_num = 4;
    bool frame_mbs_only = true;
    bool separate_colour_plane = false;
};

std::optional<SpsFields> ParseSps(std::span<const uint8_t> nal_payload);

// The part of a slice header that tells a field of a field pair from a frame, and the
// slice's coding type.
struct SliceFields {
    bool field = false;
    bool bottom = false;
    uint32_t frame_num = 0;
    uint32_t slice_type = 0;  // 0-9; the type is slice_type % 5
};

// slice_type % 5 of B and I slices (P is 0, SP 3, SI 4).
constexpr uint32_t kSliceB = 1;
constexpr uint32_t kSliceI = 2;
constexpr uint32_t kSliceSi = 4;

// The slice type alone, which needs no parameter set: the second code of the header.
std::optional<uint32_t> ReadSliceType(std::span<const uint8_t> nal_payload) {
    RbspReader r(nal_payload.first(std::min<size_t>(nal_payload.size(), 16)));
    r.Ue();  // first_mb_in_slice
    const uint32_t type = r.Ue();
    if (r.failed() || type > 9) return std::nullopt;
    return type;
}

constexpr uint8_t kNalSei = 6;
constexpr uint32_t kSeiRecoveryPoint = 6;
// SEI messages are short: a recovery point is looked for in the first bytes only.
constexpr size_t kSeiSearchBytes = 256;

// Whether an SEI NAL unit carries a recovery point message (the entry point of an open
// group: the pictures from it on decode without anything before it).
bool HasRecoveryPoint(std::span<const uint8_t> nal_payload) {
    RbspReader r(nal_payload.first(std::min(nal_payload.size(), kSeiSearchBytes)));
    for (int message = 0; message < 16 && !r.failed(); ++message) {
        uint32_t type = 0, size = 0, byte = 0;
        while ((byte = r.Bits(8)) == 0xFF && !r.failed()) type += 0xFF;
        type += byte;
        while ((byte = r.Bits(8)) == 0xFF && !r.failed()) size += 0xFF;
        size += byte;
        if (r.failed()) return false;
        if (type == kSeiRecoveryPoint) return true;
        if (size > kSeiSearchBytes) return false;
        for (uint32_t i = 0; i < size && !r.failed(); ++i) r.Bits(8);
    }
    return false;
}

std::optional<SliceFields> ParseSliceStart(std::span<const uint8_t> nal_payload,
                                           const SpsFields& sps) {
    RbspReader r(nal_payload.first(std::min<size_t>(nal_payload.size(), 32)));
    r.Ue();  // first_mb_in_slice
    SliceFields slice;
    slice.slice_type = r.Ue();
    r.Ue();  // pic_parameter_set_id
    if (sps.separate_colour_plane) r.Bits(2);
    slice.frame_num = r.Bits(static_cast<int>(sps.log2_max_frame_num));
    if (!sps.frame_mbs_only && r.Bit()) {
        slice.field = true;
        slice.bottom = r.Bit() != 0;
    }
    if (r.failed()) return std::nullopt;
    return slice;
}

// These types open a new access unit only once the current one has a slice; SplitH264 checks that.
// End of sequence (10) and end of stream (11) are left out, so they stay with the picture before
// them.
bool StartsAccessUnit(uint8_t nal_type) {
    return nal_type == 9 || nal_type == 7 || nal_type == 8 || nal_type == 6 ||
           (nal_type >= 14 && nal_type <= 18);
}

bool IsSlice(uint8_t nal_type) {
    return nal_type >= 1 && nal_type <= 5;
}

// What an access unit is, before the stream as a whole decides its kind.
struct AccessUnitKind {
    bool idr = false;
    bool recovery_point = false;  // an SEI recovery point in the unit
    std::optional<uint32_t> slice_type;  // of its first slice, % 5
};

// The kinds of the stream's access units: an IDR picture is a key frame, and so is an I
// picture that opens an open group: one with a recovery point, or, in a stream with no IDR
// picture after its first, any I picture (where else could a player start). B pictures
// are B frames, the rest P frames.
void AssignH264Kinds(const std::vector<AccessUnitKind>& units, std::vector<EsFrame>* frames) {
    bool idr_after_first = false;
    for (size_t i = 1; i < units.size(); ++i) idr_after_first = idr_after_first || units[i].idr;
    for (size_t i = 0; i < units.size(); ++i) {
        const AccessUnitKind& u = units[i];
        const bool intra = u.slice_type && (*u.slice_type == kSliceI || *u.slice_type == kSliceSi);
        writer::VideoKind kind = writer::VideoKind::P;
        if (u.idr || (intra && (u.recovery_point || !idr_after_first)))
            kind = writer::VideoKind::Key;
        else if (u.slice_type == kSliceB)
            kind = writer::VideoKind::B;
        (*frames)[i].kind = kind;
    }
}

SplitStream SplitH264(std::span<const uint8_t> es, const std::vector<Unit>& units) {
    SplitStream out;
    std::vector<AccessUnitKind> kinds;
    std::optional<SpsFields> sps;  // the latest SPS of the stream
    size_t au_begin = 0;
    bool au_open = false;
    bool au_has_slice = false;
    AccessUnitKind au;
    // A field picture waiting for its second field, which then joins its access unit: the
    // stream's frames carry both fields of a field pair.
    std::optional<SliceFields> lone_field;
    // Where the next access unit starts when the next slice does not complete a field pair:
    // at the first non-VCL unit that may open one. A plain offset with a sentinel rather than
    // an optional: gcc's -O3 reads the optional's value as maybe-uninitialized on i686.
    constexpr size_t kNoBoundary = SIZE_MAX;
    size_t boundary = kNoBoundary;
    // A recovery point read after that boundary: it belongs to the access unit the boundary
    // opens, or to this one when the next slice turns out to be its second field.
    bool recovery_after_boundary = false;
    auto close = [&](size_t end) {
        if (au_open && au_has_slice) {
            out.frames.push_back(EsFrame{es.subspan(au_begin, end - au_begin), writer::VideoKind::P});
            kinds.push_back(au);
        }
        au_open = au_has_slice = false;
        au = AccessUnitKind{};
        lone_field.reset();
        boundary = kNoBoundary;
        recovery_after_boundary = false;
    };
    for (const Unit& u : units) {
        const std::span<const uint8_t> payload = u.body < u.end
                                                     ? es.subspan(u.body + 1, u.end - u.body - 1)
                                                     : std::span<const uint8_t>();
        const uint8_t type = u.body < u.end ? es[u.body] & 0x1F : 0;
        if (au_has_slice && StartsAccessUnit(type) && boundary == kNoBoundary)
            boundary = u.begin;
        std::optional<SliceFields> slice;
        if (IsSlice(type) && sps) slice = ParseSliceStart(payload, *sps);
        if (IsSlice(type) && au_has_slice) {
            const bool first_mb_zero = !payload.empty() && (payload[0] & 0x80) != 0;
            const bool second_field = first_mb_zero && lone_field && slice && slice->field &&
                                      slice->bottom != lone_field->bottom &&
                                      slice->frame_num == lone_field->frame_num;
            if (second_field) {
                lone_field.reset();
                boundary = kNoBoundary;
                au.recovery_point = au.recovery_point || recovery_after_boundary;
                recovery_after_boundary = false;
            } else if (first_mb_zero || boundary != kNoBoundary) {
                const size_t at = boundary != kNoBoundary ? boundary : u.begin;
                const bool recovery = recovery_after_boundary;
                close(at);
                au_open = true;
                au_begin = at;
                au.recovery_point = recovery;
            }
        }
        if (!au_open) {
            au_open = true;
            au_begin = u.begin;
        }
        if (IsSlice(type) && !au_has_slice) {
            au_has_slice = true;
            if (slice && slice->field) lone_field = slice;
            if (const auto slice_type = ReadSliceType(payload)) au.slice_type = *slice_type % 5;
        }
        if (type == 5) au.idr = true;
        if (type == kNalSei && HasRecoveryPoint(payload)) {
            if (boundary != kNoBoundary)
                recovery_after_boundary = true;
            else
                au.recovery_point = true;
        }
        if (type == 7) {
            if (auto parsed = ParseSps(payload)) {
                sps = parsed;
                if (!out.sequence) out.sequence = parsed->info;
            }
        }
    }
    // Units after the last slice (an end of stream, a trailing SEI) stay with it.
    close(es.size());
    AssignH264Kinds(kinds, &out.frames);
    return out;
}

constexpr uint8_t kVopCode = 0xB6;

// Every VOP closes a frame, and the next frame begins right where it ended, so headers between two
// VOPs go to the later one.
SplitStream SplitMpeg4(std::span<const uint8_t> es, const std::vector<Unit>& units) {
    SplitStream out;
    size_t frame_begin = units.empty() ? 0 : units.front().begin;
    for (const Unit& u : units) {
        // 0xFF stands for an empty unit and matches neither the VOL range nor the VOP code.
        const uint8_t code = u.body < u.end ? es[u.body] : 0xFF;
        if (code >= 0x20 && code <= 0x2F && !out.sequence)
            out.sequence = ParseMpeg4Vol(es.subspan(u.body + 1, u.end - u.body - 1));
        if (code != kVopCode) continue;
        // The coding type is the top two bits after the start code: 0 is I, 1 P, 2 B and 3 S. A
        // VOP cut off before that byte counts as P.
        const uint8_t coding_type = u.body + 1 < u.end ? es[u.body + 1] >> 6 : 1;
        const writer::VideoKind kind = coding_type == 0   ? writer::VideoKind::Key
                                       : coding_type == 2 ? writer::VideoKind::B
                                                          : writer::VideoKind::P;
        out.frames.push_back(EsFrame{es.subspan(frame_begin, u.end - frame_begin), kind});
        frame_begin = u.end;
    }
    if (!out.frames.empty() && frame_begin < es.size()) {
        // Headers behind the last VOP (the end code) stay with it.
        EsFrame& last = out.frames.back();
        // The span points into es, so the pointer difference recovers its offset and the frame can
        // be widened to the end of the stream.
        const size_t last_begin = static_cast<size_t>(last.bytes.data() - es.data());
        last.bytes = es.subspan(last_begin);
    }
    return out;
}

}  // namespace

std::optional<VideoCodec> DetectCodec(std::span<const uint8_t> es) {
    // Only the first 1 MiB is searched, which bounds the work on a long stream.
    const std::vector<Unit> units = FindUnits(es.first(std::min<size_t>(es.size(), 1 << 20)));
    if (units.empty()) return std::nullopt;
    for (const Unit& u : units)
        if (u.body < u.end && es[u.body] >= 0xB0 && es[u.body] <= 0xB6) return VideoCodec::Mpeg4;
    return VideoCodec::H264;
}

SplitStream SplitElementaryStream(VideoCodec codec, std::span<const uint8_t> es) {
    const std::vector<Unit> units = FindUnits(es);
    return codec == VideoCodec::H264 ? SplitH264(es, units) : SplitMpeg4(es, units);
}

namespace {

// Reads the SPS strictly in syntax order: fields of no interest are consumed too, since each one
// fixes where the next starts. Gives nullopt for a failed read or an impossible size.
std::optional<SpsFields> ParseSps(std::span<const uint8_t> nal_payload) {
    RbspReader r(nal_payload);
    SpsFields sps;
    const uint32_t profile = r.Bits(8);
    r.Bits(16);  // constraint flags, level
    r.Ue();      // seq_parameter_set_id
    uint32_t chroma_format = 1;
    // Only these profiles carry the chroma format, bit depths and scaling matrices. For the others
    // the fields are absent and the format stays 1, which is 4:2:0.
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            chroma_format = r.Ue();
            if (chroma_format == 3) sps.separate_colour_plane = r.Bit() != 0;
            r.Ue();  // bit depths
            r.Ue();
            r.Bit();  // qpprime_y_zero_transform_bypass_flag
            if (r.Bit()) {
                // 4:4:4 has 12 possible lists and the other formats 8; the first six are 4x4 lists
                // of 16 entries, the rest 8x8 lists of 64.
                for (int i = 0; i < (chroma_format == 3 ? 12 : 8); ++i)
                    if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
            }
            break;
        default:
            break;
    }
    sps.log2_max_frame_num = r.Ue() + 4;
    // The standard's upper limit, which also bounds the bit count ParseSliceStart asks for.
    if (sps.log2_max_frame_num > 16) return std::nullopt;
    const uint32_t poc_type = r.Ue();
    if (poc_type == 0) {
        r.Ue();
    } else if (poc_type == 1) {
        r.Bit();
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        // The bounds stop a damaged count from keeping the loop running; the standard allows at
        // most 255 entries.
        for (uint32_t i = 0; i < cycle && i < 256 && !r.failed(); ++i) r.Se();
    }
    r.Ue();   // max_num_ref_frames
    r.Bit();  // gaps_in_frame_num_value_allowed_flag
    const uint32_t width_mbs = r.Ue() + 1;
    const uint32_t height_map_units = r.Ue() + 1;
    const uint32_t frame_mbs_only = r.Bit();
    if (!frame_mbs_only) r.Bit();  // mb_adaptive_frame_field_flag
    r.Bit();                       // direct_8x8_inference_flag
    uint32_t crop[4] = {0, 0, 0, 0};
    if (r.Bit())
        for (uint32_t& c : crop) c = r.Ue();
    sps.frame_mbs_only = frame_mbs_only != 0;
    SequenceInfo& info = sps.info;
    const uint32_t crop_x = chroma_format == 1 || chroma_format == 2 ? 2 : 1;
    // Crop offsets count chroma samples, doubled vertically for field coding. With 4:2:0, 68 map
    // units of frames give 1088 lines and a bottom crop of 4 * 2 leaves 1080; 34 field map units
    // also give 1088, and 2 * 4 leaves 1080.
    const uint32_t crop_y = (2 - frame_mbs_only) * (chroma_format == 1 ? 2 : 1);
    // The sizes are computed in 64 bits, so that large Exp-Golomb values cannot wrap around and
    // pass the limits below.
    const uint64_t width = uint64_t{width_mbs} * 16;
    const uint64_t height = uint64_t{height_map_units} * 16 * (2 - frame_mbs_only);
    const uint64_t crop_w = uint64_t{crop_x} * (uint64_t{crop[0]} + crop[1]);
    const uint64_t crop_h = uint64_t{crop_y} * (uint64_t{crop[2]} + crop[3]);
    // Checked before the optional VUI, so a truncated VUI costs only the frame rate and not the
    // picture size.
    if (r.failed() || crop_w >= width || crop_h >= height || width > 16384 || height > 16384)
        return std::nullopt;
    info.width = static_cast<uint32_t>(width - crop_w);
    info.height = static_cast<uint32_t>(height - crop_h);
    info.interlaced = !frame_mbs_only;
    if (r.Bit()) {                                    // vui_parameters_present_flag
        if (r.Bit() && r.Bits(8) == 255) r.Bits(32);  // aspect ratio, extended SAR
        if (r.Bit()) r.Bit();                         // overscan
        if (r.Bit()) {                                // video signal type
            r.Bits(4);
            if (r.Bit()) r.Bits(24);
        }
        if (r.Bit()) {  // chroma location
            r.Ue();
            r.Ue();
        }
        if (r.Bit()) {  // timing info: two ticks per frame
            const uint32_t units_in_tick = r.Bits(32);
            const uint32_t time_scale = r.Bits(32);
            if (!r.failed() && units_in_tick != 0) {
                // Rounds to the nearest whole rate: a time scale of 60000 with 1001 units per tick
                // gives 61001 / 2002 = 30, and 50 with 1 gives 51 / 2 = 25.
                const uint64_t rate =
                    (uint64_t{time_scale} + units_in_tick) / (2 * uint64_t{units_in_tick});
                // A rate outside 1 to 255 leaves frame_rate at 0, the value for unknown.
                if (rate >= 1 && rate <= 255) info.frame_rate = static_cast<uint32_t>(rate);
            }
        }
    }
    return sps;
}

}  // namespace

std::optional<SequenceInfo> ParseH264Sps(std::span<const uint8_t> nal_payload) {
    const std::optional<SpsFields> sps = ParseSps(nal_payload);
    if (!sps) return std::nullopt;
    return sps->info;
}

std::optional<SequenceInfo> ParseMpeg4Vol(std::span<const uint8_t> vol) {
    const decoders::VolHeader header = decoders::ReadVolHeader(vol);
    // Only rectangular layers carry a size.
    if (header.shape != decoders::VolShape::Rectangular || !header.complete ||
        header.width == 0 || header.height == 0)
        return std::nullopt;
    SequenceInfo info;
    info.width = header.width;
    info.height = header.height;
    info.interlaced = header.interlaced;
    const uint32_t resolution = header.time_resolution, increment = header.fixed_increment;
    // The sum rounds to nearest: resolution 30000 and increment 1001 give 30500 / 1001 = 30, where
    // plain division gives 29. Without a fixed increment the rate stays 0.
    if (increment != 0 && resolution / increment >= 1 && resolution / increment <= 255)
        info.frame_rate = (resolution + increment / 2) / increment;
    return info;
}

}  // namespace wz::tool

namespace wz::tool {

std::vector<uint8_t> CodecHeaders(VideoCodec codec, std::span<const uint8_t> key_frame) {
    std::vector<uint8_t> headers;
    const std::vector<Unit> units = FindUnits(key_frame);
    for (const Unit& u : units) {
        if (u.body >= u.end) continue;
        const uint8_t code = key_frame[u.body];
        if (codec == VideoCodec::H264) {
            const uint8_t type = code & 0x1F;
            // Only SPS and PPS are taken, wherever they stand in the frame; slices, SEI and
            // delimiters are passed over.
            if (type != 7 && type != 8) continue;
            static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
            // The copy starts at the body, so each NAL unit gets exactly this start code whether
            // the stream used a three-byte one or extra zeros.
            headers.insert(headers.end(), std::begin(kStartCode), std::end(kStartCode));
            headers.insert(headers.end(), key_frame.begin() + static_cast<std::ptrdiff_t>(u.body),
                           key_frame.begin() + static_cast<std::ptrdiff_t>(u.end));
        } else {
            if (code == 0xB6) break;  // the first VOP: the headers end here
            // Here the copy starts at begin, which keeps the start code as it was in the stream.
            headers.insert(headers.end(), key_frame.begin() + static_cast<std::ptrdiff_t>(u.begin),
                           key_frame.begin() + static_cast<std::ptrdiff_t>(u.end));
        }
    }
    return headers;
}

}  // namespace wz::tool
