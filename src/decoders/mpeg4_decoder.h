// MPEG-4 Part 2 frames to I420 pictures, deblocked by size and bit rate. Two backends share
// this class, one chosen by the build: libxvidcore (mpeg4_decoder.cpp), and libavcodec's
// mpeg4 decoder with libpostproc's deblocking filter (mpeg4_decoder_avcodec.cpp, defining
// WZ_MPEG4_AVCODEC), for targets without an xvidcore build. What follows says xvidcore; the
// libavcodec backend keeps every rule, and its differences are listed at its members.
#pragma once

#if defined(WZ_MPEG4_AVCODEC)
#include <memory>
#else
#include <xvid.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "decoders/decode_interface.h"
#include "decoders/mpeg4_vop_type.h"

namespace wz::decoders {

// The backend a file was compiled for is part of the constructor's signature: a file built
// without the same WZ_MPEG4_AVCODEC setting, which would see the other backend's layout of
// the class, fails to link instead of misreading the object.
#if defined(WZ_MPEG4_AVCODEC)
struct Mpeg4AvcodecBackend {};
using Mpeg4Backend = Mpeg4AvcodecBackend;
#else
struct Mpeg4XvidcoreBackend {};
using Mpeg4Backend = Mpeg4XvidcoreBackend;
#endif

// Owns one xvidcore decoder instance for the stored picture size, re-created when Decode is
// given another size. The first decoder of the process initialises xvidcore once, also when
// several are constructed at the same time. Used by one thread at a time.
//
// Life cycle: construct, Create, any number of Decode and Reset, Destroy, destroy. The
// destructor does not release an xvidcore instance (a libavcodec one it does).
//
// The picture written never leaves the width x height x 3/2 output buffer: the instance is
// always created with the stored size, and xvidcore keeps a size given at creation, decoding
// every picture at it. A payload with a VOL header announcing another size fails (-1) before
// xvidcore sees it, since its pictures could not be decoded at the stored size; so does one
// with a VOL of another shape than rectangular, which xvidcore cannot decode (it reads out
// of bounds on the pictures after it). Every VOL of the payload is checked: xvidcore takes
// them all.
//
// xvidcore reads its input in 32-bit words from the word boundary at or before the start and
// runs ahead of the bits it uses (and, on damaged data, past the frame's end): it is never
// given the caller's bytes, which may end where the caller's memory does, but a copy in the
// decoder's own buffer followed by zero bytes, on which its readers stop.
class Mpeg4Decoder final : public IDecode {
  public:
    Mpeg4Decoder(Mpeg4Backend = {});
    ~Mpeg4Decoder() = default;
    Mpeg4Decoder(const Mpeg4Decoder&) = delete;
    Mpeg4Decoder& operator=(const Mpeg4Decoder&) = delete;

    // 0 when an instance exists afterwards, -1 when xvidcore cannot create one.
    int32_t Create();
    // 0, or -1 when xvidcore's destroy fails; the instance is forgotten either way.
    int32_t Destroy();
    int32_t Reset() override;

    // 1 when the frame was decoded into output; 0 when xvidcore took it but produced no
    // picture (headers only, or a predicted frame before the first key frame), or when it
    // is a B-VOP before two references were decoded (not given to xvidcore); -1 with no
    // instance, on a decoding failure or on a VOL of another size or shape. bit_rate_hint chooses
    // deblocking.
    int32_t Decode(const uint8_t* input, int32_t input_length, uint8_t* output, int32_t width,
                   int32_t height, int32_t bit_rate_hint) override;
    // End of input: the reference VOP the decoder still holds back (B frames are shown
    // before it), 1 when written into output, 0 when none is left.
    int32_t Drain(uint8_t* output, int32_t width, int32_t height, int32_t bit_rate_hint) override;

    bool has_instance() const;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Quantizer of the last decoded picture (its first macroblock's); nothing reads it.
    int32_t last_quantizer() const { return last_quantizer_; }

  private:
    int32_t width_ = 352;
    int32_t height_ = 288;
#if defined(WZ_MPEG4_AVCODEC)
    // The codec context, its frame and packet, the deblocking filter's context and mode:
    // all present or all absent (no instance).
    struct Instance;
    struct InstanceDelete {
        void operator()(Instance* instance) const;
    };
    std::unique_ptr<Instance, InstanceDelete> instance_;
    // False until the instance has taken a VOL header: libavcodec cannot decode a VOP without
    // one, where xvidcore gives no picture, so such a frame gives 0 without a call.
    bool vol_seen_ = false;
    // The decoder was told the input ended and hands out its held pictures; input after
    // that starts it afresh.
    bool draining_ = false;
    // Writes the frame libavcodec gave (deblocked as chosen) into output.
    int32_t TakeFrame(uint8_t* output, int32_t bit_rate_hint);
#else
    void PrepareRequest(uint8_t* bitstream, int32_t length, uint8_t* output, bool deblock);
    xvid_dec_frame_t frame_request_{};
    xvid_dec_create_t create_request_{};  // handle: the owned instance, null when none
#endif
    int32_t last_quantizer_ = 0;
    // The payload being decoded and the library's padding of zeros behind it; grows to the
    // largest payload seen and is kept, so that steady decoding allocates nothing.
    std::vector<uint8_t> padded_input_;
    // Reference VOPs (I, P, S) taken since the instance was made, up to 2. A B-VOP needs
    // two: one before it and one after it in display order.
    int32_t references_ = 0;
    // Whether to decode a frame of this type; counts the references.
    bool TakesVop(const uint8_t* input, int32_t input_length);
    // Copies bytes of input into padded_input_, followed by padding zero bytes; false when
    // the buffer cannot grow.
    bool PadInput(const uint8_t* input, size_t bytes, size_t padding);
};

inline bool Mpeg4Decoder::TakesVop(const uint8_t* input, int32_t input_length) {
    const VopType type = ReadVopType(input, static_cast<size_t>(input_length));
    // Right after a fresh start at a key frame of an open group (a seek), the B-VOPs that
    // follow it refer to a picture before it, which this instance never saw: they are not
    // decoded, as no picture could be made of them.
    if (type == VopType::B) return references_ >= 2;
    if (type != VopType::None && references_ < 2) ++references_;
    return true;
}

inline bool Mpeg4Decoder::PadInput(const uint8_t* input, size_t bytes, size_t padding) {
    if (padded_input_.size() < bytes + padding) {
        try {
            padded_input_.resize(bytes + padding);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (bytes != 0) std::memcpy(padded_input_.data(), input, bytes);
    std::memset(padded_input_.data() + bytes, 0, padding);
    return true;
}

#if !defined(WZ_MPEG4_AVCODEC)
inline bool Mpeg4Decoder::has_instance() const {
    return create_request_.handle != nullptr;
}
#endif

}  // namespace wz::decoders
