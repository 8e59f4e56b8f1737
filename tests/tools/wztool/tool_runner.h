// Runs the built wztool (and ffmpeg/ffprobe) from the tests: a fixture with its own
// temporary folder, skipping where ffmpeg is not installed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wz::tool::testing {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector rather than an error, so a caller sees
// missing output as no output.
inline std::vector<uint8_t> Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shell takes everything between single quotes literally and knows no escape inside them. A
// quote in the word therefore closes the quoting, adds an escaped quote and reopens it: it's
// becomes 'it'\''s'.
inline std::string Quote(const std::string& word) {
    std::string q(1, '\'');
    for (char c : word) {
        if (c == '\'') q.append("'\\''");
        else q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

struct RunResult {
    int status = -1;  // -1: killed by a signal
    std::string out;
    std::string err;
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("WZ_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "WZ_BUILD_DIR not set";
        tool_ = (fs::path(build) / "bin" / "wztool").string();
        if (std::system("ffprobe -version >/dev/null 2>&1") != 0 || std::system("ffmpeg -version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ffprobe/ffmpeg not installed (scripts/setup installs them)";
        // The process id and the test name keep the folders of tests running in parallel apart.
        dir_ = fs::temp_directory_path() / ("wztool_convert_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp has failed or skipped; dir_ is then still
        // empty and there is nothing to delete.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    RunResult Shell(const std::string& command) {
        const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
        const int raw = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
        RunResult run;
        if (WIFEXITED(raw) && WEXITSTATUS(raw) < 128) run.status = WEXITSTATUS(raw);
        const auto o = Slurp(out), e = Slurp(err);
        run.out.assign(o.begin(), o.end());
        run.err.assign(e.begin(), e.end());
        return run;
    }
    RunResult Tool(const std::vector<std::string>& args) {
        std::string command = Quote(tool_);
        for (const auto& a : args) command.append(1, ' ').append(Quote(a));
        return Shell(command);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // ffmpeg's test source (testsrc, or another lavfi source of the same options), 176 x 144
    // at 25 pictures a second for `seconds`, through `encoder` (ffmpeg's codec options and
    // output format) into the elementary stream es. One encoder thread: with one per core
    // the encoders cut pictures into slices and x264 places frames by the core count, so
    // the stream would differ from machine to machine.
    RunResult EncodeTestSource(const std::string& encoder, double seconds, const std::string& es,
                               const std::string& source = "testsrc") {
        return Shell("ffmpeg -v error -y -f lavfi -i " + source + "=size=176x144:rate=25 -t " +
                     std::to_string(seconds) + " -threads 1 " + encoder + " " + Quote(es));
    }
    // A 440 Hz tone of `seconds`, 8 kHz mono PCM16, in the WAV file wav.
    RunResult MakeTone(int seconds, const std::string& wav) {
        return Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" +
                     std::to_string(seconds) + " -ac 1 -c:a pcm_s16le " + Quote(wav));
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // ffprobe's "key=value" lines of the streams (counting the decoded frames) and format.
    std::string Probe(const std::string& file) {
        const RunResult run = Shell("ffprobe -v error -count_frames -show_entries "
                              "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate:format=duration,nb_streams "
                              "-of default=noprint_wrappers=1 " + Quote(file));
        // A failed probe is recorded without ending the test; the caller still gets whatever was
        // printed.
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    std::string tool_;
    fs::path dir_;
};

}  // namespace wz::tool::testing
