// End-to-end playback figures: a 704x576 H.264 stream through an instance in direct delivery
// against the bare H.264 decoder (the instance's overhead), and many paced 704x576 25 fps
// instances at once (pictures delivered against real time, CPU load, memory per instance),
// H.264 and MPEG-4 with and without deblocking.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoders/h264_library.h"
#include "decoders/h264_video_decoder.h"
#include "engine/playback_instance.h"
#include "wzdecode/wzdec.h"
#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace {

// Encodes two seconds of test pattern per codec, once, and uses it both as bare frames and wrapped
// in the standard stream format. The first two benchmarks decode the same H.264 frames, directly
// and through an instance, so their difference is the cost of the instance. The real-time
// benchmarks open many instances, feed each from its own thread in an endless loop and count what
// reaches the callbacks during a fixed stretch of time. Counting runs through a Counter whose
// address is handed to the instance as its user value, so it has to outlive that instance.
constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrames = 50;
constexpr int kFrameRate = 25;

// Both members describe the same pictures: frames goes to the bare decoder, stream to the
// instances.
struct Material {
    std::vector<wz::samplegen::EncodedFrame> frames;
    std::vector<uint8_t> stream;  // standard format, two seconds
};

// The test pattern at D1 in the standard format, two seconds: codec 4 H.264, 1 MPEG-4 Part 2.
Material MakeD1(wz::samplegen::Codec codec) {
    std::string error;
    Material m;
    wz::samplegen::VideoParams params;
    params.codec = codec;
    params.width = kWidth;
    params.height = kHeight;
    params.frames = kFrames;
    params.gop = 25;
    if (!wz::samplegen::EncodeTestPattern(params, &m.frames, &error)) {
        std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
        std::exit(1);
    }
    wz::writer::StreamWriter out(wz::writer::Format::Standard);
    uint32_t sequence = 0;
    for (size_t i = 0; i < m.frames.size(); ++i) {
        wz::writer::VideoFrame v;
        v.kind = m.frames[i].key ? wz::writer::VideoKind::Key : wz::writer::VideoKind::P;
        v.encoding = codec == wz::samplegen::Codec::H264 ? 4 : 1;
        v.width = kWidth;
        v.height = kHeight;
        v.frame_rate = kFrameRate;
        // The time stamp advances by one second every 25 frames: frames 0 to 24 carry second 0,
        // frames 25 to 49 second 1.
        v.datetime = wz::writer::PackDateTime(2026, 1, 1, 0, 0, static_cast<int>(i / kFrameRate));
        v.sequence = ++sequence;
        v.payload = m.frames[i].data;
        out.AddVideo(v);
    }
    out.AddText("end");
    m.stream = out.bytes();
    return m;
}

// An instance opens only with the outside H.264 library loaded, whatever it plays.
void LoadH264Library() {
    // The initialiser of a static local runs once, so later calls cost almost nothing. A failed
    // load ends the program, as no instance benchmark could run without it.
    static const bool loaded = [] {
        std::string error;
        if (!wz::decoders::ProcessH264Library().LoadFromFolder(WZ_PLAYBACK_BENCH_LIB_DIR, &error)) {
            std::fprintf(stderr, "H.264 library: %s\n", error.c_str());
            std::exit(1);
        }
        return true;
    }();
    (void)loaded;
}

// The material is built at the first call and then shared. Benchmarks fetch it before their timed
// loop, so the encoding is not measured.
const Material& D1() {
    LoadH264Library();
    static const Material material = MakeD1(wz::samplegen::Codec::H264);
    return material;
}

const Material& Mpeg4D1() {
    LoadH264Library();
    static const Material material = MakeD1(wz::samplegen::Codec::Mpeg4);
    return material;
}

// Atomic because in the paced runs the callbacks add to it from other threads while the benchmark
// thread resets and reads it.
struct Counter {
    std::atomic<uint64_t> pictures{0};
};

void CountPicture(uintptr_t user, uint8_t* data, uint32_t, uint32_t type, uint32_t, uint32_t,
                  uint32_t) {
    // Counts only calls of type 1 that carry data and ignores any others. Relaxed order is enough
    // because nothing but the number itself is read through it.
    if (type == 1 && data)
        reinterpret_cast<Counter*>(user)->pictures.fetch_add(1, std::memory_order_relaxed);
}

// Only the address of the counter is stored, so the caller must keep it alive and in place while
// the instance can still call back.
wz::PlaybackOpenParams Params(Counter& counter, bool direct) {
    wz::PlaybackOpenParams p;
    p.user = reinterpret_cast<uintptr_t>(&counter);
    p.callback = &CountPicture;
    p.picture_buffer_count = 8;
    p.play_mode = 0;
    p.direct_delivery = direct;
    return p;
}

// Hands the stream over in pieces cut without regard to record borders. A stream of 150000 bytes
// goes in as 65536, 65536 and 18928.
void FeedStream(wz::PlaybackInstance& instance, std::vector<uint8_t>& bytes) {
    constexpr size_t kChunk = 64 * 1024;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        instance.Input(bytes.data() + at,
                       static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
    }
}

void BM_BareH264Decoder_D1(benchmark::State& state) {
    const Material& m = D1();
    wz::decoders::H264VideoDecoder decoder;
    decoder.Open();
    std::vector<uint8_t> picture(size_t{kWidth} * kHeight * 3 / 2);
    wz::decoders::VideoRequest request;
    request.picture = picture.data();
    request.width = kWidth;
    request.height = kHeight;
    request.h264_variant = 1;
    for (auto _ : state) {
        for (const auto& frame : m.frames) {
            request.payload = frame.data;
            benchmark::DoNotOptimize(decoder.Decode(request));
        }
    }
    decoder.Close();
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BareH264Decoder_D1)->Unit(benchmark::kMillisecond);

