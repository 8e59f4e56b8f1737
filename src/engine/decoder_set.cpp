// The decoders of one playback instance.
#include "engine/decoder_set.h"

#include <new>

#include "decoders/audio_decoder.h"
#include "decoders/h264_video_decoder.h"
#include "decoders/mpeg4_decoder.h"
#include "wzdecode/wzsp.h"

namespace wz {

using decoders::AudioRequest;
using decoders::AudioResult;
using decoders::VideoDecoder;
using decoders::VideoRequest;
using decoders::VideoResult;

namespace {

// The lowest encoding code of an audio frame.
constexpr uint32_t kFirstAudioEncoding = 7;

}  // namespace

// The exact video codes are compared before the open-ended audio range, so they win whatever their
// values. With H264 current, code 7 gives Audio; ChooseVideo would store that, and CurrentVideo
// would then return null.
DecoderKind KindForEncoding(uint32_t encoding, DecoderKind current) {
    if (encoding == WZ_VIDEO_H264) return DecoderKind::H264;
    if (encoding == WZ_VIDEO_MPEG4) return DecoderKind::Mpeg4;
    if (encoding == WZ_VIDEO_ENCODING3) return DecoderKind::None;
    if (encoding >= kFirstAudioEncoding) return DecoderKind::Audio;
    return current;
}

DecoderSet::DecoderSet() = default;

DecoderSet::~DecoderSet() {
    Close();
}

// Closing first lets an instance be reopened, and means a failed Open leaves null decoders and
// kind None.
bool DecoderSet::Open(const DecoderOverrides& overrides) {
    Close();
    // Built in locals first: leaving early releases them (their destructors close them).
    std::unique_ptr<decoders::H264VideoDecoder> h264;
    std::unique_ptr<decoders::PcmAudioDecoder> audio;
    std::unique_ptr<decoders::Mpeg4Decoder> mpeg4;
    if (!overrides.h264) {
        h264.reset(new (std::nothrow) decoders::H264VideoDecoder());
        if (!h264) return false;
    }
    if (!overrides.audio) {
        audio.reset(new (std::nothrow) decoders::PcmAudioDecoder());
        if (!audio) return false;
    }
    if (!overrides.mpeg4) {
        mpeg4.reset(new (std::nothrow) decoders::Mpeg4Decoder());
        if (!mpeg4) return false;
    }
    if (h264 && h264->Open() != 0) return false;
    if (mpeg4 && mpeg4->Open() != 0) return false;

    // Ownership moves only after every step that can fail, so the members never hold a half-opened
    // set.
    h264_owned_ = std::move(h264);
    audio_owned_ = std::move(audio);
    mpeg4_owned_ = std::move(mpeg4);
    // The locals are null after the moves, so the pointers in use must come from the owned
    // members.
    h264_ = overrides.h264 ? overrides.h264 : h264_owned_.get();
    mpeg4_ = overrides.mpeg4 ? overrides.mpeg4 : mpeg4_owned_.get();
    audio_ = overrides.audio ? overrides.audio : audio_owned_.get();
    current_ = DecoderKind::H264;
    last_decoding_ = nullptr;
    return true;
}

void DecoderSet::Close() {
    // MPEG-4 before H.264, as they were opened the other way round.
    if (mpeg4_owned_) mpeg4_owned_->Close();
    if (h264_owned_) h264_owned_->Close();
    mpeg4_owned_.reset();
    audio_owned_.reset();
    h264_owned_.reset();
    h264_ = mpeg4_ = nullptr;
    audio_ = nullptr;
    current_ = DecoderKind::None;
    last_decoding_ = nullptr;
}

// Besides the None and Audio kinds, H264 also gives null before Open, when h264_ is not yet set.
VideoDecoder* DecoderSet::CurrentVideo() const {
    switch (current_) {
        case DecoderKind::H264:
            return h264_;
        case DecoderKind::Mpeg4:
            return mpeg4_;
        default:
            return nullptr;
    }
}

VideoResult DecoderSet::DecodePicture(const VideoRequest& request) {
    VideoDecoder* decoder = CurrentVideo();
    if (decoder == nullptr) return decoders::kVideoFailed;
    // Recorded before the decode, so DrainPicture turns to this decoder even if the decode fails.
    last_decoding_ = decoder;
    std::lock_guard<std::mutex> guard(decoder_lock_);
    return decoder->Decode(request);
}

VideoResult DecoderSet::DrainPicture(const VideoRequest& request) {
    VideoDecoder* decoder = last_decoding_;
    if (decoder == nullptr) return decoders::kNoPicture;
    std::lock_guard<std::mutex> guard(decoder_lock_);
    return decoder->Drain(request);
}

// Leaves last_decoding_ alone, so a later drain still asks the same decoder.
void DecoderSet::ResetCurrent() {
    VideoDecoder* decoder = CurrentVideo();
    if (decoder == nullptr) return;
    std::lock_guard<std::mutex> guard(decoder_lock_);
    decoder->Reset();
}

// Takes no lock, because ResetVideo never touches the audio decoder.
AudioResult DecoderSet::DecodeSound(const AudioRequest& request) {
    if (audio_ == nullptr) return {};
    return audio_->Decode(request);
}

// Reads neither current_ nor last_decoding_, which belong to the feeding thread. Holding the lock
// across both resets keeps a decode from slipping in between them.
void DecoderSet::ResetVideo() {
    std::lock_guard<std::mutex> guard(decoder_lock_);
    if (h264_) h264_->Reset();
    if (mpeg4_) mpeg4_->Reset();
}

}  // namespace wz
