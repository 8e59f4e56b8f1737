// One playback instance: parser, decoders and render object of one client handle, with the
// input operation, the decoding step and the playback controls that drive them. The state
// of each open is a PlaybackSession (engine/playback_session.h), its clocks a PlaybackClock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "engine/control_outcome.h"
#include "engine/decoder_set.h"
#include "engine/playback_session.h"
#include "engine/queue/frame_queue.h"
#include "engine/render/renderer.h"
#include "parsing/picture_limits.h"
#include "platform/lock.h"
#include "wzdecode/wzdec.h"
#include "wzdecode/wzsp.h"

namespace wz {

// Sizes shared by the instance's picture handling: the snapshot block holds the largest
// picture, as the client's record of DEC_SNAPSHOT_MAX_BYTES does.
inline constexpr size_t kSnapshotHeaderBytes = 8;
inline constexpr size_t kSnapshotBlockBytes =
    kSnapshotHeaderBytes +
    size_t{parsing::kMaxPictureWidth} * parsing::kMaxPictureHeight * 3 / 2;
static_assert(kSnapshotBlockBytes == DEC_SNAPSHOT_MAX_BYTES);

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
    // queues. Runs in the feeding thread; one feeding thread at a time (a second one waits
    // until the first has returned). Always 0.
    int Input(uint8_t* data, uint32_t length);
    // Behind dec_GetFrameInfo: the last record fetched from the parser, null when the last
    // fetch found none. Valid until the next Input on this instance.
    WZ_FRAME_INFO* CurrentFrameRecord() const;

    // Playback controls; any thread, also while another thread is inside Input (but never
    // beside Open or Close). Start and Stop always succeed.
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

    // Read-only views for the exported layer and tests (after Close: the last open's).
    uint32_t FrameRate() const { return session_->clock.FrameRate(); }
    uint32_t PlayRate() const { return session_->clock.PlayRate(); }
    uint64_t PlayTimeMs() const { return session_->clock.PlayTimeMs(); }
    uint64_t ElapsedSeconds() const { return session_->clock.ElapsedSeconds(); }
    uint64_t TimeBase() const { return session_->clock.TimeBase(); }
    uint32_t SeekTarget() const { return session_->clock.SeekTarget(); }
    uint32_t MeasuredBitRate() const { return session_->clock.MeasuredBitRate(); }
    bool KeyFrameSeen() const { return session_->key_frame_seen.load() != 0; }
    // Width and height of the picture queue's buffers.
    uint32_t Width() const;
    uint32_t Height() const;
    Renderer& Render() { return render_; }

  private:
    friend class PlaybackInstanceProbe;  // tests

    // Input operation steps (playback_instance.cpp, feeding thread only).
    void InputLocked(uint8_t* data, uint32_t length);  // under input_lock_
    bool KeyFrameSteps(const WZ_FRAME_INFO& frame);  // false: Input returns at once
    bool WaitForPictureQueueToDrain();               // false: the queue stopped running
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

    // Snapshots (snapshots.cpp).
    ControlOutcome Snapshot(bool newest, void* argument);
    void KeepLastPicture();  // under lock_
    // End of input (end_of_input.cpp): the decoder's delayed pictures are queued; waiting
    // until everything queued was delivered; the counts of what is not yet delivered.
    ControlOutcome EndOfInput();
    ControlOutcome EndOfInputLocked();  // under input_lock_
    // The pictures the video decoder that decoded last holds back go out like decoded ones
    // (hidden while decoding is hidden); their count. Feeding thread, or under input_lock_.
    int32_t DrainHeldPictures();
    // A damaged record broke the video: what the decoder holds back goes out, and the
    // decoders start afresh at the next key frame (feeding thread).
    void RestartVideoAfterDamage();
    ControlOutcome WaitDelivered(void* argument);
    ControlOutcome Undelivered(void* argument);

    // Set by Open, released by Close.
    bool open_ = false;
    void* parser_ = nullptr;
    std::unique_ptr<uint8_t[]> snapshot_block_;
    // Built and opened by Open, closed by Close; its own rules say which thread may do what.
    DecoderSet decoders_;

    // Held by the input operation for the whole of each call, and by the commands that do
    // the feeding thread's work in its stead (the end of input): everything the feeding
    // thread alone touches (the parser, the decoder choice, the session's feeding-thread
    // fields) is theirs one at a time. Taken before every other lock; never by a control
    // that a blocked input operation waits for (reset, stop, start), nor by the timer's
    // or the sound thread's side. input_thread_ is the thread holding it, so that a callback
    // running inside the input operation that asks for the end of input is refused rather
    // than left waiting for itself.
    platform::Lock input_lock_;
    std::atomic<std::thread::id> input_thread_{};

    // Guarded by lock_: the snapshot block's contents, a picture size change, resets,
    // snapshot fallbacks and every decode into a picture buffer (the copies of the current
    // picture and the writes of the decoding step exclude each other). Queue locks and
    // the decoder set's lock are taken inside it, never the reverse.
    mutable platform::Lock lock_;

    // The state of the current (or, after Close, the last) open: made anew by each Open,
    // never empty. Only Open, which nothing runs beside, replaces it.
    std::optional<PlaybackSession> session_;

    Renderer render_;
};

}  // namespace wz
