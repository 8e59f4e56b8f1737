// wztool play: the keys' playback API calls (through a recording table of the API), and the
// player run headless with SDL's dummy drivers: every picture reaches the renderer and the
// sound reaches the audio device's callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzsp.h>

#include "player_controls.h"
#include "tool_runner.h"

namespace {

using wz::tool::PlayerAction;
using wz::tool::PlayerControls;
using wz::tool::PlayerKey;
using wz::tool::PlayerKeyNamed;

// The calls the controls make, as text; change_rate refuses rates above 100.
std::vector<std::string> g_calls;
void* const kPort = reinterpret_cast<void*>(0x1234);

int Record(void* port, const std::string& call) {
    EXPECT_EQ(port, kPort);
    g_calls.push_back(call);
    return 0;
}
int FakeStart(void* p) { return Record(p, "start"); }
int FakePause(void* p) { return Record(p, "pause"); }
int FakeStep(void* p) { return Record(p, "step_go"); }
int FakeRate(void* p, uint32_t rate) {
    Record(p, "change_rate " + std::to_string(rate));
    return rate > 100 ? -1 : 0;
}
int FakeReset(void* p, uint32_t mode) { return Record(p, "reset " + std::to_string(mode)); }

TEST(PlayerControls, KeysMapToThePlaybackCalls) {
    struct Case {
        std::vector<const char*> keys;
        std::vector<std::string> calls;
        uint32_t rate;
        bool paused;
        PlayerAction last;
    } cases[] = {
        {{"space"}, {"pause"}, 25, true, PlayerAction::kNone},
        {{"space", "space"}, {"pause", "start"}, 25, false, PlayerAction::kNone},
        // The single step moved from the right arrow to '.'.
        {{".", "."}, {"step_go", "step_go"}, 25, true, PlayerAction::kNone},
        {{"period", "space"}, {"step_go", "start"}, 25, false, PlayerAction::kNone},
        // ',' pauses and asks for the picture before the one shown; paused, it only asks.
        {{","}, {"pause"}, 25, true, PlayerAction::kSeek},
        {{"space", "comma"}, {"pause"}, 25, true, PlayerAction::kSeek},
        {{"right"}, {}, 25, false, PlayerAction::kSeek},
        {{"i"}, {}, 25, false, PlayerAction::kToggleInfo},
        {{"+", "+"}, {"change_rate 50", "change_rate 100"}, 100, false, PlayerAction::kNone},
        // 200 is refused by the double: the rate stays.
        {{"+", "+", "+"}, {"change_rate 50", "change_rate 100", "change_rate 200"}, 100, false, PlayerAction::kNone},
        {{"-", "-", "0"}, {"change_rate 12", "change_rate 6", "change_rate 25"}, 25, false, PlayerAction::kNone},
        {{"s"}, {}, 25, false, PlayerAction::kSnapshot},
        {{"r"}, {"reset " + std::to_string(DEC_RESET_ALL)}, 25, false, PlayerAction::kRestart},
        {{"q"}, {}, 25, false, PlayerAction::kQuit},
        {{"esc"}, {}, 25, false, PlayerAction::kQuit},
    };
    const wz::tool::PlaybackApi api{FakeStart, FakePause, FakeStep, FakeRate, FakeReset};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.front());
        g_calls.clear();
        PlayerControls controls(api, kPort);
        PlayerAction last = PlayerAction::kNone;
        for (const char* key : c.keys) last = controls.OnKey(PlayerKeyNamed(key));
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(controls.rate(), c.rate);
        EXPECT_EQ(controls.paused(), c.paused);
        EXPECT_EQ(last, c.last);
    }
    // The seek keys: distances as in the common players, Home and End to the ends.
    using Kind = wz::tool::SeekRequest::Kind;
    const struct {
        const char* key;
        Kind kind;
        int64_t by_us;
    } seeks[] = {
        {"left", Kind::kBy, -10'000'000},    {"right", Kind::kBy, 10'000'000},
        {"down", Kind::kBy, -60'000'000},    {"up", Kind::kBy, 60'000'000},
        {"pgdn", Kind::kBy, -600'000'000},   {"pgup", Kind::kBy, 600'000'000},
        {"home", Kind::kStart, 0},           {"end", Kind::kEnd, 0},
        {",", Kind::kPreviousPicture, 0},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.key);
        g_calls.clear();
        PlayerControls controls(api, kPort);
        ASSERT_EQ(controls.OnKey(PlayerKeyNamed(s.key)), PlayerAction::kSeek);
        EXPECT_EQ(controls.seek().kind, s.kind);
        EXPECT_EQ(controls.seek().by_us, s.by_us);
        // A seek leaves the rate and, but for ',', the pause state alone.
        EXPECT_EQ(controls.rate(), 25u);
        EXPECT_EQ(controls.paused(), s.kind == Kind::kPreviousPicture);
    }

    // The slowest rate is the floor.
    g_calls.clear();
    PlayerControls controls(api, kPort);
    for (int i = 0; i < 8; ++i) controls.OnKey(PlayerKey::Minus);
    EXPECT_EQ(controls.rate(), 1u);
    EXPECT_EQ(g_calls.size(), 4u);  // 12, 6, 3, 1, and nothing below
}

