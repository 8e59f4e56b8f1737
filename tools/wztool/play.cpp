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

#include "arguments.h"
#include "commands.h"
#include "playback_session.h"
#include "player_controls.h"
#include "png_writer.h"
#include "stream_reader.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

namespace wz::tool {

const char* const kPlayHelp =
    "usage: wztool play FILE [--autoexit] [--no-sound] [--snapshot-dir DIR] [--keys LIST]\n"
    "\n"
    "Plays FILE in a window: the pictures come from a playback instance of the library, paced\n"
    "by its frame timer; the sound from its sound callback goes to the audio device.\n"
    "\n"
    "Keys: space pause/resume, right arrow single step, + / - play rate (the library's 25ths of\n"
    "normal speed: 1, 3, 6, 12, 25, 50, 100, 200), 0 normal speed, s snapshot to PNG, r reset\n"
    "(playback starts again from the stream's start), q or Esc quit. The title shows the\n"
    "stream's date and time and the play rate.\n"
    "\n"
    "  --autoexit        quit once the stream has played out\n"
    "  --no-sound        no audio device\n"
    "  --snapshot-dir D  where s writes wztool-snapshot-N.png (default: the current folder)\n"
    "  --keys LIST       keys pressed by themselves, one every 200 ms from the first picture\n"
    "                    on: names space, right, +, -, 0, s, r, q, esc, separated by commas\n"
    "\n"
    "With no display it says so and exits with status 1; SDL_VIDEODRIVER=dummy and\n"
    "SDL_AUDIODRIVER=dummy play without a screen or a sound card. On quitting it prints the\n"
    "number of pictures delivered and rendered and the sound bytes delivered and played.\n";

namespace {

constexpr const char* kName = "play";
constexpr size_t kMaxQueuedPictures = 8;          // between the timer thread and the window
constexpr size_t kMaxQueuedSoundBytes = 1 << 20;  // between the sound thread and the device
constexpr size_t kFeedChunk = 64 * 1024;
constexpr uint64_t kKeyIntervalMs = 200;
constexpr uint64_t kPlayedOutMs = 1000;  // no picture for this long at the end: played out

struct Picture {
    std::vector<uint8_t> i420;
    uint32_t width = 0, height = 0;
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
        case SDLK_RIGHT:
            return PlayerKey::Right;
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

std::string Title(const std::string& file, void* port, const PlayerControls& controls) {
    DEC_DATE date{};
    std::string when = "no date yet";
    if (dec_ctrl(port, DEC_CTRL_GET_DATE, &date) == 1 && (date.year_lo | date.year_hi) != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                      unsigned(date.year_lo | date.year_hi << 8), unsigned(date.month),
                      unsigned(date.day), unsigned(date.hour), unsigned(date.minute),
                      unsigned(date.second));
        when = text;
    }
    return std::filesystem::path(file).filename().string() + " - " + when + " - rate " +
           std::to_string(controls.rate()) + "/25" + (controls.paused() ? " (paused)" : "");
}

}  // namespace

int RunPlay(const std::vector<std::string>& words) {
    Arguments args;
    std::string error;
    if (!args.Parse(words, {"--snapshot-dir", "--keys"},
                    {"--autoexit", "--no-sound", "--help", "-h"}, &error))
        return UsageError(kName, error);
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kPlayHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) return UsageError(kName, "expects exactly one FILE");
    std::vector<PlayerKey> script;
    if (const auto keys = args.Value("--keys")) {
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
    const std::string snapshot_dir = args.Value("--snapshot-dir").value_or(".");
    const bool autoexit = args.Has("--autoexit");
    const std::string& path = args.positional()[0];

    InputFile file;
    if (!file.Open(path, &error)) return Failure(kName, error);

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
    sdl.window = SDL_CreateWindow("wztool play", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  352, 288, SDL_WINDOW_RESIZABLE);
    if (!sdl.window)
        return Failure(kName,
                       std::string("no display: cannot open a window (") + SDL_GetError() + ")");
    sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (!sdl.renderer)
        return Failure(kName, std::string("cannot draw in the window (") + SDL_GetError() + ")");
    const bool want_sound = !args.Has("--no-sound");
    if (want_sound) {
        sdl.audio_subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!sdl.audio_subsystem)
            std::fprintf(stderr, "wztool play: no sound (%s)\n", SDL_GetError());
    }

