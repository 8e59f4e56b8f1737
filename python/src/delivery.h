// A playback instance in direct delivery, fed by the caller and recording what it delivers:
// every picture, null-picture notice and sound block, each with the identity of the record
// the instance was working on, so that the caller can place it in the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wzdecode/wzdec.h>

#include "picture.h"

namespace wzpy {

// What identifies a record across two parsers fed the same chunks: its kind and lengths,
// where its payload lay, and its first bytes (for a payload the parser had to assemble).
struct RecordIdentity {
    static constexpr size_t kHeadBytes = 32;
    uint32_t type = 0, subtype = 0, payload_length = 0, frame_length = 0;
    const uint8_t* payload = nullptr;
    uint8_t head[kHeadBytes] = {};
    bool known = false;  // the instance named a current record

    bool Matches(const WZ_FRAME_INFO& r) const;
};

struct Delivery {
    enum class Kind : uint8_t { Picture, NoPicture, Sound };
    Kind kind = Kind::NoPicture;
    RecordIdentity record;
    std::unique_ptr<PictureData> picture;  // Kind::Picture
    std::vector<uint8_t> pcm;              // Kind::Sound
    uint32_t bits_per_sample = 0, sample_rate = 0;
};

class DeliverySession {
  public:
    struct Options {
        bool video = true;
        bool audio = false;
    };
    // Opens the instance; throws std::runtime_error when the library refuses.
    explicit DeliverySession(const Options& options);
    ~DeliverySession();
    DeliverySession(const DeliverySession&) = delete;
    DeliverySession& operator=(const DeliverySession&) = delete;

    // Feeds one chunk (written to in place, as the parser does) and returns what it
    // delivered, in order. Call without the GIL.
    std::vector<Delivery> Write(uint8_t* data, uint32_t length);
    // End of input: what the instance still held back, delivered.
    std::vector<Delivery> Finish();

  private:
    static void WZDEC_CALLBACK OnOutput(uintptr_t user, uint8_t* data, uint32_t bytes,
                                        uint32_t type, uint32_t a, uint32_t b, uint32_t zero);
    void Record(Delivery d);

    void* port_ = nullptr;
    std::vector<Delivery> pending_;  // written only inside Write / Finish, by their thread
};

}  // namespace wzpy
