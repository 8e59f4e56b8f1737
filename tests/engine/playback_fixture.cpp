// Shared pieces of the playback tests.
#include "playback_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "decoders/h264_library.h"
#include "decoders/h264_video_decoder.h"
#include "decoders/mpeg4_decoder.h"
#include "engine/deinterlace/deinterlace.h"

namespace wz {

// Reads through session_ unchecked, so the instance must hold a session. The pointer is one atomic
// load and gives the caller no ownership of the picture.
const uint8_t* PlaybackInstanceProbe::CurrentPicture(const PlaybackInstance& instance) {
    return instance.session_->current_picture.load();
}

const uint8_t* PlaybackInstanceProbe::SnapshotBlock(const PlaybackInstance& instance) {
    return instance.snapshot_block_.get();
}

}  // namespace wz

namespace wz::playback_test {

// Polls every 2 ms on the calling thread. The condition is tested before the deadline, so one that
// already holds returns at once, and even a zero bound tests it once.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads a 16-bit number shown as 16 bright or dark cells along the bottom of the luma plane,
// highest bit at the left. Returns -1 for a null picture or one too small to have a pixel per cell
// and a two-row strip.
int ReadCounter(const uint8_t* picture, uint32_t width, uint32_t height) {
    if (!picture || width < 16 || height < 24) return -1;
    // The strip is a twelfth of the height, rounded down to even: 288 rows give 24, so row 276 in
    // its middle is sampled.
    const uint32_t strip = std::max<uint32_t>(2, (height / 12) & ~1u);
    const uint32_t y = height - strip / 2;
    int value = 0;
    for (uint32_t bit = 0; bit < 16; ++bit) {
        // The middle of the cell, away from edges that coding may blur: at width 352 bit 0 is read
        // at x = 11 and bit 1 at x = 33.
        const uint32_t x = (width * bit / 16 + width * (bit + 1) / 16) / 2;
        value = value << 1 | (picture[size_t{y} * width + x] > 128 ? 1 : 0);
    }
    return value;
}

// Runs on whichever thread delivers. The data is copied or reduced to a few values here, so tests
// can look at a delivery after the call has returned. For pictures a and b are width and height.
void WZDEC_CALLBACK Recorder::Callback(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type, uint32_t a,
                        uint32_t b, uint32_t zero) {
    auto* self = reinterpret_cast<Recorder*>(user);
    EXPECT_EQ(zero, 0u);
    Delivery d;
    d.type = type;
    d.null_picture = type == 1 && data == nullptr;
    d.bytes = bytes;
    d.a = a;
    d.b = b;
    d.thread = std::this_thread::get_id();
    if (type == 1 && data) {
        EXPECT_EQ(bytes, a * b * 3 / 2);
        d.counter = ReadCounter(data, a, b);
        // Without a fill function ScriptedDecoder puts its call index into this byte, which ties a
        // delivered picture to the decode that made it.
        d.first_byte = bytes > 0 ? data[0] : 0;
        if (self->keep_pictures_.load()) d.picture.assign(data, data + bytes);
    }
    if (type == 2) {
        d.sound.assign(data, data + bytes);
        // Counted before the wait, so a test can see that a sound block has entered the callback
        // while it is still held and not yet recorded.
        self->sound_entered_.fetch_add(1);
        std::unique_lock<std::mutex> lock(self->mutex_);
        // The wait gives up the mutex, so pictures can still be recorded and snapshots taken.
        // After kWaitBound the block is recorded anyway, so a test that never releases the sound
        // does not hang.
        self->released_.wait_for(lock, kWaitBound, [self] { return !self->hold_sound_.load(); });
        self->deliveries_.push_back(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->deliveries_.push_back(std::move(d));
}

void Recorder::ReleaseSound() {
    {
        // The flag changes under the mutex; otherwise a callback that has just tested it, but is
        // not yet waiting, could miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        hold_sound_.store(false);
    }
    released_.notify_all();
}

// Returns a copy, so callers can go through it without the lock while deliveries continue.
std::vector<Delivery> Recorder::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
}

std::vector<Delivery> Recorder::Pictures() const {
    std::vector<Delivery> out;
    for (auto& d : Snapshot()) {
        if (d.type == 1 && !d.null_picture) out.push_back(d);
    }
    return out;
}

size_t Recorder::PictureCount() const {
    return Pictures().size();
}

size_t Recorder::NullPictureCount() const {
    size_t n = 0;
    for (auto& d : Snapshot()) n += d.null_picture ? 1 : 0;
    return n;
}

size_t Recorder::SoundCount() const {
    size_t n = 0;
    for (auto& d : Snapshot()) n += d.type == 2 ? 1 : 0;
    return n;
}

std::vector<int> Recorder::Counters() const {
    std::vector<int> out;
    for (auto& d : Pictures()) out.push_back(d.counter);
    return out;
}

// Loads the process-wide library once. The mutex keeps two callers from loading it together; when
// it is already loaded, error is left untouched.
bool LoadH264Library(std::string* error) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    auto& library = decoders::ProcessH264Library();
    if (library.loaded()) return true;
    // The build tree's lib folder, from the environment when the test runner sets it.
    const char* build = std::getenv("WZ_BUILD_DIR");
    const std::string folder =
        build ? std::string(build) + "/lib" : std::string(WZ_PLAYBACK_TEST_LIB_DIR);
    return library.LoadFromFolder(folder, error);
}

// Encodes each distinct sample once per process. The returned reference stays valid because map
// entries do not move and none is erased. Sound, format, interlace mode and first second are left
// out of the key since they do not affect the encoding.
const std::vector<samplegen::EncodedFrame>& EncodedFrames(const SampleStream& sample) {
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int, int, int, int, int>,
                    std::vector<samplegen::EncodedFrame>>
        cache;
    // Held during encoding too, so a second caller waits for the cached result instead of encoding
    // the same sample again.
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_tuple(static_cast<int>(sample.codec), sample.width, sample.height,
                               sample.frame_rate, sample.frames, sample.gop, sample.b_frames);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    samplegen::VideoParams params;
    params.codec = sample.codec;
    params.width = sample.width;
    params.height = sample.height;
    params.frame_rate = sample.frame_rate;
    params.frames = sample.frames;
    params.gop = sample.gop;
    params.b_frames = sample.b_frames;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    EXPECT_TRUE(samplegen::EncodeTestPattern(params, &frames, &error)) << error;
    return cache.emplace(key, std::move(frames)).first->second;
}

// Counts from midnight on 1 January 2026: 90061 seconds give 2 January, 01:01:01. Days do not
// carry into the next month, so seconds must stay below 31 days, 2678400.
uint32_t DateTime(uint32_t seconds) {
    return writer::PackDateTime(
        2026, 1, 1 + static_cast<int>(seconds / 86400), static_cast<int>(seconds / 3600 % 24),
        static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

// Advances the caller's sequence number before each frame, so samples appended one after another
// are numbered without a gap; starting from 0, the first frame gets 1.
void AppendVideo(writer::StreamWriter& out, const SampleStream& sample, uint32_t* sequence) {
    const auto& frames = EncodedFrames(sample);
    for (size_t i = 0; i < frames.size(); ++i) {
        writer::VideoFrame v;
        v.kind = frames[i].key ? writer::VideoKind::Key
                 : frames[i].b ? writer::VideoKind::B
                               : writer::VideoKind::P;
        v.encoding = sample.codec == samplegen::Codec::H264 ? 4 : 1;
        v.width = static_cast<uint32_t>(sample.width);
        v.height = static_cast<uint32_t>(sample.height);
        v.frame_rate = static_cast<uint32_t>(sample.frame_rate);
        v.interlace_mode = sample.interlace_mode;
        // The time steps once per frame_rate frames: at 25 fps frames 0 to 24 carry first_second
        // and frame 25 the next one. The frame rate must not be 0.
        v.datetime = DateTime(sample.first_second +
                              static_cast<uint32_t>(i / static_cast<size_t>(sample.frame_rate)));
        v.sequence = ++*sequence;
        v.payload = frames[i].data;
        out.AddVideo(v);
        if (sample.sound) {
            static const std::vector<uint8_t> kSilence(kSampleSoundBlockBytes, 0xFF);  // mu-law 0
            writer::AudioFrame a;
            a.codec = writer::kAudioUlaw;
            a.datetime = v.datetime;
            a.payload = kSilence;
            out.AddAudio(a);
        }
    }
}

// Gives the pictures to compare the engine's output with, by running the real decoders directly
// and applying the same deinterlace selection. Frames that produce no picture add no entry and the
// decoder is not drained at the end, so there may be fewer pictures than frames.
std::vector<std::vector<uint8_t>> ReferencePictures(const SampleStream& sample) {
    std::vector<std::vector<uint8_t>> pictures;
    const uint32_t width = static_cast<uint32_t>(sample.width);
    const uint32_t height = static_cast<uint32_t>(sample.height);
    std::vector<uint8_t> buffer(size_t{width} * height * 3 / 2);
    decoders::H264VideoDecoder h264;
    decoders::Mpeg4Decoder mpeg4;
    const bool is_h264 = sample.codec == samplegen::Codec::H264;
    EXPECT_EQ(is_h264 ? h264.Open() : mpeg4.Open(), 0);
    decoders::VideoDecoder& decoder = is_h264 ? static_cast<decoders::VideoDecoder&>(h264) : mpeg4;
    for (const samplegen::EncodedFrame& frame : EncodedFrames(sample)) {
        decoders::VideoRequest request;
        request.payload = frame.data;
        request.picture = buffer.data();
        request.width = sample.width;
        request.height = sample.height;
        request.h264_variant = 1;
        if (decoder.Decode(request).outcome == decoders::DecodeOutcome::Produced) {
            DeinterlaceIfSelected(sample.interlace_mode, buffer.data(), width, height);
            // Stores a copy, since the next decode writes into the same buffer.
            pictures.push_back(buffer);
        }
    }
    h264.Close();
    mpeg4.Close();
    return pictures;
}

std::vector<uint8_t> BuildStream(const SampleStream& sample) {
    writer::StreamWriter out(sample.format);
    uint32_t sequence = 0;
    AppendVideo(out, sample, &sequence);
    if (!sample.sound) out.AddText("end");  // closes the last video frame
    return out.bytes();
}

// The last piece may be shorter: 10 bytes in chunks of 4 go in as 4, 4 and 2. A chunk of 0 would
// never advance.
void Feed(PlaybackInstance& instance, std::vector<uint8_t>& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        instance.Input(bytes.data() + at, static_cast<uint32_t>(n));
    }
}

// Common body of both Decode overloads. The hints and lengths vectors have no lock, so tests
// should read them only when no decoder call is running.
int32_t ScriptedDecoder::Run(size_t input_length, uint8_t* output, int32_t a, int32_t b,
                             int32_t hint) {
    // A non-zero previous value means another call is still inside. Drain and Reset use the same
    // counter, so an overlap between different kinds of call is counted too.
    if (inside_.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Counted on entry, so a test that sees the count rise knows the decode has begun, not that it
    // has ended.
    const int index = decodes.fetch_add(1);
    hints.push_back(hint);
    lengths.push_back(static_cast<int32_t>(input_length));
    if (decode_time.count() > 0) std::this_thread::sleep_for(decode_time);
    if (on_decode) on_decode(index);
    // The script gives the results of the first calls in order; once it is used up, default_result
    // applies.
    const int32_t result = static_cast<size_t>(index) < script.size()
                               ? script[static_cast<size_t>(index)]
                               : default_result;
    // Output is written only for a positive result, and fill takes precedence over the zeroed
    // block. For video a and b are the picture's width and height.
    if (result > 0 && output && fill) {
        fill(output, a, b);
    } else if (result > 0 && output && output_bytes > 0) {
        std::memset(output, 0, output_bytes);
        output[0] = static_cast<uint8_t>(index);
    }
    inside_.fetch_sub(1);
    // A positive result turns into the byte count when one above 1 is set: with output_bytes 100 a
    // scripted 1 returns 100. Zero and negative results pass through unchanged.
    return result > 0 && output_bytes > 1 ? static_cast<int32_t>(output_bytes) : result;
}

namespace {

decoders::DecodeOutcome OutcomeOf(int32_t result) {
    if (result > 0) return decoders::DecodeOutcome::Produced;
    return result == 0 ? decoders::DecodeOutcome::Nothing : decoders::DecodeOutcome::Failed;
}

}  // namespace

decoders::VideoResult ScriptedDecoder::Decode(const decoders::VideoRequest& request) {
    const int32_t result =
        Run(request.payload.size(), request.picture, request.width, request.height,
            reads_bit_rate_hint ? request.bit_rate_hint : request.h264_variant);
    return {OutcomeOf(result), result};
}

decoders::AudioResult ScriptedDecoder::Decode(const decoders::AudioRequest& request) {
    const int32_t result = Run(request.payload.size(), request.pcm, request.encoding, 0, 0);
    if (result <= 0) return {OutcomeOf(result), 0};
    return {decoders::DecodeOutcome::Produced, static_cast<uint32_t>(result)};
}

// Hands out one held-back picture per call until held_back reaches 0, then reports no picture. The
// first byte is 0xD0 plus the drain index, so the third drain writes 0xD2.
decoders::VideoResult ScriptedDecoder::Drain(const decoders::VideoRequest& request) {
    if (inside_.fetch_add(1) != 0) overlaps.fetch_add(1);
    const int index = drains.fetch_add(1);
    hints.push_back(reads_bit_rate_hint ? request.bit_rate_hint : request.h264_variant);
    decoders::VideoResult result = decoders::kNoPicture;
    if (held_back.load() > 0) {
        held_back.fetch_sub(1);
        if (request.picture) request.picture[0] = static_cast<uint8_t>(0xD0 + index);
        result = {decoders::DecodeOutcome::Produced, 1};
    }
    inside_.fetch_sub(1);
    return result;
}

// Drops the held-back pictures, so a later Drain yields nothing, but keeps the decode count and
// with it the place in the script.
int32_t ScriptedDecoder::Reset() {
    if (inside_.fetch_add(1) != 0) overlaps.fetch_add(1);
    resets.fetch_add(1);
    held_back.store(0);
    if (decode_time.count() > 0) std::this_thread::sleep_for(decode_time);
    inside_.fetch_sub(1);
    return 0;
}

// The payload only repeats the low byte of the sequence number, so these frames suit the scripted
// decoders, not real ones.
void AppendFakeFrame(writer::StreamWriter& out, const FakeVideo& video, writer::VideoKind kind,
                     uint32_t sequence, uint32_t payload_bytes) {
    std::vector<uint8_t> payload(payload_bytes, static_cast<uint8_t>(sequence));
    writer::VideoFrame v;
    v.kind = kind;
    v.encoding = video.encoding;
    v.width = video.width;
    v.height = video.height;
    v.frame_rate = video.frame_rate;
    v.datetime = video.datetime;
    v.sequence = sequence;
    v.payload = payload;
    out.AddVideo(v);
}

// One key frame followed by P frames: 3 frames from sequence 20 give key 20, then P 21 and 22. The
// closing text ends the last video frame.
std::vector<uint8_t> FakeStream(int frames, uint32_t frame_rate, uint32_t first_sequence) {
    writer::StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    video.frame_rate = frame_rate;
    for (int i = 0; i < frames; ++i) {
        AppendFakeFrame(out, video, i == 0 ? writer::VideoKind::Key : writer::VideoKind::P,
                        first_sequence + static_cast<uint32_t>(i));
    }
    out.AddText("end");
    return out.bytes();
}

// The recorder is handed over as the callback's user value, so it must outlive every delivery of
// the instance.
PlaybackOpenParams Params(Recorder& recorder, int32_t buffers, bool direct, uint32_t play_mode) {
    PlaybackOpenParams p;
    p.user = recorder.user();
    p.callback = &Recorder::Callback;
    p.picture_buffer_count = buffers;
    p.play_mode = play_mode;
    p.direct_delivery = direct;
    return p;
}

Writer::Writer(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
          body();
          // Set last, so Done() means that the body has returned and the join that follows is
          // short.
          done_.store(true);
      }) {}

Writer::~Writer() {
    if (!thread_.joinable()) return;
    // A writer that never returns would hang the test at its end: fail it instead.
    if (!WaitUntil([this] { return Done(); })) {
        std::fprintf(stderr, "writer thread did not return within the bound\n");
        std::abort();
    }
    thread_.join();
}

// On a timeout the thread stays joinable, so the destructor waits once more and then aborts. After
// success the destructor has nothing left to do.
bool Writer::JoinBounded() {
    if (!WaitUntil([this] { return Done(); })) return false;
    thread_.join();
    return true;
}

}  // namespace wz::playback_test
