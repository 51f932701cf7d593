// CRC-32 throughput: the programs' CRC core (on a 64 MiB buffer and on one
// piece that stays in the cache), the table method alone, zlib's crc32, a
// plain read() of a 64 MiB file in the page cache, and file_crc32() of that
// same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"
#include "files.h"

namespace {

constexpr size_t SIZE = 64u << 20;
constexpr size_t READ_CHUNK = 1u << 20;

const std::vector<unsigned char>& buffer() {
    static const std::vector<unsigned char> buf = [] {
        std::vector<unsigned char> b(SIZE);
        std::mt19937 rng(1);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        return b;
    }();
    return buf;
}

// The buffer written once to a temporary file, read once so that it lies in
// the page cache; removed at exit.
struct temp_file {
    std::string path;
    temp_file() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/bench_crc32.XXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0) std::abort();
        const auto& b = buffer();
        for (size_t off = 0; off < b.size();) {
            ssize_t w = ::write(fd, b.data() + off, b.size() - off);
            if (w <= 0) std::abort();
            off += static_cast<size_t>(w);
        }
        ::fsync(fd);
        ::close(fd);
        read_all();
    }
    ~temp_file() { ::unlink(path.c_str()); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // Reads the whole file into a 1 MiB buffer; returns the byte count.
    size_t read_all() const {
        static std::vector<unsigned char> chunk(READ_CHUNK);
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) std::abort();
        size_t total = 0;
        for (;;) {
            ssize_t r = ::read(fd, chunk.data(), chunk.size());
            if (r < 0) std::abort();
            if (r == 0) break;
            total += static_cast<size_t>(r);
        }
        ::close(fd);
        benchmark::DoNotOptimize(chunk.data());
        return total;
    }
};

const temp_file& cached_file() {
    static const temp_file f;
    return f;
}

void set_bytes(benchmark::State& st) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(SIZE));
}

void BM_crc32_core(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32_of(b.data(), b.size()));
    set_bytes(st);
    st.SetLabel(crc32_methods().back().name);
}

// The same on a piece small enough to stay in the processor's cache: the
// rate of the computation itself, without the memory behind it.
void BM_crc32_core_cached(benchmark::State& st) {
    constexpr size_t PIECE = 256u << 10;
    const auto& b = buffer();
    for (auto _ : st)
        for (size_t off = 0; off < SIZE; off += PIECE)
            benchmark::DoNotOptimize(crc32_of(b.data(), PIECE));
    set_bytes(st);
}

void BM_crc32_table(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st)
        benchmark::DoNotOptimize(~crc32_update_table(0xFFFFFFFFu, b.data(), b.size()));
    set_bytes(st);
}

void BM_zlib_crc32(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    set_bytes(st);
}

void BM_plain_read(benchmark::State& st) {
    const auto& f = cached_file();
    for (auto _ : st)
        if (f.read_all() != SIZE) st.SkipWithError("short read");
    set_bytes(st);
}

void BM_file_crc32(benchmark::State& st) {
    const auto& f = cached_file();
    const uint32_t want = crc32_of(buffer().data(), SIZE);
    for (auto _ : st) {
        uint32_t c = 0;
        if (file_crc32(f.path, c) != 0 || c != want) st.SkipWithError("file_crc32 failed");
        benchmark::DoNotOptimize(c);
    }
    set_bytes(st);
}

}  // namespace

BENCHMARK(BM_crc32_core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_core_cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_file_crc32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