void BM_InstanceDirectDelivery_D1(benchmark::State& state) {
    const Material& m = D1();
    // A private copy, because the instance takes a non-const pointer and the shared material must
    // stay untouched.
    std::vector<uint8_t> bytes = m.stream;
    // Declared before the instance so that it is destroyed after it.
    Counter counter;
    wz::PlaybackInstance instance;
    if (instance.Open(Params(counter, true)) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) FeedStream(instance, bytes);
    instance.Close();
    // Items are the pictures that reached the callback, not the frames fed in.
    state.SetItemsProcessed(static_cast<int64_t>(counter.pictures.load()));
}
BENCHMARK(BM_InstanceDirectDelivery_D1)->Unit(benchmark::kMillisecond);

// User and system time of all threads in the process, so the writer threads that feed the
// instances are included.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident size in pages: with 4096-byte pages, 25600 pages are
// 100 MiB.
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// N paced instances, each fed by its own writer thread as fast as the queues allow, for a
// fixed stretch of real time. Reports the pictures delivered against 25 per second per
// instance (1.0 = real time kept), the worst instance, the CPU cores kept busy and the
// resident memory each instance adds.
void RealTimeInstances(benchmark::State& state, const Material& m, uint32_t bit_rate_hint) {
    const int n = static_cast<int>(state.range(0));
    constexpr double kSeconds = 4.0;
    for (auto _ : state) {
        // Taken before the stream copies are made, so each instance's own copy of the stream
        // counts towards its memory figure.
        const double rss_before = ResidentMiB();
        // Held by pointer because the instances keep the counters' addresses, which must not move
        // when the vector grows; an atomic could not be moved anyway.
        std::vector<std::unique_ptr<Counter>> counters;
        std::vector<std::unique_ptr<wz::PlaybackInstance>> instances;
        std::vector<std::vector<uint8_t>> streams(static_cast<size_t>(n), m.stream);
        for (int i = 0; i < n; ++i) {
            counters.push_back(std::make_unique<Counter>());
            instances.push_back(std::make_unique<wz::PlaybackInstance>());
            if (instances.back()->Open(Params(*counters.back(), false)) != 0) {
                state.SkipWithError("open failed");
                return;
            }
            // Control takes a pointer to a writable value, hence the local copy. Zero means that
            // no hint is sent at all.
            uint32_t hint = bit_rate_hint;
            if (hint != 0) instances.back()->Control(DEC_CTRL_SET_BITRATE_HINT, &hint);
        }
        std::atomic<bool> feeding{true};
        std::vector<std::thread> writers;
        for (int i = 0; i < n; ++i) {
            // The index is captured by value, since the loop variable has moved on by the time the
            // thread runs. The flag is checked only between full passes over the stream.
            writers.emplace_back([&, i] {
                while (feeding.load())
                    FeedStream(*instances[static_cast<size_t>(i)], streams[static_cast<size_t>(i)]);
            });
        }
        // Let every queue fill before the clocks start.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double rss_running = ResidentMiB();
        // Clears anything counted during the filling phase, so only pictures from Start onwards
        // count.
        for (auto& counter : counters) counter->pictures.store(0);
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& instance : instances) instance->Start();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        // The measured time is used instead of kSeconds because a sleep may last longer than asked
        // for.
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ProcessCpuSeconds() - cpu0;
        // Read while the instances are still playing, so pictures delivered during the shutdown do
        // not improve the result.
        uint64_t total = 0;
        uint64_t worst = UINT64_MAX;
        for (auto& counter : counters) {
            const uint64_t pictures = counter->pictures.load();
            total += pictures;
            worst = std::min(worst, pictures);
        }
        // The order matters. The flag goes down first so that a released writer does not begin
        // another pass, Reset then frees the waiting ones, and the instances are closed only after
        // the threads using them have been joined.
        feeding.store(false);
        for (auto& instance : instances) instance->Reset(2);  // releases the waiting writers
        for (auto& writer : writers) writer.join();
        for (auto& instance : instances) instance->Close();

        // Over exactly 4 seconds each instance should deliver 100 pictures, so 8 instances with
        // 790 in total give 790 / 800 = 0.9875.
        const double expected = kFrameRate * wall;
        state.counters["delivered_vs_realtime"] = static_cast<double>(total) / (expected * n);
        state.counters["worst_instance"] = static_cast<double>(worst) / expected;
        // 6 seconds of CPU time within 4 seconds of real time count as 1.5 cores.
        state.counters["busy_cores"] = cpu / wall;
        state.counters["MiB_per_instance"] = (rss_running - rss_before) / n;
    }
}
void BM_RealTimeInstances_D1(benchmark::State& state) {
    RealTimeInstances(state, D1(), 0);
}
// One iteration already lasts a fixed stretch of seconds, so it is not repeated. Real time is used
// because the benchmark thread mostly sleeps.
BENCHMARK(BM_RealTimeInstances_D1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// MPEG-4 at D1: range(1) 0 plain, 1 deblocked (a bit-rate hint the deblocking rule takes).
void BM_RealTimeInstancesMpeg4_D1(benchmark::State& state) {
    constexpr uint32_t kDeblockingHint = 500000;  // below 655360, the D1 threshold
    RealTimeInstances(state, Mpeg4D1(), state.range(1) != 0 ? kDeblockingHint : 0);
}
BENCHMARK(BM_RealTimeInstancesMpeg4_D1)
    ->Args({128, 0})
    ->Args({128, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
