// Shared pieces of the playback tests: real sample streams, a recording callback, stand-in
// decoders and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "decoders/decode_interface.h"
#include "engine/decoder_set.h"
#include "engine/playback_instance.h"
#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace wz {
// Reads the instance's picture state for the tests.
class PlaybackInstanceProbe {
  public:
    static const uint8_t* CurrentPicture(const PlaybackInstance& instance);
    static const uint8_t* SnapshotBlock(const PlaybackInstance& instance);
};
}  // namespace wz

namespace wz::playback_test {

// Upper bound of every wait of the tests: long enough for a loaded sanitizer build, short
// enough that a deadlock fails instead of hanging CI. Never a pacing assertion.
inline constexpr std::chrono::seconds kWaitBound{20};

// Polls condition until it holds or the bound passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound =
                   std::chrono::duration_cast<std::chrono::milliseconds>(kWaitBound));

// One callback call as the client saw it.
struct Delivery {
    uint32_t type = 0;
    bool null_picture = false;
    uint32_t bytes = 0;
    uint32_t a = 0;                // width or bits per sample
    uint32_t b = 0;                // height or sample rate
    int counter = -1;              // frame number read from the test pattern's counter strip
    uint8_t first_byte = 0;        // first picture byte (stand-in decoders write their call index)
    std::vector<uint8_t> picture;  // the whole picture, when the recorder keeps pictures
    std::vector<uint8_t> sound;    // sound bytes
    std::thread::id thread;
};

// Records every callback; optionally holds sound callbacks until released.
class Recorder {
  public:
    static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type, uint32_t a,
                         uint32_t b, uint32_t zero);
    uintptr_t user() { return reinterpret_cast<uintptr_t>(this); }

    std::vector<Delivery> Snapshot() const;
    std::vector<Delivery> Pictures() const;  // non-null pictures
    size_t PictureCount() const;
    size_t NullPictureCount() const;
    size_t SoundCount() const;
    // Counter values of the non-null pictures, in delivery order.
    std::vector<int> Counters() const;

    // Pictures are copied into their Delivery (set before any delivery).
    void KeepPictures() { keep_pictures_.store(true); }

    // While set, a sound callback waits (bounded) until ReleaseSound.
    void HoldSound() { hold_sound_.store(true); }
    void ReleaseSound();
    size_t SoundCallsEntered() const { return sound_entered_.load(); }

  private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;  // guarded by mutex_
    std::atomic<bool> hold_sound_{false};
    std::atomic<bool> keep_pictures_{false};
    std::atomic<size_t> sound_entered_{0};
    std::condition_variable released_;
};

// Frame number of an I420 picture of the test pattern, -1 when the size is implausible.
int ReadCounter(const uint8_t* picture, uint32_t width, uint32_t height);

// Loads the outside H.264 library from the build's lib folder once per process; false
// (with a message) when it is not there.
bool LoadH264Library(std::string* error);

struct SampleStream {
    samplegen::Codec codec = samplegen::Codec::H264;
    int width = 352;
    int height = 288;
    int frame_rate = 25;
    int frames = 25;
    int gop = 25;
    uint32_t first_second = 0;  // datetime seconds of frame 0 from 2026-01-01 00:00:00
    writer::Format format = writer::Format::Standard;
    uint32_t interlace_mode = 0;
    int b_frames = 0;  // B frames between references (closed groups)
    // A 40 ms block of 8 kHz mu-law sound after every video frame, as recorders interleave
    // it: the stream's last record is then sound.
    bool sound = false;
};

// The pictures the bare decoder of the sample's codec makes of its frames, each through the
// deinterlace filter as the instance applies it for the sample's interlace mode.
std::vector<std::vector<uint8_t>> ReferencePictures(const SampleStream& sample);

// The encoded frames of a sample, cached per sample for the process.
const std::vector<samplegen::EncodedFrame>& EncodedFrames(const SampleStream& sample);

// Appends the sample's frames to a stream of the sample's format; frames 'frame_rate' apart share a
// second of the datetime, key frames carry the sample's size and rate.
void AppendVideo(writer::StreamWriter& out, const SampleStream& sample, uint32_t* sequence);

