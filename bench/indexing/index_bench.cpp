// Building the key-frame index beside parsing the same bytes in the same chunks: the index
// parses too, and on top reads each picture's order (H.264 slice headers, MPEG-4 VOP types)
// and runs the timeline. Two streams: D1 H.264 and MPEG-4 from the sample encoder with B
// frames (real slice headers), and a recording-like stream whose payloads are random bytes
// (no start code to find: the header search's worst case).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "indexing/key_frame_index.h"
#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace {

using namespace wz::writer;

enum class Material { H264BFrames, Mpeg4BFrames, RandomPayloads };

// 20 seconds at 25 fps, a key frame every 25 pictures, 8 kHz sound in 40 ms blocks.
std::vector<uint8_t> MakeStream(Material material) {
    constexpr int kFrames = 500;
    std::vector<wz::samplegen::EncodedFrame> frames;
    if (material != Material::RandomPayloads) {
        wz::samplegen::VideoParams params;
        params.codec = material == Material::H264BFrames ? wz::samplegen::Codec::H264
                                                         : wz::samplegen::Codec::Mpeg4;
        params.width = 704;
        params.height = 576;
        params.frames = kFrames;
        params.gop = 25;
        params.b_frames = 2;
        std::string error;
        if (!wz::samplegen::EncodeTestPattern(params, &frames, &error)) return {};
    } else {
        std::mt19937 rng(42);
        frames.resize(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            frames[i].key = i % 25 == 0;
            frames[i].data.resize(frames[i].key ? 20000 : 3500 + rng() % 7000);
            for (auto& b : frames[i].data) b = static_cast<uint8_t>(0x80 + rng() % 0x70);
        }
    }
    const std::vector<uint8_t> sound(320, 0xD5);
    StreamWriter w(Format::Standard);
    uint32_t sequence = 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        VideoFrame v;
        v.kind = frames[i].key ? VideoKind::Key : frames[i].b ? VideoKind::B : VideoKind::P;
        v.encoding = material == Material::Mpeg4BFrames ? 1 : 4;
        v.width = 704;
        v.height = 576;
        v.datetime = PackDateTime(2025, 6, 1, 12, 0, static_cast<int>(i / 25));
        v.sequence = sequence++;
        v.payload = frames[i].data;
        w.AddVideo(v);
        w.AddAudio(AudioFrame{.datetime = v.datetime, .payload = sound});
    }
    return w.bytes();
}

const std::vector<uint8_t>& Stream(Material material) {
    static std::vector<uint8_t> streams[3];
    std::vector<uint8_t>& s = streams[static_cast<int>(material)];
    if (s.empty()) s = MakeStream(material);
    return s;
}

// Every record fetched, as a client of the parser does.
void BM_Parse(benchmark::State& state, Material material) {
    std::vector<uint8_t> bytes = Stream(material);
    const size_t chunk = static_cast<size_t>(state.range(0));
    void* handle = WZSP_Init(nullptr, 0);
    for (auto _ : state) {
        WZSP_Reset(handle, 0);
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            WZSP_InputData(handle, bytes.data() + at, static_cast<uint32_t>(n));
            while (WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle)) benchmark::DoNotOptimize(r->payload);
        }
    }
    WZSP_Free(handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Index(benchmark::State& state, Material material) {
    std::vector<uint8_t> bytes = Stream(material);
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::unique_ptr<wz::indexing::KeyFrameIndex> index = wz::indexing::KeyFrameIndex::Create();
    size_t keys = 0;
    for (auto _ : state) {
        index->Reset();
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            index->Input(bytes.data() + at, static_cast<uint32_t>(n));
        }
        index->Finish();
        keys = index->keys().size();
    }
    state.counters["key_frames"] = static_cast<double>(keys);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(BM_Parse, h264_b, Material::H264BFrames)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Index, h264_b, Material::H264BFrames)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Parse, mpeg4_b, Material::Mpeg4BFrames)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Index, mpeg4_b, Material::Mpeg4BFrames)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Parse, random_payloads, Material::RandomPayloads)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Index, random_payloads, Material::RandomPayloads)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
