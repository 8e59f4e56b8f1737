// The player's event loop.
#include "player_loop.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include <wzdecode/wzdec.h>

#include "player_keys.h"
#include "png_writer.h"
#include "time_argument.h"

namespace wz::tool {

namespace {
// Runs playback as short rounds: take input, draw what was delivered, settle a waiting seek,
// refresh the overlay, open the sound, press a scripted key, test for the end. Window keys and
// scripted keys both end in Act, so they behave alike. A seek spans rounds: SeekTo notes the
// request and the feeder's count, and either the next picture drawn or a higher count ends it.
// DrawDelivered records which picture is on screen, and relative seeks, the overlay and
// PrintTotals work from that record.
constexpr uint64_t kKeyIntervalMs = 200;
constexpr uint64_t kPlayedOutMs = 1000;  // no picture for this long at the end: played out
constexpr uint64_t kOverlayRedrawMs = 200;
constexpr uint32_t kIdleMs = 5;  // between two rounds of the loop
constexpr int64_t kMicrosPerMs = 1000;
}  // namespace

PlayerLoop::PlayerLoop(PlayerParts parts, PlayerSettings settings)
    : parts_(std::move(parts)), settings_(std::move(settings)) {
    shown_.seekable = parts_.timeline.seekable();
}

// A request made while another is pending replaces its time and count, so the messages speak of
// the latest one.
void PlayerLoop::SeekTo(int64_t time_us) {
    if (!parts_.timeline.seekable()) {
        std::fprintf(stderr, "wztool play: %s cannot seek\n", parts_.input_name.c_str());
        return;
    }
    parts_.delivery.Clear();
    seek_pending_ = true;
    seek_asked_ms_ = ReadSteadyClockMs();
    seek_asked_us_ = time_us;
    // The count belongs to the moment of the request: if it comes back as 3, the seek is over once
    // the feeder reports 4 or more.
    seeks_done_before_ = parts_.feeder.SeekTo(time_us);
}

void PlayerLoop::Seek(const SeekRequest& request) {
    const StreamIndex* index = parts_.timeline.index();
    const int64_t first = index ? index->Get(0).time_us : 0;
    switch (request.kind) {
        case SeekRequest::Kind::kBy:
            // Measured from the picture on screen, not from a pending target: two +10 s steps
            // handled before a new picture is drawn aim at the same time.
            SeekTo(shown_.time_us + request.by_us);
            break;
        case SeekRequest::Kind::kStart:
            SeekTo(first);
            break;
        case SeekRequest::Kind::kEnd:
            // The duration itself lies just past the stream, so this asks for its last
            // microsecond.
            SeekTo(parts_.timeline.Duration() - 1);
            break;
        case SeekRequest::Kind::kPreviousPicture:
            // Within a key frame's group, step back one picture. At the key frame itself, one
            // microsecond before its time falls into the group before. At picture 0 of slot 0
            // there is nothing earlier and no seek is made.
            if (shown_n_ > 0)
                SeekTo(parts_.timeline.PictureTime(shown_slot_, shown_n_ - 1, nullptr));
            else if (shown_slot_ > 0 && index)
                SeekTo(index->Get(shown_slot_).time_us - 1);
            break;
    }
}

void PlayerLoop::TakeSnapshot() {
    // Allocated at the first snapshot and reused by later ones.
    if (snapshot_record_.empty()) snapshot_record_.resize(DEC_SNAPSHOT_MAX_BYTES);
    if (dec_ctrl(parts_.port, DEC_CTRL_SNAPSHOT_SHOWN, snapshot_record_.data()) != 1) {
        std::fprintf(stderr, "wztool play: no picture to snapshot yet\n");
        return;
    }
    // The record starts with width and height, four bytes each; the I420 planes follow at byte 8.
    uint32_t width = 0, height = 0;
    std::memcpy(&width, snapshot_record_.data(), 4);
    std::memcpy(&height, snapshot_record_.data() + 4, 4);
    const std::string out = (std::filesystem::path(settings_.snapshot_dir) /
                             ("wztool-snapshot-" + std::to_string(++snapshots_) + ".png"))
                                .string();
    std::string why;
    // The size is checked before WritePng reads the planes. I420 takes one and a half bytes a
    // pixel: 704x576 needs 608256 bytes, plus 8 for the header.
    if (uint64_t{width} * height * 3 / 2 + 8 <= snapshot_record_.size() &&
        WritePng(out, snapshot_record_.data() + 8, width, height, &why))
        std::printf("snapshot: %s (%ux%u)\n", out.c_str(), width, height);
    else
        std::fprintf(stderr, "wztool play: snapshot failed: %s\n", why.c_str());
}

void PlayerLoop::Act(PlayerKey key) {
    switch (parts_.controls.OnKey(key)) {
        case PlayerAction::kQuit:
            quit_ = true;
            break;
        case PlayerAction::kRestart:
            parts_.feeder.Restart();
            break;
        case PlayerAction::kSeek:
            Seek(parts_.controls.seek());
            break;
        case PlayerAction::kToggleInfo:
            parts_.overlay.ToggleInfo();
            break;
        case PlayerAction::kSnapshot:
            TakeSnapshot();
            break;
        case PlayerAction::kNone:
            break;
    }
}

void PlayerLoop::HandleEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) quit_ = true;
        if (event.type == SDL_KEYDOWN) Act(TranslateKey(event.key.keysym.sym));
        // Resizing or uncovering can lose what was drawn, so a window event brings a redraw in
        // this same round.
        if (event.type == SDL_WINDOWEVENT) dirty_ = true;
        if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
            // A click off the time bar gives no share and is ignored. On the bar, a share of 0.25
            // in a 60 s stream seeks to 15 s.
            if (const auto share = parts_.window.BarFractionAt(event.button.x, event.button.y))
                SeekTo(
                    static_cast<int64_t>(*share * static_cast<double>(parts_.timeline.Duration())));
        }
    }
}

