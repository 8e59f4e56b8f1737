// The C API's direct-delivery picture rate on a stream file, written in chunks of a few
// sizes: what the Python package's pictures() is measured against (the best of them).
//   direct_delivery_bench FILE [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <wzdecode/wzdec.h>

namespace {

std::vector<uint8_t> g_stream;

void WZDEC_CALLBACK CountPicture(uintptr_t user, uint8_t* data, uint32_t, uint32_t type, uint32_t,
                                 uint32_t, uint32_t) {
    if (type == DEC_CALLBACK_PICTURE && data) *reinterpret_cast<uint64_t*>(user) += 1;
}

// Chunks of state.range(0) bytes.
void BM_DirectDeliveryPictures(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    uint64_t pictures = 0;
    for (auto _ : state) {
        DecOpenParam param{};
        param.user = reinterpret_cast<uintptr_t>(&pictures);
        param.callback = &CountPicture;
        param.picture_buffers = 2;
        param.direct_delivery = 1;
        void* dec = nullptr;
        if (dec_open(&param, &dec) != 0) {
            state.SkipWithError("dec_open failed");
            return;
        }
        dec_start(dec);
        std::vector<uint8_t> bytes = g_stream;  // the library may write into its input
        for (size_t at = 0; at < bytes.size(); at += chunk)
            dec_write(dec, bytes.data() + at,
                      static_cast<uint32_t>(std::min(chunk, bytes.size() - at)));
        dec_close(dec);
    }
    state.SetItemsProcessed(static_cast<int64_t>(pictures));
}
BENCHMARK(BM_DirectDeliveryPictures)
    ->Arg(2 * 1024)
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: direct_delivery_bench FILE [benchmark options]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    g_stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_stream.empty()) {
        std::fprintf(stderr, "direct_delivery_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
