// The built tool end to end: sample -> probe, mux of an extracted elementary stream -> probe,
// damaged and garbage input, and bad usage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "samplegen/g711_encode.h"
#include "samplegen/test_pattern.h"

namespace {

namespace fs = std::filesystem;

// One finished run of the tool as the tests see it. The status starts at -1 and is replaced only
// when Tool sees a normal exit, so a check such as EXPECT_GE(status, 0) doubles as a crash check.
struct ToolRun {
    int status = -1;  // exit status; -1 when the tool died of a signal
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, not an
// error, so a missing output shows up as a failed comparison in the caller. The extra parentheses
// keep the line from being parsed as a function declaration.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test a scratch folder and a way to run the built wztool through the shell. SetUp
// fills tool_ and dir_, and the other members rely on both, so a derived fixture has to call this
// SetUp before using them.
class Wztool : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests run the binary from the build tree, so the environment has to name that tree.
        // A missing variable or binary fails the test here instead of showing up later as odd
        // shell errors.
        const char* build = std::getenv("WZ_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "WZ_BUILD_DIR not set";
        tool_ = fs::path(build) / "bin" / "wztool";
        ASSERT_TRUE(fs::exists(tool_)) << tool_;
        // The process id keeps test programs running side by side apart, and the test name
        // separates the tests of one process.
        dir_ = fs::temp_directory_path() /
               ("wztool_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, so no test finds
        // stale files.
        fs::remove_all(dir_);
        // For a parameterised test the name contains a slash (TestName/std_h264), so the path is
        // two levels deep and the parent has to be made as well.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs wztool with the arguments (each quoted for the shell). shell_prefix runs first in
    // the same shell (a limit); stdout_to, when given, takes standard output instead of the
    // captured file.
    ToolRun Tool(const std::vector<std::string>& args, const std::string& shell_prefix = "",
                 const std::string& stdout_to = "") {
        // With stdout_to given, run.out stays empty: the target may be a device such as /dev/full,
        // which must not be read back.
        const fs::path out = stdout_to.empty() ? dir_ / "stdout.txt" : fs::path(stdout_to);
        const fs::path err = dir_ / "stderr.txt";
        std::string command = shell_prefix;
        // Appends one word to the command between single quotes, so the shell leaves spaces, $ and
        // * in it alone. The word goes in as it is, so it must not itself contain a single quote.
        auto quoted = [&command](const std::string& word) { command.append(1, '\'').append(word).append(1, '\''); };
        quoted(tool_.string());
        for (const std::string& a : args) {
            command.append(1, ' ');
            quoted(a);
        }
        // The redirections come last and therefore apply to wztool alone. With a prefix such as
        // "cat 'in' | " the tool is the last part of the pipeline, and its exit status is the one
        // the shell returns.
        command.append(" >");
        quoted(out.string());
        command.append(" 2>");
        quoted(err.string());
        const int raw = std::system(command.c_str());
        ToolRun run;
        // The shell reports a child killed by a signal as 128 + the signal number.
        if (WIFEXITED(raw) && WEXITSTATUS(raw) < 128) run.status = WEXITSTATUS(raw);
        if (stdout_to.empty()) run.out = Slurp(out);
        // Standard error is captured in every run, even when standard output goes elsewhere,
        // because the failure tests look for their messages there.
        run.err = Slurp(err);
        return run;
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a later Tool call opens it. An empty vector still creates the file, with length zero.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }

    fs::path tool_;
    fs::path dir_;
};

// Integer value of "key": in a JSON line, or -1.
long JsonInt(const std::string& line, const std::string& key) {
    // The opening quote is part of the pattern, so "key" does not match inside "video_key". Only
    // digits are accepted: a string or a negative value counts as absent and gives -1. The key
    // goes into the expression unescaped and must be free of regex characters. The first match in
    // the line wins.
    const std::regex pattern("\"" + key + "\":(\\d+)");
    std::smatch m;
    return std::regex_search(line, m, pattern) ? std::stol(m[1]) : -1;
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, which
// SummaryOf depends on to find the summary.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The JSON listing ends with its summary line. With no output at all this returns an empty string,
// from which JsonInt reads -1, so the expectations fail cleanly instead of indexing into nothing.
std::string SummaryOf(const ToolRun& run) {
    const auto lines = Lines(run.out);
    return lines.empty() ? std::string() : lines.back();
}

// One row of the sample test. The size text goes to --size and must agree with width and height,
// which are compared with what probe reports. format_name is the spelling in probe's summary,
// which differs from the option's: "std" is shown as "standard".
struct SampleCase {
    const char* format;
    const char* codec;
    const char* size;
    int width, height;
    const char* format_name;
};

class SampleProbe : public Wztool, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleProbe, CountsAndSizesMatchWhatWasWritten) {
    const SampleCase& c = GetParam();
    const std::string out = Path("sample.bin");
    const ToolRun sample = Tool({"sample", out, "--format", c.format, "--codec", c.codec, "--size", c.size, "--seconds", "2"});
    ASSERT_EQ(sample.status, 0) << sample.err;
    // Byte chunks as small as 1 must give the same records as big ones.
    std::string whole;
    // The order matters only in that the first run becomes the reference: its output is stored in
    // whole, and the runs with chunks of 997 and 1 are compared with it byte for byte.
    for (const char* chunk : {"65536", "997", "1"}) {
        const ToolRun probe = Tool({"probe", out, "--json", "--chunk", chunk});
        ASSERT_EQ(probe.status, 0) << probe.err;
        if (whole.empty()) whole = probe.out;
        EXPECT_EQ(probe.out, whole) << "chunk " << chunk;
        const std::string summary = SummaryOf(probe);
        EXPECT_NE(summary.find(c.format_name), std::string::npos) << summary;
        EXPECT_EQ(JsonInt(summary, "video_key"), 2);   // 50 frames, a key frame every 25
        EXPECT_EQ(JsonInt(summary, "video_p"), 48);
        EXPECT_EQ(JsonInt(summary, "audio"), 50);      // 2 s in 40 ms blocks
        // The stream holds one record that is neither picture nor sound, and its kind depends on
        // the format. The sum accepts it under either name.
        EXPECT_EQ(JsonInt(summary, "text") + JsonInt(summary, "data"), 1);
        EXPECT_EQ(JsonInt(summary, "invalid"), 0);
        EXPECT_EQ(JsonInt(summary, "span_ms"), 2000);  // the last picture at 1.96 s, plus 40 ms
        // Counts the key records so that the size checks in the loop cannot pass just because no
        // line matched.
        int keys = 0;
        for (const std::string& line : Lines(probe.out)) {
            if (line.find("\"subtype\":\"key\"") == std::string::npos) continue;
            ++keys;
            EXPECT_EQ(JsonInt(line, "width"), c.width);
            EXPECT_EQ(JsonInt(line, "height"), c.height);
            EXPECT_EQ(JsonInt(line, "frame_rate"), 25);
        }
        EXPECT_EQ(keys, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleProbe,
                         ::testing::Values(SampleCase{"std", "h264", "352x288", 352, 288, "standard"},
                                           SampleCase{"avs", "mpeg4", "176x144", 176, 144, "AVS"},
                                           SampleCase{"new", "h264", "320x240", 320, 240, "new"},
                                           SampleCase{"new", "mpeg4", "352x288", 352, 288, "new"}),
                         [](const auto& info) {
                             // gtest needs test names that are unique and made of letters, digits
                             // and underscores. The format alone would not do, since "new" appears
                             // twice; the codec tells new_h264 from new_mpeg4.
                             return std::string(info.param.format) + "_" + info.param.codec;
                         });

TEST_F(Wztool, MuxOfAnExtractedStreamKeepsEveryFrame) {
    // The first element spells out std::pair so that the list's type can be deduced; the second
    // then converts to it. Each pass overwrites the input files of the one before.
    for (auto [codec, name] : {std::pair{wz::samplegen::Codec::H264, "h264"}, {wz::samplegen::Codec::Mpeg4, "mpeg4"}}) {
        wz::samplegen::VideoParams params;
        params.codec = codec;
        params.width = 320;
        params.height = 240;
        params.frames = 30;
        // With 30 frames and a key frame every 10, the encoder starts groups at frames 0, 10 and
        // 20. That gives the 3 key and 27 P frames expected below.
        params.gop = 10;
        std::vector<wz::samplegen::EncodedFrame> frames;
        std::string error;
        ASSERT_TRUE(wz::samplegen::EncodeTestPattern(params, &frames, &error)) << error;
        std::vector<uint8_t> es;
        // The frames are joined with nothing between them, so mux has to find the picture
        // boundaries in the stream by itself.
        for (const auto& f : frames) es.insert(es.end(), f.data.begin(), f.data.end());
        Write("video.es", es);
        // 1.3 s of raw 16-bit PCM: 33 blocks, the last one short.
        const auto tone = wz::samplegen::GenerateTone(8000, 1.3, 500);
        std::vector<uint8_t> pcm;
        for (int16_t s : tone) {
            // Low byte first, then high byte. The sample is made unsigned before the shift so that
            // a negative value moves as plain bits: -2 is 0xFFFE and is written as FE FF.
            pcm.push_back(static_cast<uint8_t>(s));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
        Write("audio.raw", pcm);

        for (const char* format : {"std", "avs", "new"}) {
            const std::string out = Path("muxed.bin");
            const ToolRun mux = Tool({"mux", "--format", format, "--video", Path("video.es"), "--audio", Path("audio.raw"),
                                  "--audio-codec", "pcm16", out});
            ASSERT_EQ(mux.status, 0) << name << " " << format << ": " << mux.err;
            const ToolRun probe = Tool({"probe", out, "--json", "--chunk", "4096"});
            ASSERT_EQ(probe.status, 0) << probe.err;
            const std::string summary = SummaryOf(probe);
            EXPECT_EQ(JsonInt(summary, "video_key"), 3) << name << " " << format;
            EXPECT_EQ(JsonInt(summary, "video_p"), 27) << name << " " << format;
            // 1.3 s at 8000 Hz is 10400 samples. In 40 ms blocks of 320 samples that is 32.5, so
            // 32 full blocks and one half block.
            EXPECT_EQ(JsonInt(summary, "audio"), 33) << name << " " << format;
            EXPECT_EQ(JsonInt(summary, "invalid"), 0) << name << " " << format;
            long payload_total = 0;
            for (const std::string& line : Lines(probe.out)) {
                if (line.find("\"kind\":\"video\"") != std::string::npos) payload_total += JsonInt(line, "payload_length");
                if (line.find("\"subtype\":\"key\"") != std::string::npos) {
                    EXPECT_EQ(JsonInt(line, "width"), 320);
                    EXPECT_EQ(JsonInt(line, "height"), 240);
                }
            }
            // The frame counts alone would not notice bytes lost or added at a picture boundary.
            // The payload lengths of the video records have to add up to exactly the size of the
            // elementary stream.
            EXPECT_EQ(payload_total, static_cast<long>(es.size())) << name << " " << format;
        }
    }
}

TEST_F(Wztool, DamagedStreamsGiveInvalidRecordsNotFailures) {
    const std::string good = Path("good.bin");
    ASSERT_EQ(Tool({"sample", good, "--seconds", "1"}).status, 0);
    std::string bytes = Slurp(good);
    // Makes sure there is enough stream for the edits below, which change a byte inside the fourth
    // frame and drop the last 100 bytes.
    ASSERT_GT(bytes.size(), 2000u);

    // A header checksum off by one (the fourth frame: text, key, audio come first), and the
    // stream cut mid-frame.
    std::string damaged = bytes;
    size_t fourth = 0;
    // Each search starts 4 bytes past the previous hit. The first starts at 4 and so skips the
    // signature at offset 0 and finds the second frame; the next two find the third and the
    // fourth.
    for (int i = 0; i < 3; ++i) fourth = damaged.find("WZAV", fourth + 4);
    ASSERT_NE(fourth, std::string::npos);
    damaged[fourth + 23] = static_cast<char>(damaged[fourth + 23] + 1);
    damaged.resize(damaged.size() - 100);
    Write("damaged.bin", std::vector<uint8_t>(damaged.begin(), damaged.end()));
    const ToolRun probe = Tool({"probe", Path("damaged.bin"), "--json"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    // At least one, not an exact number, because the two kinds of damage may be reported
    // separately. The key frame lies ahead of the changed header, so it still has to be counted.
    EXPECT_GE(JsonInt(SummaryOf(probe), "invalid"), 1);
    EXPECT_GE(JsonInt(SummaryOf(probe), "video_key"), 1);
}

TEST_F(Wztool, GarbageAndEdgeFilesNeverCrashProbe) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<uint8_t> garbage(200000);
    for (auto& b : garbage) b = static_cast<uint8_t>(random());
    Write("garbage.bin", garbage);
    Write("empty.bin", {});
    // A signature alone, then junk.
    std::vector<uint8_t> lure = {0x00, 0x00, 0x01, 0xF0, 22, 2, 0xFF, 0xFF};
    lure.resize(5000, 0x00);
    Write("lure.bin", lure);
    for (const char* name : {"garbage.bin", "empty.bin", "lure.bin"}) {
        for (const char* chunk : {"1", "65536"}) {
            const ToolRun run = Tool({"probe", Path(name), "--chunk", chunk});
            EXPECT_GE(run.status, 0) << name << " crashed";
            // Both outcomes are allowed: 0 when probe makes something of the bytes, 1 when it
            // gives up. A usage error (2) would be wrong, since the arguments are fine.
            EXPECT_LE(run.status, 1) << name;
            if (run.status != 0) {
                EXPECT_NE(run.err.find("wztool probe:"), std::string::npos) << name;
            }
        }
    }
    EXPECT_NE(Tool({"probe", Path("empty.bin")}).err.find("no recognisable stream format"), std::string::npos);
    // A failure prints its message alone: no table header before it.
    for (const char* name : {"garbage.bin", "empty.bin"}) EXPECT_EQ(Tool({"probe", Path(name)}).out, "") << name;
}

TEST_F(Wztool, IndexListsEveryKeyFrameAtItsOffsetTimeAndDate) {
    for (const char* format : {"std", "new"}) {
        SCOPED_TRACE(format);
        const std::string in = Path("in.bin");
        ASSERT_EQ(Tool({"sample", in, "--seconds", "3", "--size", "64x64", "--format", format}).status, 0);
        const std::string bytes = Slurp(in);
        const ToolRun run = Tool({"index", in, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(run.out);
        std::vector<std::string> keys;
        for (std::string line; std::getline(lines, line);) keys.push_back(line);
        ASSERT_EQ(keys.size(), 4u) << run.out;  // three key frames and the summary
        for (int k = 0; k < 3; ++k) {
            const std::string& line = keys[static_cast<size_t>(k)];
            // A key frame every 25 pictures at 25 a second puts them exactly one second apart: 0,
            // 1000000 and 2000000 us. The dates step with them, from 12:00:00.000 to 12:00:02.000.
            EXPECT_EQ(JsonInt(line, "time_us"), 1'000'000 * k) << line;
            EXPECT_NE(line.find("\"date\":\"2025-06-01 12:00:0" + std::to_string(k) + ".000\""), std::string::npos);
            // The offset is a key frame's first byte: magic or start code.
            const auto offset = static_cast<size_t>(JsonInt(line, "offset"));
            ASSERT_LT(offset + 4, bytes.size());
            const bool start = bytes.compare(offset, 4, "WZAV") == 0 ||
                               (bytes[offset] == 0 && bytes[offset + 1] == 0 && bytes[offset + 2] == 1);
            EXPECT_TRUE(start) << line;
        }
        // The last picture starts at 2.96 s and lasts 40 ms, so the duration is 3 s and not the
        // distance between the first and last pictures.
        EXPECT_NE(keys[3].find("\"duration_us\":3000000"), std::string::npos) << keys[3];
    }
    EXPECT_EQ(Tool({"index", "-"}).status, 2);
}

TEST_F(Wztool, ACutLastFrameIsReportedAndTheTimelineSpansTheWholeStream) {
    const std::string good = Path("good.bin");
    ASSERT_EQ(Tool({"sample", good, "--seconds", "2", "--size", "64x64"}).status, 0);
    const std::string bytes = Slurp(good);
    // The last signature marks the start of the last frame. The cut below removes only 10 bytes
    // from the end, so this offset holds for the shortened file too.
    const size_t last = bytes.rfind("WZAV");
    ASSERT_NE(last, std::string::npos);
    // Intact: no cut frame; 50 pictures, 2 s to the end of the last picture (the dates
    // alone span 1 s).
    const ToolRun intact = Tool({"probe", good, "--stats"});
    ASSERT_EQ(intact.status, 0) << intact.err;
    EXPECT_NE(intact.out.find("cut frame: none"), std::string::npos) << intact.out;
    EXPECT_NE(intact.out.find("timeline: 50 pictures, 2 key frames, 2025-06-01 12:00:00.000 .. "
                              "2025-06-01 12:00:01.960, duration 00:00:02.000"),
              std::string::npos)
        << intact.out;
    // The last frame cut 10 bytes short: reported with its offset and the bytes present.
    const std::string cut = bytes.substr(0, bytes.size() - 10);
    Write("cut.bin", std::vector<uint8_t>(cut.begin(), cut.end()));
    const ToolRun run = Tool({"probe", Path("cut.bin"), "--stats"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The count is what remains of the last frame from its first byte, header included: its full
    // length less the 10 bytes removed.
    EXPECT_NE(run.out.find("cut frame: the last frame, at byte " + std::to_string(last) +
                           ", is cut off by the end of the input after " +
                           std::to_string(cut.size() - last) + " bytes"),
              std::string::npos)
        << run.out;
    const ToolRun json = Tool({"probe", Path("cut.bin"), "--stats", "--json"});
    EXPECT_NE(json.out.find("\"cut\":[{\"record\":"), std::string::npos) << json.out;
}

TEST_F(Wztool, BadUsageAndMissingFilesFailWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::string missing = Path("does-not-exist");
    // The cases with a bad option also name a file that does not exist. Expecting the option's
    // message there checks that arguments are judged before any file is opened. A directory can be
    // opened but not read, hence its different message.
    const std::vector<Case> cases = {
        {{}, "usage"},
        {{"frobnicate"}, "unknown command"},
        {{"probe"}, "exactly one FILE"},
        {{"probe", missing}, "cannot open"},
        {{"probe", dir_.string()}, "cannot read"},
        {{"probe", missing, "--chunk", "0"}, "--chunk"},
        {{"probe", missing, "--bogus"}, "unknown option"},
        {{"mux", "--video", missing, Path("o")}, "--format"},
        {{"mux", "--format", "std", Path("o")}, "--video"},
        {{"mux", "--format", "xyz", "--video", missing, Path("o")}, "--format"},
        {{"mux", "--format", "std", "--video", missing, Path("o")}, "cannot open"},
        {{"sample"}, "exactly one OUT"},
        {{"sample", Path("o"), "--size", "351x288"}, "--size"},
        {{"sample", Path("o"), "--codec", "vp9"}, "--codec"},
        {{"sample", Path("o"), "--seconds", "-3"}, "--seconds"},
        {{"sample", (dir_ / "no-dir" / "o").string(), "--seconds", "1"}, "cannot create"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tool(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Accepts 1 or 2 but neither success nor -1, so a crash does not pass for a reported
        // error.
        EXPECT_GT(run.status, 0) << joined;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << joined << "-> " << run.err;
    }
    // Help is success and goes to stdout, for the tool and each command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"probe", "--help"}, {"mux", "--help"}, {"sample", "--help"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("usage: wztool"), std::string::npos);
    }
}

// Every spelling of an option's value reads the same: the next word (whatever it starts
// with) or after '='; a repeated option keeps its last value; "--" ends the options.
TEST_F(Wztool, OptionValuesReadTheSameInEverySpelling) {
    const std::string in = Path("in.bin");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "1", "--size", "64x64"}).status, 0);
    // The plain spelling, whose output the other spellings have to reproduce exactly.
    const ToolRun reference = Tool({"probe", in, "--json", "--chunk", "997"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"probe", in, "--json", "--chunk=997"},
          {"probe", "--chunk", "5", "--json", in, "--chunk", "997"},
          {"probe", "--json", "--chunk", "997", "--", in}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, reference.out) << args[2];
    }
    const ToolRun missing = Tool({"probe", in, "--chunk"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("option --chunk needs a value"), std::string::npos) << missing.err;
    // A value that looks like an option is still the value.
    const ToolRun dashed = Tool({"play", in, "--keys", "-,bogus"});
    EXPECT_EQ(dashed.status, 2);
    EXPECT_NE(dashed.err.find("unknown key 'bogus'"), std::string::npos) << dashed.err;
}

// Every output the tool writes is checked on write and on close: a failure exits 1 naming
// the output and the reason, and leaves no partial file; a device named as the output
// (/dev/full) is never removed.
class WriteFailures : public Wztool {
protected:
    // The base SetUp runs first because Tool and Path need its tool_ and dir_. The inputs are made
    // here, with no limit in force, so that in the tests only the output under test can fail.
    void SetUp() override {
        Wztool::SetUp();
        if (!fs::is_character_file(kFull)) GTEST_SKIP() << kFull << " is not there";
        ASSERT_EQ(Tool({"sample", Path("in.wz"), "--seconds", "2", "-q"}).status, 0);
        ASSERT_EQ(Tool({"extract", Path("in.wz"), "--video", Path("in.h264"), "-q"}).status, 0);
    }
    // The commands, each writing OUT.
    std::vector<std::vector<std::string>> Writers(const std::string& out, const std::string& picture) {
        const std::string in = Path("in.wz");
        return {{"convert", in, out, "--format", "mkv"},
                {"convert", in, out, "--format", "mp4"},
                {"extract", in, "--video", out},
                {"extract", in, "--audio", out},
                {"sample", out, "--seconds", "2"},
                {"mux", "--format", "std", "--video", Path("in.h264"), out},
                {"snapshot", in, "--at", "1", picture}};
    }
    static constexpr const char* kFull = "/dev/full";
};

TEST_F(WriteFailures, AFullDeviceGivesExitOneWithThePathAndTheReason) {
    // snapshot takes its picture format from the name: a link with one, to the device.
    const std::string picture = Path("full.png");
    fs::create_symlink(kFull, picture);
    for (const auto& args : Writers(kFull, picture)) {
        const ToolRun run = Tool(args);
        // The two branches differ in type, so the result is a temporary string, and the const
        // reference keeps it alive for the rest of the pass. For snapshot the message has to name
        // the link as given, not the device behind it.
        const std::string& named = args[0] == "snapshot" ? picture : kFull;
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[2] << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write " + named + ": No space left on device"), std::string::npos)
            << args[0] << " " << args[2] << ": " << run.err;
        // Stops the test at once: with the device gone, the later commands would create an
        // ordinary file in its place and their results would mean nothing.
        ASSERT_TRUE(fs::is_character_file(kFull)) << args[0] << " removed " << kFull;
    }
    EXPECT_TRUE(fs::is_symlink(picture));
    // Listings and summaries on standard output.
    const std::string in = Path("in.wz");
    // convert is in the list because its summary goes to standard output while the film itself
    // goes to an ordinary file. Here the summary alone fails, and the status must still be 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"probe", in}, {"probe", in, "--json"}, {"probe", in, "--stats"},
          {"index", in}, {"index", in, "--json"}, {"convert", in, Path("out.mkv")}}) {
        const ToolRun run = Tool(args, "", kFull);
        EXPECT_EQ(run.status, 1) << args[0] << " " << args.back() << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write standard output: No space left on device"), std::string::npos)
            << args[0] << ": " << run.err;
    }
}

TEST_F(WriteFailures, AFileCutShortIsRemoved) {
    // A file size limit of 4 KiB (with its signal ignored, so writes fail with EFBIG): every
    // output here is larger.
    const std::string limit = "ulimit -f 4; trap '' XFSZ; ";
    const std::string out = Path("out.bin"), picture = Path("out.png");
    for (const auto& args : Writers(out, picture)) {
        // The limit and the ignored signal pass from the shell to wztool. With the signal's
        // default action the tool would be killed, giving status -1 and no message to check.
        const ToolRun run = Tool(args, limit);
        const std::string& named = args[0] == "snapshot" ? picture : out;
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[2] << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write " + named + ": File too large"), std::string::npos)
            << args[0] << " " << args[2] << ": " << run.err;
        EXPECT_FALSE(fs::exists(named)) << args[0] << " " << args[2] << " left " << named;
    }
}

// One rule for the exit status: 2 for arguments that cannot go together, standard input
// where the command needs to seek among them.
TEST_F(Wztool, StandardInputWhereACommandMustSeekIsAUsageError) {
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "1", "--size", "64x64", "-q"}).status, 0);
    // Feeds a valid stream to standard input, so the refusal can only come from the options and
    // not from bad or empty data.
    const std::string piped = "cat '" + in + "' | ";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "-", Path("o.mkv"), "--from", "0.5"},
          {"convert", "-", Path("o.mkv"), "--to", "0.5"},
          {"extract", "-", "--video", Path("o.h264"), "--from", "0.5"},
          {"snapshot", "-", "--at", "0.5", Path("o.png")},
          {"snapshot", "-", "--every", "1", dir_.string()},
          {"index", "-"}}) {
        const ToolRun run = Tool(args, piped);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[3] << ": " << run.err;
        EXPECT_NE(run.err.find("seek"), std::string::npos) << run.err;
    }
    // The refusal has to come before the output is created, so not even an empty file may be left
    // behind.
    EXPECT_FALSE(fs::exists(Path("o.mkv")));
}

// The help texts keep one width (no line wraps in the middle of a paragraph on a terminal
// of 92 columns), and the tool's list names every command with its options.
TEST_F(Wztool, HelpTextsKeepOneWidthAndTheListShowsTheOptions) {
    constexpr size_t kColumns = 92;
    const ToolRun list = Tool({"--help"});
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("  play FILE [--autoexit] [--no-sound] [--snapshot-dir DIR] [--keys LIST]\n"),
              std::string::npos)
        << list.out;
    // The empty name stands for the tool's own list, fetched above, so that it goes through the
    // same width check as the help of each command.
    for (const char* command : {"", "probe", "mux", "sample", "convert", "extract", "snapshot", "index", "play"}) {
        const ToolRun help = *command ? Tool({"help", command}) : list;
        EXPECT_EQ(help.status, 0);
        if (*command) {
            // The newline and two spaces in front tie the match to the start of an entry. The
            // space behind stops a longer name with the same beginning from matching.
            EXPECT_NE(list.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        }
        for (const std::string& line : Lines(help.out))
            EXPECT_LE(line.size(), kColumns) << command << ": " << line;
    }
}

// The project's one version: the tool, the pkg-config file, the CMake package and the man
// page say the same.
TEST_F(Wztool, EveryPlaceShowsTheOneVersion) {
    const std::string version = WZ_PROJECT_VERSION;
    const ToolRun run = Tool({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "wztool (wzdecode) " + version + "\n");
    // tool_ is <build>/bin/wztool, so two steps up is the build folder, where the generated files
    // lie.
    const fs::path build = tool_.parent_path().parent_path();
    // The newlines on both sides make this a match of the whole line: a version that merely begins
    // the same, as 1.2 does 1.2.3, is not accepted.
    EXPECT_NE(Slurp(build / "wzdecode.pc").find("\nVersion: " + version + "\n"), std::string::npos);
    EXPECT_NE(Slurp(build / "wzdecodeConfigVersion.cmake").find("\"" + version + "\""), std::string::npos);
    const fs::path man = build / "man" / "wztool.1";
    // Comes after the other places have been checked, so a machine without help2man still tests
    // those.
    if (!fs::exists(man)) GTEST_SKIP() << "no man page (help2man not installed)";
    const std::string page = Slurp(man);
    EXPECT_NE(page.find("\"wzdecode " + version + "\""), std::string::npos) << page.substr(0, 300);
    // Every command's own help is in it.
    for (const char* command : {"probe", "mux", "sample", "convert", "extract", "snapshot", "index", "play"})
        EXPECT_NE(page.find(std::string(".SS ") + command + "\n.nf\nusage: wztool " + command),
                  std::string::npos)
            << command;
}

// sample and mux print a summary (-q: nothing) and, asked for, a progress bar that ends at
// 100 %.
TEST_F(Wztool, SampleAndMuxSummariseWhatTheyWrote) {
    const std::string in = Path("in.wz");
    const ToolRun sample = Tool({"sample", in, "--seconds", "2", "--size", "64x64", "--progress"});
    ASSERT_EQ(sample.status, 0) << sample.err;
    // Searching backwards from position 0 can match only at 0, so this tests how the text starts.
    // What follows the span is left open.
    EXPECT_EQ(sample.out.rfind(in + ": std format, 50 video frames (2 key, 48 P, 0 B; H.264 64x64, 25 fps), "
                                    "50 sound blocks (mu-law, 8000 Hz mono), span 2.000 s, ", 0), 0u)
        << sample.out;
    // The bar redraws itself after a carriage return, so the text behind the last one is its final
    // state. Without any, rfind gives npos, adding 1 wraps to 0, and the whole text is taken.
    const std::string bar = sample.err.substr(sample.err.rfind('\r') + 1);
    EXPECT_EQ(bar.rfind("sample: 100% [", 0), 0u) << sample.err;
    ASSERT_EQ(Tool({"extract", in, "--video", Path("in.h264"), "-q"}).status, 0);
    const ToolRun mux = Tool({"mux", "--format", "avs", "--video", Path("in.h264"), Path("out.wz"), "--progress"});
    ASSERT_EQ(mux.status, 0) << mux.err;
    EXPECT_EQ(mux.out.rfind(Path("out.wz") + ": avs format, 50 video frames (2 key, 48 P, 0 B; H.264 64x64, "
                                              "25 fps), no sound, span 2.000 s, ", 0), 0u)
        << mux.out;
    EXPECT_NE(mux.err.find("mux: 100% ["), std::string::npos) << mux.err;
    for (const std::vector<std::string>& quiet :
         {std::vector<std::string>{"sample", in, "--seconds", "1", "-q"},
          {"mux", "--format", "std", "--video", Path("in.h264"), Path("out.wz"), "-q"}}) {
        const ToolRun run = Tool(quiet);
        EXPECT_EQ(run.status, 0) << run.err;
        // Joining both streams checks in one go that neither holds a summary, a bar or a warning.
        EXPECT_EQ(run.out + run.err, "") << quiet[0];
    }
}

}  // namespace
