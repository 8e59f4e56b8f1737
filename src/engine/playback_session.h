// The state of one open of a playback instance, built whole by each Open: what the client
// asked for, what the input has shown so far, the current picture and its size, the
// switches the controls set and the clocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "decoders/audio_decoder.h"
#include "engine/playback_clock.h"
#include "engine/queue/callback.h"
#include "engine/queue/queue_entry.h"
#include "wzdecode/wzdec.h"
#include "wzdecode/wzsp.h"

namespace wz {

// What the client passes when opening an instance (the engine's view of DecOpenParam).
struct PlaybackOpenParams {
    uintptr_t user = 0;  // first argument of every callback
    DecCallback callback = nullptr;
    int32_t picture_buffer_count = 0;     // at least 2
    uint32_t play_mode = DEC_PLAY_PACED;  // DEC_PLAY_*; other values: paced, never adjusted
    bool direct_delivery = false;
};

// The sound block one audio frame decodes into.
inline constexpr uint32_t kSoundBufferBytes = decoders::kAudioOutputCapacity;
// The picture size assumed until the first key frame tells the stream's own.
inline constexpr uint32_t kInitialPictureWidth = 352;
inline constexpr uint32_t kInitialPictureHeight = 288;

// Built in place (its atomics cannot be assigned), never copied; the instance it belongs to
// says which lock guards what. Fields are grouped by who may touch them.
struct PlaybackSession {
    PlaybackSession() = default;
    // The current picture starts as the snapshot block, also the video transfer's buffer.
    PlaybackSession(const PlaybackOpenParams& params, uint8_t* snapshot_block);
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // Constant from Open to the next Open.
    PlaybackOpenParams params;

    // Written by the feeding thread only, read by it alone.
    uint32_t video_encoding = WZ_VIDEO_H264;  // of the last video record
    uint32_t h264_variant = 0;
    uint32_t interlace_mode = 0;
    QueueEntry video_transfer{};
    QueueEntry audio_transfer{};
    uint8_t sound_scratch[kSoundBufferBytes] = {};

    // Written by the feeding thread while holding the instance's lock; read by it freely, by
    // others under that lock.
    uint32_t width = kInitialPictureWidth;
    uint32_t height = kInitialPictureHeight;
    // The buffer holding the last decoded picture: the snapshot block or a picture queue
    // buffer. Set under the instance's lock: by the feeding thread after each decode, by
    // size changes and resets. Its bytes are read under that lock; picture buffers are
    // written only under it.
    std::atomic<uint8_t*> current_picture{nullptr};

    // Polled words shared between the feeding thread, the controls and the exported layer.
    std::atomic<uint32_t> direct_delivery{0};
    std::atomic<uint32_t> display_enabled{1};
    std::atomic<uint32_t> input_running{1};
    std::atomic<uint32_t> step_pending{0};
    std::atomic<uint32_t> first_picture_pending{1};
    std::atomic<uint32_t> key_frame_seen{0};
    std::atomic<uint32_t> key_frame_ever_seen{0};
    std::atomic<uint32_t> notify{1};
    std::atomic<uint32_t> video_enabled{1};
    std::atomic<uint32_t> audio_enabled{0};
    std::atomic<WZ_FRAME_INFO*> current_frame{nullptr};
    // Parser reset asked for by a control (lowest level wins), carried out by the feeding
    // thread between two records or at its next input: the parser is not shared.
    static constexpr int kNoParserReset = -1;
    std::atomic<int> pending_parser_reset{kNoParserReset};

    // Times, rates and the bit-rate window; its fields are grouped by who touches them.
    PlaybackClock clock;
};

}  // namespace wz
