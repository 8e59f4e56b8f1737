// One playback instance: parser, decoders and render object of one client handle, with the
// input operation, the decoding step and the playback controls that drive them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "diagnostics/monitor_state.h"
#include "engine/decoder_set.h"
#include "engine/queue/callback.h"
#include "engine/queue/frame_queue.h"
#include "platform/lock.h"
#include "engine/render/videorender.h"
#include "wzdecode/wzsp.h"

namespace wz {

// What the client passes when opening an instance (the engine's view of DecOpenParam).
struct PlaybackOpenParams {
    uintptr_t user = 0;  // first argument of every callback
    DecCallback callback = nullptr;
    int32_t picture_buffer_count = 0;  // at least 2
    uint32_t play_mode = 0;            // 0/1 paced, 2 live, others paced without adjustment
    bool direct_delivery = false;
};

// Result of one control command, with the monitor state the exported layer reports for it
// and whether that report goes out before the command's work (snapshots, times, date).
struct ControlOutcome {
    int32_t result = -1;
    MonitorState state = MonitorState::BadArgument;
    bool report_before = false;
};

// The commands whose success is reported before their work: they read times or copy
// pictures, and report success whatever they find.
bool ControlReportsBeforeWork(int command);

// Sizes shared by the instance's picture handling.
inline constexpr uint32_t kMaxSnapshotWidth = 2560;
inline constexpr uint32_t kMaxSnapshotHeight = 1920;
inline constexpr size_t kSnapshotHeaderBytes = 8;
inline constexpr size_t kSnapshotBlockBytes =
    kSnapshotHeaderBytes + size_t{kMaxSnapshotWidth} * kMaxSnapshotHeight * 3 / 2;
inline constexpr uint32_t kSoundBufferBytes = 4096;

// Ticks per second of the frame timer for a stream: play rate x frame rate / 25, rounded
// up, in unsigned 32-bit arithmetic (a rate of 0 therefore gives a huge value).
constexpr uint32_t TimerRate(uint32_t play_rate, uint32_t frame_rate) {
    return (play_rate * frame_rate - 1u) / 25u + 1u;
}

class PlaybackInstance {
  public:
    PlaybackInstance();
    ~PlaybackInstance();  // closes the instance when still open
    PlaybackInstance(const PlaybackInstance&) = delete;
    PlaybackInstance& operator=(const PlaybackInstance&) = delete;

    // Returns 0, or -1 with nothing left allocated (also for a picture buffer count below 2:
    // one buffer is held back as the last delivered picture and leaves none to decode into).
    int Open(const PlaybackOpenParams& params, const DecoderOverrides& overrides = {});
    // Stops the timer and the sound thread, releases the queues, decoders and parser.
    void Close();
    bool IsOpen() const { return open_; }

    // Behind dec_write: parses the bytes and decodes every frame at once, waiting on full
    // queues. Runs in the feeding thread; one feeding thread at a time. Always 0.
    int Input(uint8_t* data, uint32_t length);
    // Behind dec_GetFrameInfo: the last record fetched from the parser, null when the last
    // fetch found none. Valid until the next Input on this instance.
    WZ_FRAME_INFO* CurrentFrameRecord() const;

    // Playback controls; any thread, also while another thread is inside Input (but never
    // beside Open or Close). Start and Stop always succeed: the exported layer reports them
    // to the monitor as MonitorState::Succeeded.
    int Start();
    // Stops the timer and the sound thread, empties idle queues and resets both video
    // decoders between two decodes of the feeding thread.
    int Stop();
    int Pause();
    int StepMode(uint32_t mode);
    int Step();  // 0 when a picture was delivered from this thread, -1 after ~200 ms
    int ChangeRate(uint32_t rate);
    void Reset(uint32_t mode);
    ControlOutcome Control(int command, void* argument);

    // Read-only views for the exported layer and tests.
    uint32_t FrameRate() const { return frame_rate_.load(std::memory_order_relaxed); }
    uint32_t PlayRate() const { return play_rate_.load(std::memory_order_relaxed); }
    uint64_t PlayTimeMs() const { return play_time_ms_.load(std::memory_order_relaxed); }
    uint64_t ElapsedSeconds() const { return elapsed_seconds_.load(std::memory_order_relaxed); }
    uint64_t TimeBase() const { return time_base_.load(std::memory_order_relaxed); }
    uint32_t SeekTarget() const { return seek_target_.load(std::memory_order_relaxed); }
    uint32_t MeasuredBitRate() const { return measured_bit_rate_.load(std::memory_order_relaxed); }
    bool KeyFrameSeen() const { return key_frame_seen_.load(std::memory_order_relaxed) != 0; }
    // Width and height of the picture queue's buffers.
    uint32_t Width() const;
    uint32_t Height() const;
    WzVideoRender& Render() { return render_; }

  private:
    friend class PlaybackInstanceProbe;  // tests

    // Input operation steps (input.cpp side, feeding thread only).
    bool KeyFrameSteps(const WZ_FRAME_INFO& frame);  // false: Input returns at once
    void ClockSteps();
    void SeekTargetStep();
    void BitRateStep(const WZ_FRAME_INFO& frame);
    bool WaitForPictureQueueToDrain();  // false: the queue stopped running
    void ApplyPendingParserReset();