class PlayTest : public wz::tool::testing::ToolTest {};

uint64_t Figure(const std::string& text, const std::string& name) {
    std::smatch m;
    const std::regex re(name + " ([0-9]+)");
    return std::regex_search(text, m, re) ? std::stoull(m[1].str()) : UINT64_MAX;
}

TEST_F(PlayTest, HeadlessPlayRendersEveryPictureAndPlaysTheSound) {
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "2", "--size", "176x144"}).status, 0);
    const wz::tool::testing::RunResult run =
        Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + wz::tool::testing::Quote(tool_) + " play " +
              wz::tool::testing::Quote(in) + " --autoexit --keys s --snapshot-dir " + wz::tool::testing::Quote(dir_.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Figure(run.out, "pictures delivered"), 50u) << run.out;
    EXPECT_EQ(Figure(run.out, "rendered"), 50u) << run.out;
    // 2 s of 8000 Hz 16-bit sound, all of it handed to the device's callback.
    EXPECT_EQ(Figure(run.out, "sound bytes delivered"), 32000u) << run.out;
    EXPECT_EQ(Figure(run.out, "played"), 32000u) << run.out;
    // The s key wrote the picture shown as PNG.
    EXPECT_NE(run.out.find("snapshot: "), std::string::npos) << run.out;
    const wz::tool::testing::RunResult decode =
        Shell("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 " +
              wz::tool::testing::Quote(Path("wztool-snapshot-1.png")));
    EXPECT_EQ(decode.out, "png,176\n");
}

TEST_F(PlayTest, HeadlessSeeksShowThePictureOfTheTimeAskedFor) {
    // 12 s, a key frame every second. Paused at the start, 10 s on lands on the key frame at
    // 10 s; ',' one picture back (decoded from the key frame at 9 s); '.' twice steps on
    // through the library, across the key frame, to 10.040.
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "12", "--size", "176x144"}).status, 0);
    const wz::tool::testing::RunResult run =
        Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + wz::tool::testing::Quote(tool_) + " play " +
              wz::tool::testing::Quote(in) + " --no-sound --keys space,home,right,comma,period,period,q");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("seek: picture 0 after key frame 0, at 00:00:00.000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("seek: picture 0 after key frame 10, at 00:00:10.000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("seek: picture 24 after key frame 9, at 00:00:09.960"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("last shown: picture 26 after key frame 9, at 00:00:10.040, date 2025-06-01 12:00:10.040"),
              std::string::npos)
        << run.out;
    // Standard input plays, and its seeks are refused with a message.
    const wz::tool::testing::RunResult piped =
        Shell("cat " + wz::tool::testing::Quote(in) + " | SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " +
              wz::tool::testing::Quote(tool_) + " play - --no-sound --keys right,q");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("standard input cannot seek"), std::string::npos) << piped.err;
    // An empty or unrecognised file fails before a window opens.
    Write("empty.wz", {});
    Write("junk.wz", std::vector<uint8_t>(5000, 0x41));
    for (const char* name : {"empty.wz", "junk.wz"}) {
        const wz::tool::testing::RunResult bad =
            Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + wz::tool::testing::Quote(tool_) +
                  " play " + wz::tool::testing::Quote(Path(name)));
        EXPECT_EQ(bad.status, 1) << name;
        EXPECT_NE(bad.err.find("no recognisable stream format"), std::string::npos) << bad.err;
    }
}

TEST_F(PlayTest, ABFrameStreamPlaysToItsLastPicture) {
    // The decoder holds the last pictures of a B-frame stream back for reordering; the end
    // of the input gives them out (before, 48 of 50 were shown), also when sound is
    // interleaved and the last record is a sound block.
    struct Case {
        const char* encoder;
        const char* format;
        bool sound;
    } cases[] = {
        {"-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -f h264", "std", false},
        {"-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -f h264", "new", true},
        {"-c:v mpeg4 -bf 2 -g 12 -f m4v", "avs", true},
    };
    const std::string wav = Path("sound.wav");
    ASSERT_EQ(MakeTone(2, wav).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.format + (c.sound ? " with sound" : ""));
        const std::string es = Path("b.es"), in = Path("b.wz");
        ASSERT_EQ(EncodeTestSource(c.encoder, 2, es).status, 0);
        std::vector<std::string> mux{"mux", "--format", c.format, "--video", es};
        if (c.sound) mux.insert(mux.end(), {"--audio", wav});
        mux.push_back(in);
        ASSERT_EQ(Tool(mux).status, 0);
        const wz::tool::testing::RunResult run =
            Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + wz::tool::testing::Quote(tool_) +
                  " play " + wz::tool::testing::Quote(in) + " --autoexit" + (c.sound ? "" : " --no-sound"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Figure(run.out, "pictures delivered"), 50u) << run.out;
        EXPECT_NE(run.out.find("last shown: picture 49 after key frame 0, at 00:00:01.960"), std::string::npos)
            << run.out;
        if (c.sound) {
            EXPECT_EQ(Figure(run.out, "sound bytes delivered"), 32000u) << run.out;
        }
    }
}

