// MPEG-4 Part 2 frames to I420 pictures, deblocked by size and bit rate. Two backends share
// this class, one chosen by the build (WZ_MPEG4_BACKEND): libxvidcore (mpeg4_decoder.cpp), and
// libavcodec's mpeg4 decoder (mpeg4_decoder_avcodec.cpp), for targets without an xvidcore
// build. Both deblock the delivered picture with our own filter (decoders/deblock), from the
// macroblock quantizers their library reports, and never the pictures it predicts from. Each defines the library instance it holds; the
// class layout is the same for both. What follows says xvidcore; the libavcodec backend keeps
// every rule, and its differences are listed in its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoders/decode_interface.h"
#include "decoders/mpeg4_vol.h"
#include "decoders/mpeg4_vop_type.h"
#include "parsing/picture_limits.h"

namespace wz::decoders {

// Owns one xvidcore decoder instance for the stored picture size, re-created when Decode is
// given another size. The first decoder of the process initialises xvidcore once, also when
// several are constructed at the same time. Used by one thread at a time.
//
// Life cycle: construct, Open, any number of Decode and Reset, Close, destroy. Open, Close
// and Reset are safe in any order and twice in a row; the destructor closes what is open.
//
// The picture written never leaves the width x height x 3/2 output buffer: the instance is
// always created with the stored size, and xvidcore keeps a size given at creation, decoding
// every picture at it. A payload with a VOL header announcing another size fails before
// xvidcore sees it, since its pictures could not be decoded at the stored size; so does one
// with a VOL of another shape than rectangular, which xvidcore cannot decode (it reads out
// of bounds on the pictures after it). Every VOL of the payload is checked: xvidcore takes
// them all.
//
// xvidcore reads its input in 32-bit words from the word boundary at or before the start and
// runs ahead of the bits it uses (and, on damaged data, past the frame's end): it is never
// given the caller's bytes, which may end where the caller's memory does, but a copy in the
// decoder's own buffer followed by zero bytes, on which its readers stop.
class Mpeg4Decoder final : public VideoDecoder {
  public:
    Mpeg4Decoder();
    ~Mpeg4Decoder() override;
    Mpeg4Decoder(const Mpeg4Decoder&) = delete;
    Mpeg4Decoder& operator=(const Mpeg4Decoder&) = delete;

    // 0 when an instance exists afterwards, -1 when xvidcore cannot create one.
    int32_t Open();
    // 0, or -1 when xvidcore's destroy fails; the instance is forgotten either way.
    int32_t Close();
    int32_t Reset() override;

    // Reads the request's bit_rate_hint (it chooses deblocking). Produced when the frame was
    // decoded into the picture buffer; Nothing when xvidcore took it but produced no picture
    // (headers only, or a predicted frame before the first key frame), or when it is a B-VOP
    // before two references were decoded (not given to xvidcore); Failed with no instance, on
    // a decoding failure or on a VOL of another size or shape.
    VideoResult Decode(const VideoRequest& request) override;
    // End of input: the reference VOP the decoder still holds back (B frames are shown
    // before it), Produced when written into the picture buffer, Nothing when none is left.
    VideoResult Drain(const VideoRequest& request) override;

    bool has_instance() const { return instance_ != nullptr; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Quantizer of the last decoded picture (its first macroblock's); nothing reads it.
    int32_t last_quantizer() const { return last_quantizer_; }

  private:
    // The backend library's decoder and what goes with it, defined by the backend's file:
    // present exactly while an instance exists.
    struct Instance;
    struct InstanceDelete {
        void operator()(Instance* instance) const;
    };
    std::unique_ptr<Instance, InstanceDelete> instance_;

    int32_t width_ = 352;
    int32_t height_ = 288;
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
    // The start of every Decode: the stored size follows the request's (a change re-creates
    // the instance), then the request and the payload's VOL headers are checked. False when
    // the frame fails; *input_length is the payload's length otherwise.
    bool StartDecode(const VideoRequest& request, int32_t* input_length);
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

inline bool Mpeg4Decoder::StartDecode(const VideoRequest& request, int32_t* input_length) {
    // A picture above the largest one fails before anything is made for it: no instance is
    // re-created at its size (xvidcore would allocate its reference pictures for it). A VOL
    // must announce the request's size (below), so it is bounded the same way.
    if (request.width > 0 && request.height > 0 &&
        (static_cast<uint32_t>(request.width) > parsing::kMaxPictureWidth ||
         static_cast<uint32_t>(request.height) > parsing::kMaxPictureHeight)) {
        return false;
    }
    if (request.width != width_ || request.height != height_) {
        width_ = request.width;
        height_ = request.height;
        Reset();  // a failed re-create leaves no instance, caught just below
    }
    if (instance_ == nullptr) return false;
    if (request.payload.data() == nullptr || request.picture == nullptr ||
        !PayloadLength(request.payload, input_length))
        return false;
    return VolHeadersFit(request.payload.data(), *input_length, width_, height_);
}

}  // namespace wz::decoders
