// Feeding, seeking and placing the player's pictures on the timeline.
#include "player_feeder.h"

#include <algorithm>
#include <chrono>

#include <wzdecode/wzdec.h>

#include "picture_at.h"
#include "playback_session.h"

namespace wz::tool {
namespace {
constexpr uint64_t kFeedChunk = 64 * 1024;
constexpr auto kIdlePoll = std::chrono::milliseconds(10);
constexpr uint32_t kTimerDelivery = 1, kDirectDelivery = 0;  // DEC_CTRL_SET_TIMER_DELIVERY
// A short seek's further tries: the group's last picture, then groups before it.
constexpr int kMaxSeekFallbacks = 4;
constexpr uint32_t kWholeGroup = UINT32_MAX - 1;  // a picture number past any group's end
}  // namespace

PlayTimeline::PlayTimeline(const StreamIndex* file_index) : file_index_(file_index) {
    if (!file_index_) live_ = WZIX_Create();
}

PlayTimeline::~PlayTimeline() {
    if (live_) WZIX_Free(live_);
}

void PlayTimeline::Input(uint8_t* data, uint64_t length) {
    if (!live_ || length == 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    WZIX_Input(live_, data, static_cast<uint32_t>(length));
}

int64_t PlayTimeline::PictureTime(uint32_t slot, uint32_t n, int64_t* date_us) const {
    if (file_index_) return file_index_->PictureTime(slot, n, date_us);
    std::lock_guard<std::mutex> guard(lock_);
    int64_t time = 0;
    if (WZIX_PictureTime(live_, slot, n, &time, date_us) != 0 && date_us) *date_us = 0;
    return time;
}

int64_t PlayTimeline::Duration() const {
    if (file_index_) return file_index_->Duration();
    std::lock_guard<std::mutex> guard(lock_);
    int64_t d = 0;
    WZIX_Duration(live_, &d);
    return d;
}

PlayerFeeder::PlayerFeeder(InputFile& file, PlayTimeline& timeline, DeliveryCounter& counter,
                           void* port)
    : file_(file), timeline_(timeline), counter_(counter), port_(port) {}

void PlayerFeeder::Start() {
    stop_.store(false);
    finished_.store(false);
    thread_ = std::thread([this] { Run(); });
}

void PlayerFeeder::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    // Releases a dec_write waiting for room; again until the thread is out, as a seek under
    // way may have accepted input once more in between.
    while (!finished_.load()) {
        dec_reset(port_, DEC_RESET_HALT);
        std::this_thread::sleep_for(kIdlePoll);
    }
    thread_.join();
}

uint64_t PlayerFeeder::SeekTo(int64_t time_us) {
    if (!timeline_.seekable()) return seeks_done_.load();
    // Not at the end until the seek and the feeding after it have drained the decoder again.
    at_end_.store(false);
    uint64_t done = 0;
    {
        std::lock_guard<std::mutex> guard(seek_lock_);
        seek_to_.store(time_us);
        done = seeks_done_.load();
    }
    // The write under way (perhaps waiting for room) returns at once; the feeder then
    // carries out the seek.
    dec_reset(port_, DEC_RESET_HALT);
    return done;
}

void PlayerFeeder::Restart() {
    at_end_.store(false);
    restart_.store(true);
}

void PlayerFeeder::WriteChunk(uint64_t at, uint64_t length) {
    uint8_t* const data = file_.data() + at;
    dec_write(port_, data, static_cast<uint32_t>(length));
}

PlayerFeeder::SeekOutcome PlayerFeeder::SeekToPicture(uint32_t slot, uint32_t n, bool through_end,
                                                       uint32_t* delivered) {
    const StreamIndex& index = *timeline_.index();
    dec_reset(port_, DEC_RESET_ALL);  // queues and parser emptied, input accepted again
    counter_.catching_up.store(true);
    counter_.first_shown.store(n);
    counter_.slot.store(slot);
    counter_.delivered.store(0);
    uint32_t mode = kDirectDelivery;
    dec_ctrl(port_, DEC_CTRL_SET_TIMER_DELIVERY, &mode);
    // One frame per write until the wanted picture came.
    const WZIX_KEY_FRAME k = index.Get(slot);
    FrameWriter writer(file_, k.offset, port_, [&](uint8_t* data, uint64_t length) {
        dec_write(port_, data, static_cast<uint32_t>(length));
    });
    bool superseded = false;
    VisitRecords(
        file_,
        [&](const RecordVisit& v) {
            if (seek_to_.load() != kNoSeek || stop_.load()) {
                superseded = true;
                return false;
            }
            writer.Visit(v);
            return through_end || counter_.delivered.load() <= n;
        },
        nullptr, nullptr, k.offset);
    if (!superseded && (through_end || counter_.delivered.load() <= n)) {
        writer.Finish();
        EndOfInput(port_);
    } else {
        uint32_t display = 1;  // on again, should the writing have stopped at a leading B
        dec_ctrl(port_, DEC_CTRL_SET_DISPLAY, &display);
    }
    const uint64_t cut = writer.cut();
    mode = kTimerDelivery;
    dec_ctrl(port_, DEC_CTRL_SET_TIMER_DELIVERY, &mode);
    counter_.catching_up.store(false);
    at_ = cut;
    *delivered = counter_.delivered.load();
    if (superseded) return SeekOutcome::kSuperseded;
    return *delivered > n ? SeekOutcome::kShown : SeekOutcome::kShort;
}

bool PlayerFeeder::Seek(int64_t time_us) {
    const StreamIndex& index = *timeline_.index();
    const int64_t last = index.Duration() - 1;
    uint32_t slot = 0, n = 0;
    LocatePictureAt(index, std::clamp<int64_t>(time_us, index.Get(0).time_us, last), &slot, &n);
    uint32_t delivered = 0;
    SeekOutcome outcome = SeekToPicture(slot, n, false, &delivered);
    // Fewer pictures came from the key frame to the end than the index counts (the end of a
    // damaged stream, a group that gives no picture): the last one that came is shown
    // instead, or when none came the last of a group before. Nothing decodable follows it,
    // so the stream is written to its end, its sound dropped as while catching up, and the
    // player stands at the end as after a seek to the last picture. Each try decodes from
    // one key frame to the end.
    for (int tries = 0; outcome == SeekOutcome::kShort && tries < kMaxSeekFallbacks; ++tries) {
        if (delivered > 0) {
            outcome = SeekToPicture(slot, delivered - 1, true, &delivered);
        } else if (slot > 0) {
            outcome = SeekToPicture(--slot, kWholeGroup, true, &delivered);
        } else {
            break;
        }
    }
    // Done unless a newer request waits, which the caller then waits for instead.
    std::lock_guard<std::mutex> guard(seek_lock_);
    if (seek_to_.load() == kNoSeek) seeks_done_.fetch_add(1);
    return outcome != SeekOutcome::kSuperseded;
}

void PlayerFeeder::Run() {
    std::vector<uint8_t> chunk(file_.seekable() ? 0 : kFeedChunk);
    bool drained = false;
    while (!stop_.load()) {
        const int64_t seek = seek_to_.exchange(kNoSeek);
        if (seek != kNoSeek) {
            Seek(seek);
            drained = false;
            at_end_.store(false);
            continue;
        }
        if (restart_.exchange(false)) {
            at_ = 0;
            drained = false;
            counter_.slot.store(0);
            counter_.delivered.store(0);
        }
        if (file_.seekable()) {
            if (at_ < file_.size()) {
                const uint64_t n = std::min<uint64_t>(kFeedChunk, file_.size() - at_);
                at_end_.store(false);  // before the write, which may wait (paused) for room
                WriteChunk(at_, n);
                // A file without an index (no video key frame) gets its live one, built
                // once: a restart feeds it no bytes twice.
                if (!timeline_.seekable() && at_ + n > live_fed_) {
                    timeline_.Input(file_.data() + at_, n);
                    live_fed_ = at_ + n;
                }
                at_ += n;
                continue;
            }
        } else if (!drained) {
            const size_t got = file_.Read(chunk.data(), chunk.size());
            if (got > 0) {
                dec_write(port_, chunk.data(), static_cast<uint32_t>(got));
                timeline_.Input(chunk.data(), got);
                continue;
            }
        }
        if (!drained) {
            EndOfInput(port_);
            drained = true;
            at_end_.store(true);
        }
        std::this_thread::sleep_for(kIdlePoll);
    }
    finished_.store(true);
}

}  // namespace wz::tool
