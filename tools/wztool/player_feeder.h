// The player's feeding thread: writes the stream into the playback instance (dec_write holds
// it to the play rate), seeks on request through the key-frame index, and says which
// picture of the timeline each delivered picture is.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "stream_index.h"
#include "stream_reader.h"

namespace wz::tool {

// Where the pictures the instance delivers lie on the timeline: the n-th delivery after a
// seek to key frame `slot` is picture n after it in display order. A file has its whole
// index from the start; a stream (standard input) gets an index built as it is read, so
// its times are known up to what has arrived, and it cannot seek.
class PlayTimeline {
  public:
    explicit PlayTimeline(const StreamIndex* file_index);
    ~PlayTimeline();
    PlayTimeline(const PlayTimeline&) = delete;
    PlayTimeline& operator=(const PlayTimeline&) = delete;

    bool seekable() const { return file_index_ != nullptr; }
    // Stream input: the chunk just written to the instance.
    void Input(uint8_t* data, uint64_t length);
    int64_t PictureTime(uint32_t slot, uint32_t n, int64_t* date_us) const;
    // The duration so far (a file's whole duration).
    int64_t Duration() const;
    const StreamIndex* index() const { return file_index_; }

  private:
    const StreamIndex* file_index_;
    void* live_ = nullptr;  // stream input: the index built as the stream arrives
    mutable std::mutex lock_;
};

// Counts the deliveries since the last seek; shared by the feeder and the picture callback.
struct DeliveryCounter {
    std::atomic<uint32_t> slot{0};
    std::atomic<uint32_t> delivered{0};
    // While a seek catches up, pictures before this one are decoded but not shown, and the
    // sound is dropped.
    std::atomic<uint32_t> first_shown{0};
    std::atomic<bool> catching_up{false};
};

class PlayerFeeder {
  public:
    PlayerFeeder(InputFile& file, PlayTimeline& timeline, DeliveryCounter& counter, void* port);
    ~PlayerFeeder() { Stop(); }
    PlayerFeeder(const PlayerFeeder&) = delete;
    PlayerFeeder& operator=(const PlayerFeeder&) = delete;

    void Start();
    // Ends the thread; a dec_write waiting for room is released.
    void Stop();
    // From another thread: show the picture on screen at time_us (clamped to the stream;
    // when fewer pictures come than the index counts, the latest one that does), then go on
    // from there, paused or playing as before. Files only. Returns seeks_done() as it was
    // when this request was made: the request has been carried out once seeks_done() is
    // greater (requests made before it was taken up count as one).
    uint64_t SeekTo(int64_t time_us);
    // From another thread, after dec_reset(DEC_RESET_ALL): feed again from the start.
    void Restart();
    // All input written and the decoders drained.
    bool at_end() const { return at_end_.load(); }
    // Seeks carried out to the end (a picture shown, or none to show) with no newer request
    // waiting.
    uint64_t seeks_done() const { return seeks_done_.load(); }

  private:
    enum class SeekOutcome { kShown, kShort, kSuperseded };
    void Run();
    bool Seek(int64_t time_us);  // false when a newer request came first
    // Feeds from key frame slot on until picture n after it came (shown; those before it
    // are decoded only), or to the stream's end when through_end; delivered: how many came.
    // kShort when fewer than n + 1 came.
    SeekOutcome SeekToPicture(uint32_t slot, uint32_t n, bool through_end, uint32_t* delivered);
    void WriteChunk(uint64_t at, uint64_t length);

    InputFile& file_;
    PlayTimeline& timeline_;
    DeliveryCounter& counter_;
    void* port_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, restart_{false}, at_end_{false}, finished_{false};
    static constexpr int64_t kNoSeek = INT64_MIN;
    std::atomic<int64_t> seek_to_{kNoSeek};
    std::atomic<uint64_t> seeks_done_{0};
    // Makes a request and the count read with it one step, as a seek's end and its check for
    // a newer request: a request is never counted as done by the seek before it.
    std::mutex seek_lock_;
    uint64_t at_ = 0;        // next byte to write (feeding thread only)
    uint64_t live_fed_ = 0;  // bytes of a file given to a live index
};

}  // namespace wz::tool
