// Parse throughput of a recording-like stream and search throughput through random bytes,
// each beside a memcpy of the same bytes in the same chunks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <wzdecode/wzsp.h>

#include "parsing/new_stream.h"
#include "parsing/standard_frame_stream.h"
#include "writer/stream_writer.h"

namespace {

using namespace wz::writer;

// 704x576 H.264 at 25 fps with frames of about 7 KB and a key frame every 25, and 8 kHz
// G.711 audio in 40 ms blocks: 60 seconds, about 11 MB.
struct RecordingStream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> frame_ends;  // offset behind each frame
};

// Builds the stream for a format once and hands out the same object afterwards; a non-empty bytes
// member marks it as built. The format's numeric value is the index, so it must lie in 0 to 2. The
// fixed seed makes repeated runs measure identical bytes.
const RecordingStream& RecordingWithFrames(Format format) {
    static RecordingStream streams[3];
    RecordingStream& out = streams[static_cast<int>(format)];
    if (!out.bytes.empty()) return out;
    std::mt19937 rng(42);
    std::vector<uint8_t> video(21000);
    // Values run from 0x80 to 0xEF, so a payload holds no zero byte and hence no 00 00 01 start
    // code.
    for (auto& b : video) b = static_cast<uint8_t>(0x80 + rng() % 0x70);
    // G.711 takes one byte per sample: 8000 samples/s x 0.040 s = 320 bytes.
    const std::vector<uint8_t> audio(320, 0xD5);
    StreamWriter w(format);
    uint32_t seq = 1;
    for (int s = 0; s < 60; ++s) {
        const uint32_t when = PackDateTime(2025, 6, 1, 12, s / 60, s % 60);
        for (int i = 0; i < 25; ++i) {
            const bool key = i == 0;
            // Other frames get 3500 to 10499 bytes. Both this range and the 20000 of a key frame
            // must stay within the 21000 bytes of video, because first(size) needs that many.
            const size_t size = key ? 20000 : 3500 + rng() % 7000;
            FrameSpan v = w.AddVideo(VideoFrame{.kind = key ? VideoKind::Key : VideoKind::P,
                                                .encoding = 4,
                                                .width = 704,
                                                .height = 576,
                                                .frame_rate = 25,
                                                .datetime = when,
                                                .sequence = seq++,
                                                .payload = std::span(video).first(size)});
            // Video and audio ends are stored in stream order, two per step, 60 x 25 x 2 = 3000 in
            // all. The frame-per-chunk benchmarks cut the stream at these offsets.
            out.frame_ends.push_back(v.offset + v.length);
            FrameSpan a = w.AddAudio(AudioFrame{
                .codec = 22, .rate_code = 2, .channels = 1, .datetime = when, .payload = audio});
            out.frame_ends.push_back(a.offset + a.length);
        }
    }
    // Filled last, after the frame ends, since this is what the check at the top takes as the sign
    // of a finished stream.
    out.bytes = w.bytes();
    return out;
}

const std::vector<uint8_t>& Recording(Format format) {
    return RecordingWithFrames(format).bytes;
}

// 16 MiB from a fixed seed, built on first use. The size is a multiple of 8, so the last 8-byte
// copy ends exactly at the end of the vector.
const std::vector<uint8_t>& RandomBytes() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        bytes.resize(16u << 20);
        std::mt19937_64 rng(7);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
    }
    return bytes;
}

void SetThroughput(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The chunk is fed in place; every record is fetched, as a client does.
void BM_ParseRecording(benchmark::State& state, Format format) {
    // The input call takes a mutable pointer, so the parser is fed a private copy and the shared
    // recording stays as it was built.
    std::vector<uint8_t> stream = Recording(format);
    const size_t chunk = static_cast<size_t>(state.range(0));
    void* handle = WZSP_Init(nullptr, 0);
    size_t records = 0;
    for (auto _ : state) {
        // One handle serves all passes, which keeps WZSP_Init out of the timing; the reset puts it
        // back before the stream starts over at offset 0.
        WZSP_Reset(handle, 1);
        for (size_t off = 0; off < stream.size(); off += chunk) {
            // The last chunk is whatever remains, as the stream length need not be a multiple of
            // the chunk size.
            const size_t n = std::min(chunk, stream.size() - off);
            WZSP_InputData(handle, stream.data() + off, static_cast<uint32_t>(n));
            // Records are valid only until the next input, so the queue is drained to null before
            // another chunk goes in.
            while (WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle)) {
                benchmark::DoNotOptimize(r->payload);
                ++records;
            }
        }
    }
    WZSP_Free(handle);
    // kAvgIterations divides the total by the number of passes, so the counter shows records per
    // pass and does not depend on how long the benchmark ran.
    state.counters["records"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
    SetThroughput(state, stream.size());
}

// One frame per chunk, as a client that writes what it receives frame by frame.
void BM_ParseFramePerChunk(benchmark::State& state, Format format) {
    const RecordingStream& recording = RecordingWithFrames(format);
    std::vector<uint8_t> stream = recording.bytes;
    void* handle = WZSP_Init(nullptr, 0);
    for (auto _ : state) {
        WZSP_Reset(handle, 1);
        size_t off = 0;
        for (size_t end : recording.frame_ends) {
            // A chunk reaches from the previous frame's end to this one's, so the chunks together
            // cover the stream without gaps up to the last end.
            WZSP_InputData(handle, stream.data() + off, static_cast<uint32_t>(end - off));
            while (WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle))
                benchmark::DoNotOptimize(r->payload);
            off = end;
        }
    }
    WZSP_Free(handle);
    SetThroughput(state, stream.size());
}

