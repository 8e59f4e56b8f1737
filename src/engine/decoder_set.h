// The decoders of one playback instance: owned ones or test stand-ins, which one a record's
// encoding code makes current, their resets, and their opening and closing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "decoders/decode_interface.h"

namespace wz {

namespace decoders {
class H264VideoDecoder;
class Mpeg4Decoder;
class PcmAudioDecoder;
}  // namespace decoders

// Stand-ins for the instance's decoders, for tests that need a decoder to fail. A non-null
// entry replaces the real decoder of that kind: the real one is then neither built nor
// opened, and the stand-in, owned by the caller, must outlive the instance's Close.
struct DecoderOverrides {
    decoders::VideoDecoder* h264 = nullptr;
    decoders::VideoDecoder* mpeg4 = nullptr;
    decoders::AudioDecoder* audio = nullptr;
};

// The kinds of decoder a record's encoding code selects.
enum class DecoderKind : uint8_t { None, H264, Mpeg4, Audio };

// Which decoder an encoding code selects: the two video codes their decoders, the code
// without a decoder none, the audio codes (7 and up) the audio decoder. Any other code keeps
// the current choice.
DecoderKind KindForEncoding(uint32_t encoding, DecoderKind current);

class DecoderSet {
  public:
    DecoderSet();
    ~DecoderSet();  // closes what is open
    DecoderSet(const DecoderSet&) = delete;
    DecoderSet& operator=(const DecoderSet&) = delete;

    // Builds and opens the decoders that have no stand-in; the H.264 decoder is current.
    // False with nothing left open when one cannot be built or opened.
    bool Open(const DecoderOverrides& overrides);
    void Close();

    // Written and read by the feeding thread only (ChooseVideo, current kind, Decode*, Drain,
    // ResetCurrent run there or in its stead). Only a video record's encoding chooses the
    // video decoder: sound and data records between the pictures leave it as it is.
    void ChooseVideo(uint32_t encoding) { current_ = KindForEncoding(encoding, current_); }
    DecoderKind current() const { return current_; }
    // True when the current decoder is a video decoder (the one DecodePicture and
    // ResetCurrent use).
    bool HasVideoDecoder() const { return CurrentVideo() != nullptr; }
    // The current video decoder, under the decoder lock. A Failed result without one.
    decoders::VideoResult DecodePicture(const decoders::VideoRequest& request);
    // The next picture held back by the video decoder that decoded last, whichever the
    // current choice is now: the pictures it holds are the stream's latest. Nothing when no
    // video decoder has decoded since Open.
    decoders::VideoResult DrainPicture(const decoders::VideoRequest& request);
    void ResetCurrent();
    // Sound goes through the audio decoder whatever the current choice. Nothing without one.
    decoders::AudioResult DecodeSound(const decoders::AudioRequest& request);

    // Any thread: resets both video decoders between two decodes of the feeding thread (stop,
    // seek), so that no picture held for reordering outlives them.
    void ResetVideo();

  private:
    decoders::VideoDecoder* CurrentVideo() const;

    // Set by Open, constant until Close.
    std::unique_ptr<decoders::H264VideoDecoder> h264_owned_;
    std::unique_ptr<decoders::Mpeg4Decoder> mpeg4_owned_;
    std::unique_ptr<decoders::PcmAudioDecoder> audio_owned_;
    decoders::VideoDecoder* h264_ = nullptr;  // the decoder of each kind in use: owned or stand-in
    decoders::VideoDecoder* mpeg4_ = nullptr;
    decoders::AudioDecoder* audio_ = nullptr;

    // Feeding thread only.
    DecoderKind current_ = DecoderKind::H264;
    decoders::VideoDecoder* last_decoding_ = nullptr;  // the video decoder DecodePicture used last

    // Serialises the video decoders' Decode, Drain and Reset between the feeding thread and
    // the controls: held only around the decoder calls, never while waiting or calling back.
    std::mutex decoder_lock_;
};

}  // namespace wz
