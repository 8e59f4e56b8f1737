// The direct-delivery instance and its recording callback.
#include "delivery.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace wzpy {

namespace {
// Drives one playback instance and gathers its output. Write and Finish empty pending_, call the
// library, and return what OnOutput added through Record in the meantime. The instance carries the
// session's address as its user value, which is why a session cannot be copied.
constexpr int32_t kPictureBuffers = 2;  // direct delivery hands each picture over at once
}

bool RecordIdentity::Matches(const WZ_FRAME_INFO& r) const {
    if (!known || r.frame_type != type || r.frame_subtype != subtype ||
        r.payload_length != payload_length || r.frame_length != frame_length)
        return false;
    // The same address settles it without comparing bytes. Otherwise up to 32 leading bytes are
    // compared: all of a 10-byte payload, the first 32 of a 500-byte one.
    if (r.payload == payload) return true;
    return std::memcmp(r.payload, head, std::min<size_t>(kHeadBytes, payload_length)) == 0;
}

DeliverySession::DeliverySession(const Options& options) {
    DecOpenParam param{};
    param.user = reinterpret_cast<uintptr_t>(this);
    param.callback = &DeliverySession::OnOutput;
    param.picture_buffers = kPictureBuffers;
    param.play_mode = DEC_PLAY_PACED;
    param.direct_delivery = 1;
    if (dec_open(&param, &port_) != 0) {
        port_ = nullptr;
        throw std::runtime_error("the playback library cannot open an instance");
    }
    uint32_t video = options.video ? 1 : 0, audio = options.audio ? 1 : 0;
    dec_ctrl(port_, DEC_CTRL_SET_VIDEO, &video);
    dec_ctrl(port_, DEC_CTRL_SET_AUDIO, &audio);
    dec_start(port_);
}

DeliverySession::~DeliverySession() {
    if (port_) dec_close(port_);
}

std::vector<Delivery> DeliverySession::Write(uint8_t* data, uint32_t length) {
    // The previous call moved the vector out; clear brings it back to a known empty state.
    pending_.clear();
    // An empty chunk never reaches the library and yields an empty result.
    if (length > 0) dec_write(port_, data, length);
    return std::move(pending_);
}

std::vector<Delivery> DeliverySession::Finish() {
    pending_.clear();
    dec_ctrl(port_, DEC_CTRL_END_OF_INPUT, nullptr);
    return std::move(pending_);
}

void DeliverySession::Record(Delivery d) {
    WZ_FRAME_INFO* current = nullptr;
    // Without a current record the delivery is still kept, but its identity stays unknown and
    // Matches refuses it.
    if (dec_GetFrameInfo(port_, &current) == 0 && current) {
        RecordIdentity& id = d.record;
        id.known = true;
        id.type = current->frame_type;
        id.subtype = current->frame_subtype;
        id.payload_length = current->payload_length;
        id.frame_length = current->frame_length;
        // Kept for comparing addresses only; Matches reads the copied head, never through this
        // pointer.
        id.payload = current->payload;
        if (current->payload)
            std::memcpy(id.head, current->payload,
                        std::min<size_t>(RecordIdentity::kHeadBytes, current->payload_length));
    }
    pending_.push_back(std::move(d));
}

void WZDEC_CALLBACK DeliverySession::OnOutput(uintptr_t user, uint8_t* data, uint32_t bytes,
                                              uint32_t type, uint32_t a, uint32_t b,
                                              uint32_t /*zero*/) {
    auto* self = reinterpret_cast<DeliverySession*>(user);
    // Nothing may leave the library's callback: a block that cannot be kept (no memory)
    // is recorded as a picture the frame did not give.
    try {
        Delivery d;
        if (type == DEC_CALLBACK_PICTURE) {
            // With no data or a zero dimension, the kind stays NoPicture and the notice is still
            // recorded, whereas an empty sound block is dropped.
            if (data && a > 0 && b > 0) {
                d.picture = CopyPicture(data, a, b);
                if (d.picture) d.kind = Delivery::Kind::Picture;
            }
        } else if (type == DEC_CALLBACK_SOUND) {
            if (!data || bytes == 0) return;
            d.kind = Delivery::Kind::Sound;
            d.pcm.assign(data, data + bytes);
            d.bits_per_sample = a;
            d.sample_rate = b;
        } else {
            return;
        }
        self->Record(std::move(d));
    } catch (...) {
    }
}

}  // namespace wzpy
