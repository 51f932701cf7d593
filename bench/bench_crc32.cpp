// CRC-32 throughput: the programs' CRC core, zlib's crc32, and a plain read.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "crc32.h"

static std::vector<unsigned char>& buffer() {
    static std::vector<unsigned char> buf = [] {
        std::vector<unsigned char> b(64u << 20);
        std::mt19937 rng(1);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        return b;
    }();
    return buf;
}

static void BM_crc32_core(benchmark::State& st) {
    auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32_of(b.data(), b.size()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_crc32_core)->Unit(benchmark::kMillisecond);

static void BM_zlib_crc32(benchmark::State& st) {
    auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