// The payloads of the last `count` video records of a whole stream overwritten with zeros
// (no start code: nothing to decode), their headers intact, so that the index still counts
// their pictures.
void ZeroLastVideoPayloads(std::vector<uint8_t>& bytes, size_t count) {
    void* parser = WZSP_Init(nullptr, 0);
    WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<std::pair<size_t, size_t>> payloads;  // offset, length
    while (const WZ_FRAME_INFO* f = WZSP_GetNextFrame(parser)) {
        // One chunk: every record is described in place.
        if (f->frame_type == WZ_FRAME_VIDEO && f->payload_length > 0)
            payloads.emplace_back(static_cast<size_t>(f->payload - bytes.data()), f->payload_length);
    }
    WZSP_Free(parser);
    ASSERT_GE(payloads.size(), count);
    for (size_t i = payloads.size() - count; i < payloads.size(); ++i)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(payloads[i].first), payloads[i].second, 0);
}

TEST_F(PlayTest, ASeekPastTheEndShowsTheLastPictureAndTheKeysGoOn) {
    // Two seconds of x264 with B frames and sound interleaved (the last record sound), and
    // the same with the last four video payloads unreadable, the last key frame's among
    // them: there the last picture that decodes, at 1.72 s, is the last one there is.
    const std::string es = Path("b.h264"), wav = Path("b.wav"), in = Path("b.wz"), damaged = Path("d.wz");
    ASSERT_EQ(EncodeTestSource("-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -f h264", 2, es).status, 0);
    ASSERT_EQ(MakeTone(2, wav).status, 0);
    ASSERT_EQ(Tool({"mux", "--format", "std", "--video", es, "--audio", wav, in}).status, 0);
    std::vector<uint8_t> bytes = wz::tool::testing::Slurp(in);
    ZeroLastVideoPayloads(bytes, 4);
    Write("d.wz", bytes);
    struct Case {
        const std::string* file;
        const char* keys;
        const char* last_time;  // of the picture a seek past the end shows
        bool plays_again;       // home: played from the start to the end after it
    } cases[] = {
        {&in, "up,home", "00:00:01.960", true},
        {&in, "space,end", "00:00:01.960", false},  // paused there, and --autoexit ends it
        {&damaged, "pgup,home", "00:00:01.720", true},
        {&damaged, "space,up", "00:00:01.720", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.file + " " + c.keys);
        const wz::tool::testing::RunResult run =
            Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + wz::tool::testing::Quote(tool_) +
                  " play " + wz::tool::testing::Quote(*c.file) + " --autoexit --no-sound --keys " + c.keys);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::regex past_end(std::string("seek: picture [0-9]+ after key frame [0-9]+, at ") + c.last_time);
        EXPECT_TRUE(std::regex_search(run.out, past_end)) << run.out;
        if (c.plays_again) {
            EXPECT_NE(run.out.find("seek: picture 0 after key frame 0, at 00:00:00.000"), std::string::npos)
                << run.out;
        }
        EXPECT_NE(run.out.find(std::string("last shown: picture ")), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string(", at ") + c.last_time + ", date"), std::string::npos) << run.out;
    }
}

TEST_F(PlayTest, WithoutADisplayItSaysSoAndFails) {
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "1", "--size", "64x64"}).status, 0);
    const wz::tool::testing::RunResult run =
        Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR SDL_AUDIODRIVER=dummy "
              "timeout 60 " + wz::tool::testing::Quote(tool_) + " play " + wz::tool::testing::Quote(in));
    EXPECT_EQ(run.status, 1);
    // One message, of ours (none of libwayland's about XDG_RUNTIME_DIR before it).
    EXPECT_EQ(run.err, "wztool play: no display; SDL_VIDEODRIVER=dummy plays without one\n");
    const wz::tool::testing::RunResult bad = Tool({"play", in, "--keys", "space,jump"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown key 'jump'"), std::string::npos) << bad.err;
}

}  // namespace
