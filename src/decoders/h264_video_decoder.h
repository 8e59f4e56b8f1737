// H.264 frames to I420 pictures through the outside H.264 library, weaving field pairs.
#pragma once

#include <cstdint>
#include <memory>

#include "decoders/decode_interface.h"
#include "decoders/h264_library.h"

namespace wz::decoders {

// Calls through the process-wide binding (ProcessH264Library), which must be loaded before
// the first decoder is constructed. The first decoder of the process calls H264_Dec_Init
// once, also when several are constructed at the same time. Used by one thread at a time.
//
// Life cycle: construct, Open, any number of Decode and Reset, Close, destroy. Open, Close
// and Reset are safe in any order and twice in a row; the destructor closes what is open.
class H264VideoDecoder final : public VideoDecoder {
  public:
    H264VideoDecoder();
    ~H264VideoDecoder() override;
    H264VideoDecoder(const H264VideoDecoder&) = delete;
    H264VideoDecoder& operator=(const H264VideoDecoder&) = delete;

    // 0 when a library decoder is held afterwards, -1 when the library cannot open one.
    int32_t Open();
    // Always 0.
    int32_t Close();
    // Close, then Open: -1 (and no decoder) when the reopen fails.
    int32_t Reset() override;

    // Reads the request's h264_variant. Produced (library_result: the bytes it used) when a
    // picture now stands in the buffer; Nothing when none came out and the variant is
    // non-zero; Failed otherwise (library_result: the library's error code when it gave one),
    // also for bad arguments and without a library decoder.
    VideoResult Decode(const VideoRequest& request) override;
    // End of input: the next picture the library holds for reordering, Produced when one was
    // written, Nothing when none is left. Input after it starts the library decoder afresh.
    VideoResult Drain(const VideoRequest& request) override;

    bool is_open() const { return handle_ != nullptr; }
    // Decoding errors the library reported in the input so far (damaged slices, concealed
    // parts of pictures), over the decoder's life, across resets; wraps at 2^32.
    uint32_t decoding_errors() const { return decoding_errors_; }

  private:
    const H264EntryPoints& library_;
    void* handle_ = nullptr;
    // Allocated on the first field pair, kept until destruction.
    std::unique_ptr<uint8_t[]> weave_buffer_;
    uint32_t decoding_errors_ = 0;
};

}  // namespace wz::decoders