// The baseline for BM_ParseFramePerChunk: the same cuts, each copied to the start of one buffer.
// That buffer must hold the longest frame, a 20000-byte payload plus its framing.
void BM_MemcpyFramePerChunk(benchmark::State& state) {
    const RecordingStream& recording = RecordingWithFrames(Format::Standard);
    std::vector<uint8_t> dst(65536);
    for (auto _ : state) {
        size_t off = 0;
        for (size_t end : recording.frame_ends) {
            std::memcpy(dst.data(), recording.bytes.data() + off, end - off);
            // Nothing reads dst, so without this barrier the compiler could drop the copies.
            benchmark::ClobberMemory();
            off = end;
        }
    }
    SetThroughput(state, recording.bytes.size());
}

void BM_MemcpyChunks(benchmark::State& state, const std::vector<uint8_t>& source) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> dst(chunk);
    for (auto _ : state) {
        for (size_t off = 0; off < source.size(); off += chunk) {
            const size_t n = std::min(chunk, source.size() - off);
            std::memcpy(dst.data(), source.data() + off, n);
            benchmark::ClobberMemory();
        }
    }
    SetThroughput(state, source.size());
}

// Random bytes hold no frame: the parser searches through all of them.
template <class Parser>
void BM_SearchRandom(benchmark::State& state) {
    // A private mutable copy, as InputData takes a pointer it may write through.
    std::vector<uint8_t> bytes = RandomBytes();
    const size_t chunk = static_cast<size_t>(state.range(0));
    // The parser works in memory the caller owns. Declared before the parser, the buffer is
    // destroyed after it.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[wz::parsing::kInputBufferCapacity]);
    // The parser lives across all passes and is not reset, so from the second pass on the input
    // simply continues behind the end of the previous one.
    Parser parser(buffer.get());
    for (auto _ : state) {
        for (size_t off = 0; off < bytes.size(); off += chunk) {
            const size_t n = std::min(chunk, bytes.size() - off);
            parser.InputData(bytes.data() + off, static_cast<uint32_t>(n));
            while (WZ_FRAME_INFO* r = parser.GetNextFrame()) benchmark::DoNotOptimize(r);
        }
    }
    SetThroughput(state, bytes.size());
}

BENCHMARK_CAPTURE(BM_ParseRecording, std, Format::Standard)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_ParseRecording, new, Format::New)->Arg(4096)->Arg(65536);
// The macro wraps its extra arguments in a function, so Recording runs when the benchmark is
// called, before its timed loop, and not while benchmarks are being registered.
BENCHMARK_CAPTURE(BM_MemcpyChunks, recording, Recording(Format::Standard))->Arg(4096)->Arg(65536);
// No Arg here: the chunk sizes come from frame_ends, and the function never reads state.range(0).
BENCHMARK_CAPTURE(BM_ParseFramePerChunk, std, Format::Standard);
BENCHMARK_CAPTURE(BM_ParseFramePerChunk, new, Format::New);
BENCHMARK(BM_MemcpyFramePerChunk);
BENCHMARK_TEMPLATE(BM_SearchRandom, wz::parsing::StandardFrameStream)->Arg(65536);
BENCHMARK_TEMPLATE(BM_SearchRandom, wz::parsing::NewStream)->Arg(65536);
// The baseline for both BM_SearchRandom runs, with the same bytes and chunk size.
BENCHMARK_CAPTURE(BM_MemcpyChunks, random, RandomBytes())->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
