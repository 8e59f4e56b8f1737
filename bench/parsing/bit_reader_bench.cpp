// The bit reader on header-like reads (Exp-Golomb codes, short fields) over 64-byte payloads,
// with both byte sources: as they are, and H.264 payloads with emulation prevention.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "parsing/bit_reader.h"
#include "parsing/rbsp_reader.h"

namespace {

constexpr size_t kPayloadBytes = 64;

// Random bytes, one in ten zero and some 03s, so that emulation prevention comes up.
std::vector<uint8_t> Payloads() {
    std::mt19937 rng(1);
    std::vector<uint8_t> bytes(1 << 16);
    for (uint8_t& b : bytes) {
        const auto roll = rng() % 100;
        b = roll < 10 ? 0 : roll < 13 ? 3 : static_cast<uint8_t>(rng());
    }
    return bytes;
}

template <class Reader>
void BM_HeaderReads(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Payloads();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t at = 0; at + kPayloadBytes <= bytes.size(); at += kPayloadBytes) {
            Reader r(bytes.data() + at, kPayloadBytes);
            for (int i = 0; i < 12; ++i) sum += r.Ue() + r.Bits(5) + r.Bit();
            sum += r.failed();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}

BENCHMARK_TEMPLATE(BM_HeaderReads, wz::parsing::BitReader);
BENCHMARK_TEMPLATE(BM_HeaderReads, wz::parsing::RbspReader);

}  // namespace

BENCHMARK_MAIN();