    Delivery delivery;
    PlaybackSession::Callbacks callbacks;
    callbacks.picture = [&](const uint8_t* i420, uint32_t width, uint32_t height) {
        Picture p;
        p.i420.assign(i420, i420 + size_t{width} * height * 3 / 2);
        p.width = width;
        p.height = height;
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

    // The feeding thread: dec_write blocks while the instance's queues are full, which paces
    // it to the play rate.
    std::atomic<bool> stop{false}, restart{false}, at_end{false};
    std::thread feeder([&] {
        uint64_t at = 0;
        while (!stop.load()) {
            if (restart.exchange(false)) at = 0;
            if (at >= file.size()) {
                at_end.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            at_end.store(false);
            const uint64_t n = std::min<uint64_t>(kFeedChunk, file.size() - at);
            dec_write(port, file.data() + at, static_cast<uint32_t>(n));
            at += n;
        }
    });

    std::vector<uint8_t> snapshot_record;
    uint64_t snapshots = 0;
    size_t next_key = 0;
    uint64_t next_key_ms = 0;
    uint64_t title_ms = 0;
    bool quit = false;
    auto act = [&](PlayerKey key) {
        switch (controls.OnKey(key)) {
            case PlayerAction::kQuit:
                quit = true;
                break;
            case PlayerAction::kRestart:
                restart.store(true);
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

    while (!quit) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0)
                act(KeyOf(event.key.keysym.sym));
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
        for (const Picture& p : pictures) {
            if (!sdl.texture || sdl.texture_width != p.width || sdl.texture_height != p.height) {
                if (sdl.texture) SDL_DestroyTexture(sdl.texture);
                sdl.texture = SDL_CreateTexture(
                    sdl.renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                    static_cast<int>(p.width), static_cast<int>(p.height));
                sdl.texture_width = p.width;
                sdl.texture_height = p.height;
                if (sdl.texture)
                    SDL_SetWindowSize(sdl.window, static_cast<int>(p.width),
                                      static_cast<int>(p.height));
            }
            if (!sdl.texture || SDL_UpdateTexture(sdl.texture, nullptr, p.i420.data(),
                                                  static_cast<int>(p.width)) != 0)
                continue;
            SDL_RenderClear(sdl.renderer);
            if (SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr) == 0)
                delivery.rendered.fetch_add(1);
            SDL_RenderPresent(sdl.renderer);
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
        const uint64_t now = NowMs();
        if (next_key < script.size() && delivery.rendered.load() > 0 && now >= next_key_ms) {
            act(script[next_key++]);
            next_key_ms = now + kKeyIntervalMs;
        }
        if (now >= title_ms) {
            SDL_SetWindowTitle(sdl.window, Title(path, port, controls).c_str());
            title_ms = now + 200;
        }
        if (autoexit && at_end.load() && !controls.paused() && next_key >= script.size() &&
            now - delivery.last_picture_ms.load() > kPlayedOutMs) {
            uint32_t queued = 0;
            dec_ctrl(port, DEC_CTRL_GET_PICTURE_QUEUED, &queued);
            bool sound_left;
            {
                std::lock_guard<std::mutex> guard(delivery.lock);
                sound_left = sdl.audio && !delivery.sound.empty();
            }
            if (queued <= 1 && !sound_left) quit = true;
        }
        SDL_Delay(5);
    }

    stop.store(true);
    dec_reset(port, DEC_RESET_HALT);  // releases a dec_write waiting for room
    feeder.join();
    session.Close();  // no callback after this
    if (sdl.audio) SDL_PauseAudioDevice(sdl.audio, 1);
    std::printf("pictures delivered %" PRIu64 ", rendered %" PRIu64 ", dropped %" PRIu64
                "; sound bytes delivered %" PRIu64 ", played %" PRIu64 "\n",
                delivery.delivered.load(), delivery.rendered.load(), delivery.dropped.load(),
                delivery.sound_delivered.load(), delivery.sound_played.load());
    return kExitOk;
}

}  // namespace wz::tool
