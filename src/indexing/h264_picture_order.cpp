#include "indexing/h264_picture_order.h"

#include <algorithm>
#include <cstring>

#include "parsing/rbsp_reader.h"

namespace wz::indexing {
namespace {

using parsing::RbspReader;
using parsing::SkipScalingList;

// The first slice of an access unit follows its delimiter, parameter sets and SEI
// messages, a few hundred bytes in; a start code is not looked for further into the payload
// than this, so that a damaged or foreign payload costs no scan of its whole length. Such a
// picture is taken in decode order.
constexpr size_t kSliceSearchLimit = 4096;

constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Profiles whose SPS carries the chroma format and bit depths.
bool HasChromaFormat(uint32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83:
        case 86: case 118: case 128: case 138: case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

// The next start code (00 00 01) at or after p, or end. Zero bytes are rare inside coded
// data, so the search runs from one to the next with memchr.
const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end) {
    // Most payloads begin with their start code.
    if (end - p >= 4 && p[0] == 0 && p[1] == 0) {
        if (p[2] == 1) return p;
        if (p[2] == 0 && p[3] == 1) return p + 1;
    }
    while (end - p >= 3) {
        const void* zero = std::memchr(p, 0, static_cast<size_t>(end - p) - 2);
        if (zero == nullptr) break;
        p = static_cast<const uint8_t*>(zero);
        if (p[1] == 0 && p[2] == 1) return p;
        ++p;
    }
    return end;
}

}  // namespace

void H264PictureOrder::Reset() {
    sps_ = {};
    pps_ = {};
    last_sps_.size = 0;
    last_pps_.size = 0;
    prev_msb_ = 0;
    prev_lsb_ = 0;
    slices_needed_ = false;
}

void H264PictureOrder::ReadSps(const uint8_t* nal, size_t size) {
    RbspReader r(nal, size);
    const uint32_t profile = r.Bits(8);
    r.Skip(16);  // constraint flags, level
    const uint32_t id = r.Ue();
    if (id >= sps_.size() || r.failed()) return;
    Sps s;
    if (HasChromaFormat(profile)) {
        const uint32_t chroma = r.Ue();
        if (chroma == 3) s.separate_colour_plane = r.Bit();
        r.Ue();  // bit depths
        r.Ue();
        r.Skip(1);
        if (r.Bit()) {  // scaling matrices
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    const uint32_t frame_num_bits = r.Ue() + 4;
    const uint32_t poc_type = r.Ue();
    if (frame_num_bits > 16 || poc_type > 2) return;
    s.log2_max_frame_num = static_cast<uint8_t>(frame_num_bits);
    s.poc_type = static_cast<uint8_t>(poc_type);
    if (poc_type == 0) {
        const uint32_t lsb_bits = r.Ue() + 4;
        if (lsb_bits > 16) return;
        s.log2_max_poc_lsb = static_cast<uint8_t>(lsb_bits);
    } else if (poc_type == 1) {
        r.Skip(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        if (cycle > 255) return;
        for (uint32_t i = 0; i < cycle; ++i) r.Se();
    }
    r.Ue();      // reference frames
    r.Skip(1);   // gaps in frame_num allowed
    r.Ue();      // width and height in macroblocks
    r.Ue();
    s.frame_mbs_only = r.Bit();
    if (r.failed()) return;
    s.valid = true;
    sps_[id] = s;
}

void H264PictureOrder::ReadPps(const uint8_t* nal, size_t size) {
    RbspReader r(nal, size);
    const uint32_t id = r.Ue();
    const uint32_t sps_id = r.Ue();
    r.Skip(1);  // entropy coding mode
    const bool bottom = r.Bit();
    if (r.failed() || id >= pps_.size() || sps_id >= sps_.size()) return;
    pps_[id] = Pps{true, static_cast<uint8_t>(sps_id), bottom};
}

H264PictureInfo H264PictureOrder::ReadSlice(const uint8_t* nal, size_t size, int nal_type,
                                            int ref_idc) {
    H264PictureInfo info;
    RbspReader r(nal, size);
    r.Ue();  // first macroblock
    r.Ue();  // slice type
    const uint32_t pps_id = r.Ue();
    if (r.failed() || pps_id >= pps_.size() || !pps_[pps_id].valid) return info;
    const Pps& pps = pps_[pps_id];
    const Sps& sps = sps_[pps.sps_id];
    if (!sps.valid) return info;
    slices_needed_ = sps.poc_type == 0;
    if (sps.separate_colour_plane) r.Skip(2);
    r.Skip(sps.log2_max_frame_num);
    bool field = false;
    if (!sps.frame_mbs_only) {
        field = r.Bit();
        if (field) r.Skip(1);  // bottom field
    }
    info.idr = nal_type == kNalIdrSlice;
    if (info.idr) r.Ue();  // idr_pic_id
    if (r.failed()) return info;
    info.found = true;
    if (sps.poc_type != 0) return info;  // display order is decode order for type 2; type 1
                                         // streams are taken in decode order too
    const uint32_t lsb = r.Bits(sps.log2_max_poc_lsb);
    int64_t bottom_delta = 0;
    if (pps.bottom_field_poc_present && !field) bottom_delta = r.Se();
    if (r.failed()) {
        info.found = false;
        return info;
    }
    if (info.idr) {
        prev_msb_ = 0;
        prev_lsb_ = 0;
    }
    const int64_t max_lsb = int64_t{1} << sps.log2_max_poc_lsb;
    int64_t msb = prev_msb_;
    if (lsb < prev_lsb_ && int64_t{prev_lsb_} - lsb >= max_lsb / 2) {
        msb += max_lsb;
    } else if (lsb > prev_lsb_ && int64_t{lsb} - prev_lsb_ > max_lsb / 2) {
        msb -= max_lsb;
    }
    const int64_t top = msb + lsb;
    info.poc = bottom_delta < 0 ? top + bottom_delta : top;
    info.poc_orders = true;
    if (ref_idc != 0) {
        prev_msb_ = msb;
        prev_lsb_ = lsb;
    }
    return info;
}

H264PictureInfo H264PictureOrder::Read(const uint8_t* data, size_t size) {
    // slices_needed_ is what the last slice of known parameter sets said: a picture whose
    // slice header cannot be read (damaged) says nothing of the stream's order.
    const uint8_t* const end = data + size;
    const uint8_t* const search_end = data + std::min(size, kSliceSearchLimit);
    for (const uint8_t* p = FindStartCode(data, search_end); search_end - p >= 4;) {
        const uint8_t* nal = p + 3;  // the NAL header byte, before search_end
        const int nal_type = nal[0] & 0x1F;
        const int ref_idc = (nal[0] >> 5) & 3;
        if (nal_type == kNalSlice || nal_type == kNalIdrSlice) {
            // A slice header is read from its first bytes: its end is not looked for.
            return ReadSlice(nal + 1, static_cast<size_t>(end - nal) - 1, nal_type, ref_idc);
        }
        const uint8_t* next = FindStartCode(nal + 1, search_end);  // >= nal + 1
        // A zero byte before the next start code belongs to it (a four-byte start code);
        // trailing zeros do not matter to the reader.
        const size_t body = static_cast<size_t>(next - nal) - 1;
        if (nal_type == kNalSps) {
            if (!last_sps_.Same(nal + 1, body)) {
                ReadSps(nal + 1, body);
                last_sps_.Keep(nal + 1, body);
            }
        } else if (nal_type == kNalPps) {
            if (!last_pps_.Same(nal + 1, body)) {
                ReadPps(nal + 1, body);
                last_pps_.Keep(nal + 1, body);
            }
        }
        p = next;
    }
    return {};
}

}  // namespace wz::indexing