    // Decoding step (feeding thread only).
    void DecodeStep(const WZ_FRAME_INFO& frame);
    void HiddenDecode(const WZ_FRAME_INFO& frame);
    void DecodeVideo(const WZ_FRAME_INFO& frame);
    void DecodeAudio(const WZ_FRAME_INFO& frame);
    static uint32_t DecodedBits(const WZ_FRAME_INFO& frame);
    // A decoded picture in buffer goes to the client at once (direct delivery, the first
    // picture) or into the picture queue.
    void HandOverPicture(uint8_t* buffer, bool direct);
    bool AdjustPeriod(uint8_t* picture);  // false: the picture was delivered at once
    bool WaitToDrain(FrameQueue& queue);
    uint8_t* AcquireFreeBuffer(FrameQueue& queue);
    // Decodes into buffer; on a picture, deinterlaces it and makes it the current picture.
    // A null frame drains: the next picture the decoder holds back.
    decoders::DecodeOutcome DecodePicture(const WZ_FRAME_INFO* frame, uint8_t* buffer);
    void SendPicture(uint8_t* picture, uint32_t width, uint32_t height);
    void SendNullPicture();

    // Controls' helpers.
    ControlOutcome RunControl(int command, void* argument);
    ControlOutcome Snapshot(bool newest, void* argument);
    // End of input (end_of_input.cpp): the decoder's delayed pictures are queued; waiting
    // until everything queued was delivered; the counts of what is not yet delivered.
    ControlOutcome EndOfInput();
    ControlOutcome WaitDelivered(void* argument);
    ControlOutcome Undelivered(void* argument);
    void KeepLastPicture();  // under lock_
    void ClearBitRateWindow();

    // Set by Open, constant until Close.
    bool open_ = false;
    uintptr_t user_ = 0;
    DecCallback callback_ = nullptr;
    int32_t picture_buffer_count_ = 0;
    uint32_t play_mode_ = 0;
    void* parser_ = nullptr;
    std::unique_ptr<uint8_t[]> snapshot_block_;
    // Built and opened by Open, closed by Close; its own rules say which thread may do what.
    DecoderSet decoders_;

    // Written by the feeding thread only, read by it alone.
    uint32_t encoding_ = 4;
    uint32_t h264_variant_ = 0;
    uint32_t interlace_mode_ = 0;
    uint64_t key_elapsed_seconds_ = 0;
    uint32_t frames_since_key_ = 0;
    uint32_t clock_source_ = 0;   // 1 video clock runs, 3 audio clock runs
    int32_t video_clock_ms_ = 0;  // pictures decoded since the video clock last started
    int32_t audio_clock_ms_ = 0;  // sound decoded since the audio clock last started
    bool frame_rate_changed_ = false;
    QueueEntry video_transfer_{};
    QueueEntry audio_transfer_{};
    uint8_t sound_scratch_[kSoundBufferBytes] = {};

    // Written by the feeding thread while holding lock_; read by it freely, by others
    // under lock_.
    uint32_t width_ = 352;
    uint32_t height_ = 288;

    // Guarded by lock_: the snapshot block's contents, a picture size change, resets,
    // snapshot fallbacks and every decode into a picture buffer (the copies of the current
    // picture and the writes of the decoding step exclude each other). Queue locks and
    // the decoder set's lock are taken inside it, never the reverse.
    mutable platform::Lock lock_;
    // The buffer holding the last decoded picture: the snapshot block or a picture queue
    // buffer. Set under lock_: by the feeding thread after each decode, by size changes and
    // resets. Its bytes are read under lock_; picture buffers are written only under lock_.
    std::atomic<uint8_t*> current_picture_{nullptr};

    // Polled words shared between the feeding thread, the controls and the exported layer.
    std::atomic<uint32_t> frame_rate_{25};
    std::atomic<uint32_t> play_rate_{25};
    std::atomic<uint64_t> elapsed_seconds_{0};
    std::atomic<uint64_t> play_time_ms_{0};
    std::atomic<uint64_t> time_base_{0};
    std::atomic<uint32_t> seek_target_{0};
    std::atomic<uint32_t> direct_delivery_{0};
    std::atomic<uint32_t> display_enabled_{1};
    std::atomic<uint32_t> input_running_{1};
    std::atomic<uint32_t> step_pending_{0};
    std::atomic<uint32_t> first_picture_pending_{1};
    std::atomic<uint32_t> key_frame_seen_{0};
    std::atomic<uint32_t> key_frame_ever_seen_{0};
    std::atomic<uint32_t> notify_{1};
    std::atomic<uint32_t> video_enabled_{1};
    std::atomic<uint32_t> audio_enabled_{0};
    std::atomic<uint32_t> bit_rate_frames_{0};
    std::atomic<uint32_t> bit_rate_bytes_{0};
    std::atomic<uint32_t> measured_bit_rate_{0};
    std::atomic<uint32_t> bit_rate_hint_{0};
    std::atomic<WZ_FRAME_INFO*> current_frame_{nullptr};
    // Parser reset asked for by a control (lowest level wins), carried out by the feeding
    // thread between two records or at its next input: the parser is not shared.
    static constexpr int kNoParserReset = -1;
    std::atomic<int> pending_parser_reset_{kNoParserReset};

    WzVideoRender render_;
};

}  // namespace wz