// The pictures delivered since the last round, each drawn once.
void PlayerLoop::DrawDelivered() {
    for (const Picture& p : parts_.delivery.TakePictures()) {
        bool rendered = false;
        // A picture the texture could not take changes nothing: the record of what is on screen
        // stays, and a pending seek goes on waiting.
        if (!parts_.window.Show(p, &rendered)) continue;
        shown_slot_ = p.slot;
        shown_n_ = p.n;
        shown_.time_us = parts_.timeline.PictureTime(p.slot, p.n, &shown_.date_us);
        shown_.have_picture = true;
        // Run holds the scripted keys back until this count leaves zero.
        if (rendered) parts_.delivery.rendered.fetch_add(1);
        dirty_ = true;
        if (seek_pending_) {
            seek_pending_ = false;
            std::printf("seek: picture %u after key frame %u, at %s, shown %" PRIu64
                        " ms after the key press\n",
                        p.n, p.slot,
                        FormatTimeMs(static_cast<uint64_t>(shown_.time_us / kMicrosPerMs)).c_str(),
                        ReadSteadyClockMs() - seek_asked_ms_);
        }
    }
}

// Paused or not: paused at the last picture (after a seek past the end, or by a key on the
// way there) the stream has played out as well. Paused anywhere before, the feeding thread
// waits for room or pictures wait to be delivered.
bool PlayerLoop::PlayedOut(uint64_t now) {
    // Cheap tests come first, the instance is asked last. Unpressed scripted keys and a pending
    // seek keep the player open. With the last picture at 5000 ms, the silence is long enough from
    // 6001 ms on.
    if (!settings_.autoexit || !parts_.feeder.at_end() || seek_pending_ ||
        next_key_ < settings_.script.size() ||
        now - parts_.delivery.last_picture_ms.load() <= kPlayedOutMs)
        return false;
    uint32_t undelivered[2] = {0, 0};  // pictures, sound blocks
    dec_ctrl(parts_.port, DEC_CTRL_GET_UNDELIVERED, undelivered);
    return undelivered[0] == 0 && undelivered[1] == 0 && !parts_.sound.HasSoundLeft();
}

void PlayerLoop::Run() {
    while (!quit_) {
        HandleEvents();
        // One time for the round, taken before its pictures are drawn; so is the count of
        // seeks done, so that a seek done by now has had its picture drawn below.
        const uint64_t now = ReadSteadyClockMs();
        const uint64_t seeks_done = parts_.feeder.seeks_done();
        DrawDelivered();
        // Tested after drawing: a seek that brought a picture has already cleared the flag, so
        // what remains pending here ended without one.
        if (seek_pending_ && seeks_done > seeks_done_before_) {
            // The seek is over without a picture (none decodable at or before the time):
            // what is on screen stays, and the keys go on.
            seek_pending_ = false;
            // A step back from near the start can ask for a negative time; it is printed as zero,
            // since the cast to unsigned would make it huge.
            std::fprintf(stderr, "wztool play: no picture to show at %s\n",
                         FormatTimeMs(static_cast<uint64_t>(std::max<int64_t>(seek_asked_us_, 0) /
                                                            kMicrosPerMs))
                             .c_str());
        }
        // A new picture or window event redraws at once; otherwise the overlay is refreshed every
        // 200 ms, which keeps a growing duration and a changed rate or pause current.
        if (dirty_ || now >= overlay_ms_) {
            shown_.duration_us = parts_.timeline.Duration();
            shown_.rate = parts_.controls.rate();
            shown_.paused = parts_.controls.paused();
            parts_.window.Present(parts_.overlay, shown_);
            dirty_ = false;
            overlay_ms_ = now + kOverlayRedrawMs;
        }
        std::string note;
        // Tried each round, as the sound format is known only once sound arrives. After a failure
        // the setting is cleared, so the note is printed once and playback continues silently.
        if (settings_.sound && !parts_.sound.OpenForDelivery(&note)) {
            std::fprintf(stderr, "wztool play: %s\n", note.c_str());
            settings_.sound = false;
        }
        // A key that seeks holds back the next one until the seek ends. Otherwise keys are at
        // least 200 ms apart: one pressed at 1000 ms lets the next go from 1200 ms.
        if (next_key_ < settings_.script.size() && parts_.delivery.rendered.load() > 0 &&
            !seek_pending_ && now >= next_key_ms_) {
            Act(settings_.script[next_key_++]);
            next_key_ms_ = now + kKeyIntervalMs;
        }
        if (PlayedOut(now)) quit_ = true;
        SDL_Delay(kIdleMs);
    }
}

void PlayerLoop::PrintTotals() const {
    const Delivery& d = parts_.delivery;
    std::printf("pictures delivered %" PRIu64 ", rendered %" PRIu64 ", dropped %" PRIu64
                "; sound bytes delivered %" PRIu64 ", played %" PRIu64 "\n",
                d.delivered.load(), d.rendered.load(), d.dropped.load(), d.sound_delivered.load(),
                d.sound_played.load());
    if (shown_.have_picture)
        std::printf("last shown: picture %u after key frame %u, at %s, date %s\n", shown_n_,
                    shown_slot_,
                    FormatTimeMs(static_cast<uint64_t>(shown_.time_us / kMicrosPerMs)).c_str(),
                    FormatDateMs(shown_.date_us / kMicrosPerMs).c_str());
}

}  // namespace wz::tool
