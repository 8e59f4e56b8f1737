// The C API's direct-delivery picture rate on a stream file: what the Python package's
// pictures() is measured against.
//   direct_delivery_bench FILE [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <wzdecode/wzdec.h>

namespace {

constexpr size_t kChunk = 64 * 1024;  // as the package writes
std::vector<uint8_t> g_stream;

void WZDEC_CALLBACK CountPicture(uintptr_t user, uint8_t* data, uint32_t, uint32_t type, uint32_t,
                                 uint32_t, uint32_t) {
    if (type == DEC_CALLBACK_PICTURE && data) *reinterpret_cast<uint64_t*>(user) += 1;
}

void BM_DirectDeliveryPictures(benchmark::State& state) {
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
        for (size_t at = 0; at < bytes.size(); at += kChunk)
            dec_write(dec, bytes.data() + at,
                      static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
        dec_close(dec);
    }
    state.SetItemsProcessed(static_cast<int64_t>(pictures));
}
BENCHMARK(BM_DirectDeliveryPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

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