// A whole stream of a sample in its format; without sound a text record closes it.
std::vector<uint8_t> BuildStream(const SampleStream& sample);

// The sound block AppendVideo writes after each frame when the sample has sound.
inline constexpr uint32_t kSampleSoundBlockBytes = 320;

// Feeds bytes in chunks of chunk bytes (the instance reads them in place).
void Feed(PlaybackInstance& instance, std::vector<uint8_t>& bytes, size_t chunk = 4096);

// A decoder that returns scripted results and checks that no two of its calls overlap. It
// stands in for a video decoder or for the audio decoder.
class ScriptedDecoder final : public decoders::VideoDecoder, public decoders::AudioDecoder {
  public:
    decoders::VideoResult Decode(const decoders::VideoRequest& request) override;
    decoders::AudioResult Decode(const decoders::AudioRequest& request) override;
    // Gives held_back pictures (first byte 0xD0 + the drain's index), then none; a Reset
    // forgets them.
    decoders::VideoResult Drain(const decoders::VideoRequest& request) override;
    int32_t Reset() override;

    // Result of the n-th Decode (0-based); calls past the script return default_result.
    // Positive: a picture / sound (Produced), 0: Nothing, negative: Failed.
    std::vector<int32_t> script;
    int32_t default_result = 1;
    // Output bytes written on a positive result: the first byte is the call's index.
    uint32_t output_bytes = 1;
    std::chrono::microseconds decode_time{0};  // time spent inside each Decode
    std::function<void(int index)> on_decode;  // runs inside each Decode
    // Fills the output on a positive result instead of the call index (a, b: width, height).
    std::function<void(uint8_t* output, int32_t a, int32_t b)> fill;
    // Which hint of a video request goes into hints: the MPEG-4 decoder's bit-rate hint, or
    // (false) the H.264 decoder's variant.
    bool reads_bit_rate_hint = false;

    std::atomic<int> held_back{0};
    std::atomic<int> decodes{0};
    std::atomic<int> drains{0};  // Drain calls, pictures or not
    std::atomic<int> resets{0};
    std::atomic<int> overlaps{0};  // a call began while another was inside
    std::vector<int32_t> hints;    // the hint of each Decode and Drain, guarded by being single-threaded
    std::vector<int32_t> lengths;

  private:
    // One scripted call: the result as a number (bytes written when output_bytes > 1).
    int32_t Run(size_t input_length, uint8_t* output, int32_t a, int32_t b, int32_t hint);
    std::atomic<int> inside_{0};
};

// Video stand-in stream: a key frame and P frames with tiny payloads (no real codec).
struct FakeVideo {
    uint32_t width = 352;
    uint32_t height = 288;
    uint32_t frame_rate = 25;
    uint32_t encoding = 4;
    uint32_t datetime = 0;
};
void AppendFakeFrame(writer::StreamWriter& out, const FakeVideo& video, writer::VideoKind kind,
                     uint32_t sequence, uint32_t payload_bytes = 16);

// Key frame plus P frames of a stand-in stream, closed by a text record.
std::vector<uint8_t> FakeStream(int frames, uint32_t frame_rate = 25, uint32_t first_sequence = 1);

// Stand-ins for all three decoders: no outside library is involved.
struct StandIns {
    StandIns() { mpeg4.reads_bit_rate_hint = true; }
    ScriptedDecoder h264;
    ScriptedDecoder mpeg4;
    ScriptedDecoder audio;
    DecoderOverrides overrides() { return {&h264, &mpeg4, &audio}; }
};

uint32_t DateTime(uint32_t seconds_from_2026);

PlaybackOpenParams Params(Recorder& recorder, int32_t buffers = 4, bool direct = false,
                          uint32_t play_mode = 0);

// Runs a body on its own thread and tells whether it has returned. The destructor joins
// within the wait bound, or aborts the test program rather than hang.
class Writer {
  public:
    explicit Writer(std::function<void()> body);
    ~Writer();
    bool Done() const { return done_.load(); }
    // Waits (bounded) for the body to return.
    bool JoinBounded();

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace wz::playback_test
