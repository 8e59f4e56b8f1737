// The display position of H.264 access units: picture order count from the first slice
// header, with the sequence and picture parameter sets it needs kept from earlier units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wz::indexing {

struct H264PictureInfo {
    bool found = false;  // a slice header was read
    bool idr = false;    // an IDR picture: the picture order count starts afresh
    int64_t poc = 0;     // picture order count of the picture (both fields: the smaller)
    bool poc_orders = false;  // false when the stream's order is its decode order (type 2,
                              // or a type this reader does not follow)
};

class H264PictureOrder {
  public:
    // Reads an Annex B access unit: parameter sets are kept, the first slice gives the
    // picture's order. Never reads outside [data, data + size).
    H264PictureInfo Read(const uint8_t* data, size_t size);
    void Reset();
    // False when the last picture whose slice header could be read belongs to a stream whose
    // display order is its decode order (order count type 2), or before any could be read
    // (no parameter sets): pictures other than key frames need not be read then. A picture
    // whose slice header is damaged changes nothing.
    bool OrderNeedsSlices() const { return slices_needed_; }

  private:
    struct Sps {
        bool valid = false;
        bool frame_mbs_only = true;
        bool separate_colour_plane = false;
        uint8_t log2_max_frame_num = 4;
        uint8_t poc_type = 0;
        uint8_t log2_max_poc_lsb = 4;
    };
    struct Pps {
        bool valid = false;
        uint8_t sps_id = 0;
        bool bottom_field_poc_present = false;
    };
    void ReadSps(const uint8_t* nal, size_t size);
    void ReadPps(const uint8_t* nal, size_t size);
    H264PictureInfo ReadSlice(const uint8_t* nal, size_t size, int nal_type, int ref_idc);

    // The bytes of the last parameter set of one kind read. Reading a set changes only the
    // entry under the id it carries, to what its bytes say: the same bytes again (each key
    // frame repeats them) change nothing and are not read twice.
    struct LastSet {
        static constexpr size_t kCapacity = 64;  // longer sets are always read
        std::array<uint8_t, kCapacity> bytes{};
        size_t size = 0;  // 0: none kept
        bool Same(const uint8_t* nal, size_t n) const {
            return n != 0 && n == size && std::memcmp(bytes.data(), nal, n) == 0;
        }
        void Keep(const uint8_t* nal, size_t n) {
            size = n <= kCapacity ? n : 0;
            if (size != 0) std::memcpy(bytes.data(), nal, size);
        }
    };

    std::array<Sps, 32> sps_{};
    std::array<Pps, 256> pps_{};
    LastSet last_sps_;
    LastSet last_pps_;
    // Type 0 state: the last reference picture's most and least significant parts.
    int64_t prev_msb_ = 0;
    uint32_t prev_lsb_ = 0;
    bool slices_needed_ = false;
};

}  // namespace wz::indexing
