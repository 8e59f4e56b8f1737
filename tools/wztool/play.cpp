// wztool play: a window (SDL2) showing a stream through the playback API, paced by the
// library's frame timer, with the sound fed from the library's sound callback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wzdecode/wzdec.h>

#include "commands.h"
#include "playback_session.h"
#include "player_controls.h"
#include "player_feeder.h"
#include "player_overlay.h"
#include "png_writer.h"
#include "stream_index.h"
#include "stream_reader.h"
#include "time_argument.h"


namespace wz::tool {

namespace {

const char* const kHelp =
    "usage: wztool play FILE [--autoexit] [--no-sound] [--snapshot-dir DIR] [--keys LIST]\n"
    "\n"
    "Plays FILE ('-': standard input, a live feed) in a window: the pictures come from a\n"
    "playback instance of the library, paced by its frame timer; the sound from its sound\n"
    "callback goes to the audio device. The window opens centred; its title names the file,\n"
    "the codec, the picture size and the frame rate.\n"
    "\n"
    "Keys: space pause/resume; left / right seek 10 s back / on, down / up 60 s, page down /\n"
    "page up 10 minutes, Home / End the first / last picture, a click on the time bar at the\n"
    "bottom seeks there; . one picture on (the library's step; it pauses), , one picture back\n"
    "(decoded from the key frame before it; it pauses); + / - play rate (the library's 25ths\n"
    "of normal speed: 1, 3, 6, 12, 25, 50, 100, 200), 0 normal speed; i the information line\n"
    "(date and time of the picture shown, its presentation time / the duration, rate, paused)\n"
    "on or off; s snapshot to PNG; r play again from the start; q or Esc quit. The single\n"
    "step that was on the right arrow is now on '.'. Seeking uses the key-frame index of FILE;\n"
    "standard input cannot seek (the keys then say so).\n"
    "\n"
    "  --autoexit        quit once the stream has played out\n"
    "  --no-sound        no audio device\n"
    "  --snapshot-dir D  where s writes wztool-snapshot-N.png (default: the current folder)\n"
    "  --keys LIST       keys pressed by themselves, one every 200 ms from the first picture\n"
    "                    on: space, left, right, down, up, pgdn, pgup, home, end, period (.),\n"
    "                    comma (,), +, -, 0, i, s, r, q, esc, separated by commas\n"
    "\n"
    "With no display it says so and exits with status 1; SDL_VIDEODRIVER=dummy and\n"
    "SDL_AUDIODRIVER=dummy play without a screen or a sound card. An empty or unrecognised\n"
    "FILE exits with status 1 before a window opens. Each seek prints the picture it shows and\n"
    "how long it took to appear; on quitting it prints the pictures delivered and rendered,\n"
    "the sound bytes delivered and played, and the last picture shown.\n";

constexpr const char* kName = "play";
// Between the timer thread and the window: room for a window that falls behind for a while
// (a busy machine) without dropping pictures.
constexpr size_t kMaxQueuedPictures = 64;
constexpr size_t kMaxQueuedSoundBytes = 1 << 20;  // between the sound thread and the device
constexpr uint64_t kKeyIntervalMs = 200;
constexpr uint64_t kPlayedOutMs = 1000;  // no picture for this long at the end: played out
constexpr uint64_t kOverlayRedrawMs = 200;
constexpr int kDefaultWidth = 352, kDefaultHeight = 288;
// Records read from a stream to find its first key frame for the title.
constexpr uint64_t kStreamProbeRecords = 400;

struct Picture {
    std::vector<uint8_t> i420;
    uint32_t width = 0, height = 0;
    uint32_t slot = 0, n = 0;  // its place on the timeline
};

// What the library's threads hand to the window and the audio device.
struct Delivery {
    std::mutex lock;               // guards pictures, sound, sound_bits, sound_rate
    std::deque<Picture> pictures;  // delivered, not yet rendered
    std::deque<uint8_t> sound;     // delivered PCM, not yet played
    uint32_t sound_bits = 0, sound_rate = 0;
    std::atomic<uint64_t> delivered{0}, rendered{0}, dropped{0}, sound_delivered{0},
        sound_played{0};
    std::atomic<uint64_t> last_picture_ms{0};
};

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SDLCALL PullSound(void* user, Uint8* stream, int length) {
    auto* d = static_cast<Delivery*>(user);
    std::lock_guard<std::mutex> guard(d->lock);
    const size_t wanted = static_cast<size_t>(std::max(length, 0));
    const size_t n = std::min(wanted, d->sound.size());
    std::copy(d->sound.begin(), d->sound.begin() + static_cast<std::ptrdiff_t>(n), stream);
    d->sound.erase(d->sound.begin(), d->sound.begin() + static_cast<std::ptrdiff_t>(n));
    std::memset(stream + n, d->sound_bits == 8 ? 0x80 : 0, wanted - n);  // silence
    d->sound_played.fetch_add(n);
}

PlayerKey KeyOf(SDL_Keycode key) {
    switch (key) {
        case SDLK_SPACE:
            return PlayerKey::Space;
        case SDLK_LEFT:
            return PlayerKey::Left;
        case SDLK_RIGHT:
            return PlayerKey::Right;
        case SDLK_DOWN:
            return PlayerKey::Down;
        case SDLK_UP:
            return PlayerKey::Up;
        case SDLK_PAGEDOWN:
            return PlayerKey::PageDown;
        case SDLK_PAGEUP:
            return PlayerKey::PageUp;
        case SDLK_HOME:
            return PlayerKey::Home;
        case SDLK_END:
            return PlayerKey::End;
        case SDLK_PERIOD:
            return PlayerKey::Period;
        case SDLK_COMMA:
            return PlayerKey::Comma;
        case SDLK_PLUS:
        case SDLK_KP_PLUS:
        case SDLK_EQUALS:
            return PlayerKey::Plus;  // '+' is shift-'=' on many layouts
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            return PlayerKey::Minus;
        case SDLK_0:
        case SDLK_KP_0:
            return PlayerKey::Zero;
        case SDLK_i:
            return PlayerKey::I;
        case SDLK_s:
            return PlayerKey::S;
        case SDLK_r:
            return PlayerKey::R;
        case SDLK_q:
            return PlayerKey::Q;
        case SDLK_ESCAPE:
            return PlayerKey::Escape;
        default:
            return PlayerKey::Other;
    }
}

// SDL's objects, released in reverse order.
struct Sdl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t texture_width = 0, texture_height = 0;
    SDL_AudioDeviceID audio = 0;
    bool audio_subsystem = false;
    ~Sdl() {
        if (audio) SDL_CloseAudioDevice(audio);
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

// The first video key frame's figures, for the title and the window size.
struct StreamLook {
    bool recognised = false;
    bool have_key = false;
    uint32_t encoding = 0, width = 0, height = 0, frame_rate = 0;
};

StreamLook LookAt(InputFile& file) {
    StreamLook look;
    uint64_t records = 0;
    look.recognised = VisitRecords(file, [&](const RecordVisit& v) {
        const WZ_FRAME_INFO& r = v.record;
        if (r.payload_length != 0 && r.frame_type == WZ_FRAME_VIDEO &&
            r.frame_subtype == WZ_VIDEO_KEY) {
            look.have_key = true;
            look.encoding = r.encoding;
            look.width = r.width;
            look.height = r.height;
            look.frame_rate = r.frame_rate == 0 ? 25 : r.frame_rate;
            return false;
        }
        return ++records < kStreamProbeRecords;
    });
    return look;
}

std::string Title(const std::string& name, const StreamLook& look) {
    std::string title = std::filesystem::path(name).filename().string();
    if (name == "-") title = "standard input";
    if (look.have_key) {
        const char* codec = look.encoding == WZ_VIDEO_H264    ? "H.264"
                            : look.encoding == WZ_VIDEO_MPEG4 ? "MPEG-4"
                                                              : "unknown codec";
        title += std::string(" - ") + codec + " " + std::to_string(look.width) + "x" +
                 std::to_string(look.height) + " " + std::to_string(look.frame_rate) + " fps";
    }
    return title + " - wztool play";
}

struct Options {
    std::vector<std::string> files;
    bool autoexit = false, no_sound = false;
    std::optional<std::string> snapshot_dir, keys;
    void Declare(CommandLine& line) {
        line.Words(&files);
        line.Flag("--autoexit", &autoexit);
        line.Flag("--no-sound", &no_sound);
        line.Value("--snapshot-dir", &snapshot_dir);
        line.Value("--keys", &keys);
    }
};

int Run(const Options& o) {
    std::string error;
    if (o.files.size() != 1) return UsageError(kName, "expects exactly one FILE");
    std::vector<PlayerKey> script;
    if (const auto& keys = o.keys) {
        size_t from = 0;
        for (;;) {
            const size_t comma = keys->find(',', from);
            const std::string name =
                keys->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const PlayerKey key = PlayerKeyNamed(name);
            if (key == PlayerKey::Other)
                return UsageError(kName, "--keys: unknown key '" + name + "'");
            script.push_back(key);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    const std::string snapshot_dir = o.snapshot_dir.value_or(".");
    const bool autoexit = o.autoexit;
    const std::string& path = o.files[0];

    InputFile file;
    if (!file.Open(path, &error)) return Failure(kName, error);
    // The stream must be there before a window opens. A stream's first bytes are kept and
    // played from its start.
    if (!file.seekable()) file.StartRecording();
    const StreamLook look = LookAt(file);
    if (!file.seekable()) file.Rewind();
    if (!file.read_error().empty()) return Failure(kName, file.read_error());
    if (!look.recognised) return Failure(kName, "no recognisable stream format in " + file.name());
    StreamIndex index;
    // A file without video key frames (sound only) plays without seeking.
    const bool indexed = file.seekable() && index.Build(file, nullptr, &error);
    if (file.seekable() && !indexed) std::fprintf(stderr, "wztool play: %s: no seeking\n", error.c_str());
    PlayTimeline timeline(indexed ? &index : nullptr);

    SDL_SetMainReady();
    Sdl sdl;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return Failure(kName, std::string("no display (") + SDL_GetError() +
                                  "); SDL_VIDEODRIVER=dummy plays without one");
    // Without a display SDL falls back to a driver that draws nowhere: that counts as no
    // display unless SDL_VIDEODRIVER asked for it.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool drawless =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (drawless && !(asked && SDL_strcasecmp(asked, driver) == 0))
        return Failure(kName, "no display; SDL_VIDEODRIVER=dummy plays without one");
    const int first_width = look.width > 0 ? static_cast<int>(look.width) : kDefaultWidth;
    const int first_height = look.height > 0 ? static_cast<int>(look.height) : kDefaultHeight;
    sdl.window = SDL_CreateWindow(Title(path, look).c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, first_width, first_height,
                                  SDL_WINDOW_RESIZABLE);
    if (!sdl.window)
        return Failure(kName,
                       std::string("no display: cannot open a window (") + SDL_GetError() + ")");
    sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (!sdl.renderer)
        return Failure(kName, std::string("cannot draw in the window (") + SDL_GetError() + ")");
    PlayerOverlay overlay;
    std::string note;
    if (!overlay.Open(&note)) std::fprintf(stderr, "wztool play: %s\n", note.c_str());
    const bool want_sound = !o.no_sound;
    if (want_sound) {
        sdl.audio_subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!sdl.audio_subsystem)
            std::fprintf(stderr, "wztool play: no sound (%s)\n", SDL_GetError());
    }

    Delivery delivery;
    DeliveryCounter counter;
    PlaybackSession::Callbacks callbacks;
    callbacks.picture = [&](const uint8_t* i420, uint32_t width, uint32_t height) {
        const uint32_t n = counter.delivered.fetch_add(1);
        // A seek decodes the pictures before its target without showing them.
        if (counter.catching_up.load() && n < counter.first_shown.load()) return;
        Picture p;
        p.i420.assign(i420, i420 + size_t{width} * height * 3 / 2);
        p.width = width;
        p.height = height;
        p.slot = counter.slot.load();
        p.n = n;
        std::lock_guard<std::mutex> guard(delivery.lock);
        if (delivery.pictures.size() >= kMaxQueuedPictures) {
            delivery.pictures.pop_front();
            delivery.dropped.fetch_add(1);
        }
        delivery.pictures.push_back(std::move(p));
        delivery.delivered.fetch_add(1);
        delivery.last_picture_ms.store(NowMs());
    };
    callbacks.sound = [&](const uint8_t* pcm, uint32_t bytes, uint32_t bits, uint32_t rate) {
        if (counter.catching_up.load()) return;
        std::lock_guard<std::mutex> guard(delivery.lock);
        delivery.sound_bits = bits;
        delivery.sound_rate = rate;
        delivery.sound.insert(delivery.sound.end(), pcm, pcm + bytes);
        while (delivery.sound.size() > kMaxQueuedSoundBytes) delivery.sound.pop_front();
        delivery.sound_delivered.fetch_add(bytes);
    };
    PlaybackSession session;
    PlaybackSession::Options options;
    options.sound = want_sound && sdl.audio_subsystem;
    if (!session.Open(options, &callbacks, &error)) return Failure(kName, error);
    void* const port = session.port();
    const PlaybackApi api{dec_start, dec_pause, dec_step_go, dec_change_rate, dec_reset};
    PlayerControls controls(api, port);
    dec_start(port);
    PlayerFeeder feeder(file, timeline, counter, port);
    feeder.Start();

    // The picture on screen, on the timeline.
    OverlayState shown;
    shown.seekable = timeline.seekable();
    uint32_t shown_slot = 0, shown_n = 0;
    // A seek waiting for its picture: when it was asked for, and its target.
    bool seek_pending = false;
    uint64_t seek_asked_ms = 0;
    auto seek_to = [&](int64_t time_us) {
        if (!timeline.seekable()) {
            std::fprintf(stderr, "wztool play: %s cannot seek\n", file.name().c_str());
            return;
        }
        {
            std::lock_guard<std::mutex> guard(delivery.lock);
            delivery.pictures.clear();
            delivery.sound.clear();
        }
        seek_pending = true;
        seek_asked_ms = NowMs();
        feeder.SeekTo(time_us);
    };
    auto seek = [&](const SeekRequest& r) {
        const int64_t first = indexed ? index.Get(0).time_us : 0;
        switch (r.kind) {
            case SeekRequest::Kind::kBy:
                seek_to(shown.time_us + r.by_us);
                break;
            case SeekRequest::Kind::kStart:
                seek_to(first);
                break;
            case SeekRequest::Kind::kEnd:
                seek_to(timeline.Duration() - 1);
                break;
            case SeekRequest::Kind::kPreviousPicture:
                if (shown_n > 0)
                    seek_to(timeline.PictureTime(shown_slot, shown_n - 1, nullptr));
                else if (shown_slot > 0)
                    seek_to(index.Get(shown_slot).time_us - 1);
                break;
        }
    };

    std::vector<uint8_t> snapshot_record;
    uint64_t snapshots = 0;
    size_t next_key = 0;
    uint64_t next_key_ms = 0;
    uint64_t overlay_ms = 0;
    bool quit = false;
    auto act = [&](PlayerKey key) {
        switch (controls.OnKey(key)) {
            case PlayerAction::kQuit:
                quit = true;
                break;
            case PlayerAction::kRestart:
                feeder.Restart();
                break;
            case PlayerAction::kSeek:
                seek(controls.seek());
                break;
            case PlayerAction::kToggleInfo:
                overlay.ToggleInfo();
                break;
            case PlayerAction::kSnapshot: {
                if (snapshot_record.empty()) snapshot_record.resize(DEC_SNAPSHOT_MAX_BYTES);
                if (dec_ctrl(port, DEC_CTRL_SNAPSHOT_SHOWN, snapshot_record.data()) != 1) {
                    std::fprintf(stderr, "wztool play: no picture to snapshot yet\n");
                    break;
                }
                uint32_t width = 0, height = 0;
                std::memcpy(&width, snapshot_record.data(), 4);
                std::memcpy(&height, snapshot_record.data() + 4, 4);
                const std::string out =
                    (std::filesystem::path(snapshot_dir) /
                     ("wztool-snapshot-" + std::to_string(++snapshots) + ".png"))
                        .string();
                std::string why;
                if (uint64_t{width} * height * 3 / 2 + 8 <= snapshot_record.size() &&
                    WritePng(out, snapshot_record.data() + 8, width, height, &why))
                    std::printf("snapshot: %s (%ux%u)\n", out.c_str(), width, height);
                else
                    std::fprintf(stderr, "wztool play: snapshot failed: %s\n", why.c_str());
                break;
            }
            case PlayerAction::kNone:
                break;
        }
    };

    bool dirty = false;
    while (!quit) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_KEYDOWN) act(KeyOf(event.key.keysym.sym));
            if (event.type == SDL_WINDOWEVENT) dirty = true;
            if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
                int w = 0, h = 0;
                SDL_GetRendererOutputSize(sdl.renderer, &w, &h);
                int ww = 0, wh = 0;
                SDL_GetWindowSize(sdl.window, &ww, &wh);
                // Mouse positions are in window units; the renderer's may be finer.
                const int x = ww > 0 ? event.button.x * w / ww : event.button.x;
                const int y = wh > 0 ? event.button.y * h / wh : event.button.y;
                if (const auto share = PlayerOverlay::BarFraction(x, y, w, h))
                    seek_to(static_cast<int64_t>(*share * static_cast<double>(timeline.Duration())));
            }
        }
        // The pictures delivered since the last round, each drawn once.
        std::deque<Picture> pictures;
        uint32_t sound_bits = 0, sound_rate = 0;
        {
            std::lock_guard<std::mutex> guard(delivery.lock);
            pictures.swap(delivery.pictures);
            sound_bits = delivery.sound_bits;
            sound_rate = delivery.sound_rate;
        }
        const uint64_t now = NowMs();
        for (const Picture& p : pictures) {
            if (!sdl.texture || sdl.texture_width != p.width || sdl.texture_height != p.height) {
                if (sdl.texture) SDL_DestroyTexture(sdl.texture);
                sdl.texture = SDL_CreateTexture(
                    sdl.renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                    static_cast<int>(p.width), static_cast<int>(p.height));
                sdl.texture_width = p.width;
                sdl.texture_height = p.height;
                if (sdl.texture) {
                    SDL_SetWindowSize(sdl.window, static_cast<int>(p.width),
                                      static_cast<int>(p.height));
                    SDL_SetWindowPosition(sdl.window, SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED);
                }
            }
            if (!sdl.texture || SDL_UpdateTexture(sdl.texture, nullptr, p.i420.data(),
                                                  static_cast<int>(p.width)) != 0)
                continue;
            shown_slot = p.slot;
            shown_n = p.n;
            shown.time_us = timeline.PictureTime(p.slot, p.n, &shown.date_us);
            shown.have_picture = true;
            SDL_RenderClear(sdl.renderer);
            if (SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr) == 0)
                delivery.rendered.fetch_add(1);
            dirty = true;
            if (seek_pending) {
                seek_pending = false;
                std::printf("seek: picture %u after key frame %u, at %s, shown %" PRIu64
                            " ms after the key press\n",
                            p.n, p.slot, FormatTimeMs(static_cast<uint64_t>(shown.time_us / 1000)).c_str(),
                            NowMs() - seek_asked_ms);
            }
        }
        if (dirty || now >= overlay_ms) {
            shown.duration_us = timeline.Duration();
            shown.rate = controls.rate();
            shown.paused = controls.paused();
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(sdl.renderer, &w, &h);
            SDL_RenderClear(sdl.renderer);
            if (sdl.texture) SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
            overlay.Draw(sdl.renderer, w, h, shown);
            SDL_RenderPresent(sdl.renderer);
            dirty = false;
            overlay_ms = now + kOverlayRedrawMs;
        }
        // The audio device opens with the first sound block's format.
        if (options.sound && !sdl.audio && sound_rate > 0) {
            SDL_AudioSpec want{}, have{};
            want.freq = static_cast<int>(sound_rate);
            want.format = sound_bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
            want.channels = 1;
            want.samples = 1024;
            want.callback = PullSound;
            want.userdata = &delivery;
            sdl.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (sdl.audio)
                SDL_PauseAudioDevice(sdl.audio, 0);
            else {
                std::fprintf(stderr, "wztool play: no sound (%s)\n", SDL_GetError());
                options.sound = false;
            }
        }
        if (next_key < script.size() && delivery.rendered.load() > 0 && !seek_pending &&
            now >= next_key_ms) {
            act(script[next_key++]);
            next_key_ms = now + kKeyIntervalMs;
        }
        if (autoexit && feeder.at_end() && !controls.paused() && next_key >= script.size() &&
            now - delivery.last_picture_ms.load() > kPlayedOutMs) {
            uint32_t undelivered[2] = {0, 0};  // pictures, sound blocks
            dec_ctrl(port, DEC_CTRL_GET_UNDELIVERED, undelivered);
            bool sound_left;
            {
                std::lock_guard<std::mutex> guard(delivery.lock);
                sound_left = sdl.audio && !delivery.sound.empty();
            }
            if (undelivered[0] == 0 && undelivered[1] == 0 && !sound_left) quit = true;
        }
        SDL_Delay(5);
    }

    feeder.Stop();
    session.Close();  // no callback after this
    if (sdl.audio) SDL_PauseAudioDevice(sdl.audio, 1);
    std::printf("pictures delivered %" PRIu64 ", rendered %" PRIu64 ", dropped %" PRIu64
                "; sound bytes delivered %" PRIu64 ", played %" PRIu64 "\n",
                delivery.delivered.load(), delivery.rendered.load(), delivery.dropped.load(),
                delivery.sound_delivered.load(), delivery.sound_played.load());
    if (shown.have_picture)
        std::printf("last shown: picture %u after key frame %u, at %s, date %s\n", shown_n,
                    shown_slot, FormatTimeMs(static_cast<uint64_t>(shown.time_us / 1000)).c_str(),
                    FormatDateMs(shown.date_us / 1000).c_str());
    return kExitOk;
}

}  // namespace

const Command kPlayCommand{
    "play", "  play FILE                         a window (SDL2) playing the stream, with seeking\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
