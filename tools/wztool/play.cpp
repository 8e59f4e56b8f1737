// wztool play: a window (SDL2) showing a stream through the playback API, paced by the
// library's frame timer, with the sound fed from the library's sound callback. This file
// composes the player: its window, audio device, feeder, key map and event loop.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wzdecode/wzdec.h>

#include "commands.h"
#include "playback_session.h"
#include "player_controls.h"
#include "player_delivery.h"
#include "player_feeder.h"
#include "player_keys.h"
#include "player_loop.h"
#include "player_overlay.h"
#include "player_sound.h"
#include "player_window.h"
#include "stream_index.h"
#include "stream_reader.h"

namespace wz::tool {

namespace {

// Carries one playback from the parsed options to the closing totals. The stream is probed for its
// first key frame and, when it can seek, indexed before the window, sound device and playback
// session are opened. From then on the feeder's thread writes the stream into the instance, whose
// callbacks queue pictures and sound in the delivery that the event loop and the audio device
// share. The counter ties the two sides together: the feeder sets the key frame's slot and the
// callbacks number the pictures after it. Many of these objects hold references to one another, so
// both the order of declaration and the order of shutdown matter.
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
constexpr int kDefaultWidth = 352, kDefaultHeight = 288;
// Records read from a stream to find its first key frame for the title.
constexpr uint64_t kStreamProbeRecords = 400;

// The first video key frame's figures, for the title and the window size.
struct StreamLook {
    // Holds the result of VisitRecords and is separate from have_key: a recognised stream without
    // a key frame still plays, with a plain title and the default window size.
    bool recognised = false;
    bool have_key = false;
    uint32_t encoding = 0, width = 0, height = 0, frame_rate = 0;
};

// Reads records until the first non-empty video key frame or until the probe limit. This moves a
// live input on, so the caller records before the call and rewinds after it.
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
            // A record that gives no rate counts as 25, so the title doesn't show 0 fps.
            look.frame_rate = r.frame_rate == 0 ? 25 : r.frame_rate;
            // Returning false ends the visit, as the first key frame has all that is wanted.
            return false;
        }
        // The 399th record without a key frame still goes on (399 < 400); the 400th stops the
        // probe, which keeps a long sound-only stream from being read through.
        return ++records < kStreamProbeRecords;
    });
    return look;
}

// For "clips/a.mp4" with an H.264 key frame of 352x288 at 25 this gives "a.mp4 - H.264 352x288 25
// fps - wztool play"; without a key frame the middle part is left out.
std::string ComposeTitle(const std::string& name, const StreamLook& look) {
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
    // Optional, so that an option not given differs from an empty value: the folder then defaults
    // to the current one and no key list is parsed.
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
    if (o.files.size() != 1) return FailUsage(kName, "expects exactly one FILE");
    PlayerSettings settings;
    std::string unknown;
    // Parsed before the file is opened, so a mistyped key name ends as a usage error with nothing
    // started.
    if (o.keys && !ParseKeyList(*o.keys, &settings.script, &unknown))
        return FailUsage(kName, "--keys: unknown key '" + unknown + "'");
    settings.snapshot_dir = o.snapshot_dir.value_or(".");
    settings.autoexit = o.autoexit;
    const std::string& path = o.files[0];

    InputFile file;
    if (!file.Open(path, &error)) return Fail(kName, error);
    // The stream must be there before a window opens. A stream's first bytes are kept and
    // played from its start.
    if (!file.seekable()) file.StartRecording();
    const StreamLook look = LookAt(file);
    if (!file.seekable()) file.Rewind();
    // Tested before the format, so that a failed read is reported as such and not as an
    // unrecognised stream.
    if (!file.read_error().empty()) return Fail(kName, file.read_error());
    if (!look.recognised) return Fail(kName, "no recognisable stream format in " + file.name());
    StreamIndex index;
    // A file without video key frames (sound only) plays without seeking.
    const bool indexed = file.seekable() && index.Build(file, nullptr, &error);
    if (file.seekable() && !indexed) std::fprintf(stderr, "wztool play: %s: no seeking\n", error.c_str());
    // Keeps a pointer to the index, which must therefore outlive it. Given null, it makes a live
    // index that the feeder fills as it writes.
    PlayTimeline timeline(indexed ? &index : nullptr);

    // Declared in this order so that each goes before what it stands on: the audio device
    // and the overlay's font before SDL ends with the window.
    PlayerWindow window;
    // Width and height fall back separately, each when the probe found none.
    if (!window.Open(ComposeTitle(path, look),
                     look.width > 0 ? static_cast<int>(look.width) : kDefaultWidth,
                     look.height > 0 ? static_cast<int>(look.height) : kDefaultHeight, &error))
        return Fail(kName, error);
    PlayerOverlay overlay;
    std::string note;
    if (!overlay.Open(&note)) std::fprintf(stderr, "wztool play: %s\n", note.c_str());
    Delivery delivery;
    SoundDevice sound(delivery);
    // With --no-sound the device is never started. A device that fails to start only costs the
    // sound: the note is printed and the pictures play on.
    settings.sound = !o.no_sound && sound.Start(&note);
    if (!o.no_sound && !settings.sound) std::fprintf(stderr, "wztool play: %s\n", note.c_str());

    // The callbacks capture the counter and the delivery by reference, and the session needs the
    // callbacks for its whole life, so all three are declared before it.
    DeliveryCounter counter;
    const PlaybackSession::Callbacks callbacks = delivery.MakeCallbacks(counter);
    PlaybackSession session;
    PlaybackSession::Options options;
    options.sound = settings.sound;
    if (!session.Open(options, &callbacks, &error)) return Fail(kName, error);
    void* const port = session.port();
    // Filled by position: start and pause have the same signature, so swapping them would compile
    // and exchange the two actions.
    const PlaybackApi api{dec_start, dec_pause, dec_step_go, dec_change_rate, dec_reset};
    PlayerControls controls(api, port);
    dec_start(port);
    PlayerFeeder feeder(file, timeline, counter, port);
    feeder.Start();

    // The settings are moved from here, so anything else that needs them, such as the session's
    // sound option, has to read them earlier.
    PlayerLoop loop(PlayerParts{window, overlay, sound, delivery, controls, feeder, timeline,
                                file.name(), port},
                    std::move(settings));
    loop.Run();
    // Must come before the session closes: stopping resets the port repeatedly to release a write
    // that waits for room, and the feeder's thread uses the port until it is joined.
    feeder.Stop();
    session.Close();  // no callback after this
    sound.Pause();
    // Printed last, when no callback can add to the delivered counts any more.
    loop.PrintTotals();
    return kExitOk;
}

}  // namespace

const Command kPlayCommand{
    "play",
    "  play FILE [--autoexit] [--no-sound] [--snapshot-dir DIR] [--keys LIST]\n"
    "      a window (SDL2) playing the stream, with seeking\n", kHelp,
    ParseAndRun<Options, Run>};

}  // namespace wz::tool
