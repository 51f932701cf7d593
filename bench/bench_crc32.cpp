// CRC-32 throughput: the programs' CRC core (on a 64 MiB buffer and on one
// piece that stays in the cache), each method the processor can run, zlib's
// crc32, and for page-cached files of several sizes a plain read() against
// file_crc32() and against each way of reading the file for its CRC; and
// read() against file_crc32() for files written 4 KiB at a time, as a mailer
// writes a received file (the page cache may then hold them in small pages
// only, where it holds a file written in one piece in large ones).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "filecrc.h"
#include "files.h"

namespace {

constexpr size_t SIZE = 64u << 20;
constexpr size_t READ_CHUNK = 1u << 20;
// A piece small enough to stay in the processor's cache.
constexpr size_t PIECE = 256u << 10;
// File sizes in KiB; the largest is the buffer itself.
constexpr long FILE_KIB[] = {256, 1024, 2048, 4096, 16384, SIZE >> 10};
// Sizes of the files written as a mailer writes them, and its writes.
constexpr long MAILER_KIB[] = {1024, 4096, SIZE >> 10};
constexpr size_t MAILER_WRITE = 4096;

const std::vector<unsigned char>& buffer() {
    static const std::vector<unsigned char> buf = [] {
        std::vector<unsigned char> b(SIZE);
        std::mt19937 rng(1);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        return b;
    }();
    return buf;
}

// The start of the buffer written once to a temporary file (in one write,
// or `piece` bytes a write), read once so that it lies in the page cache;
// removed at exit.
struct temp_file {
    std::string path;
    size_t size;
    explicit temp_file(size_t n, size_t piece = 0) : size(n) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/bench_crc32.XXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0) std::abort();
        const auto& b = buffer();
        for (size_t off = 0; off < size;) {
            const size_t left = size - off;
            ssize_t w = ::write(fd, b.data() + off, piece ? std::min(piece, left) : left);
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

const temp_file& cached_file(size_t size, size_t piece = 0) {
    static std::map<std::pair<size_t, size_t>, std::unique_ptr<temp_file>> files;
    auto& f = files[{size, piece}];
    if (!f) f = std::make_unique<temp_file>(size, piece);
    return *f;
}

void set_bytes(benchmark::State& st, size_t per_iteration) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(per_iteration));
}

size_t file_size(const benchmark::State& st) { return static_cast<size_t>(st.range(0)) << 10; }

void BM_crc32_core(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32_of(b.data(), b.size()));
    set_bytes(st, SIZE);
    st.SetLabel(crc32_methods().back().name);
}

// The same on pieces small enough to stay in the processor's cache: the
// rate of the computation itself, without the memory behind it.
void BM_crc32_core_cached(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st)
        for (size_t off = 0; off < SIZE; off += PIECE)
            benchmark::DoNotOptimize(crc32_of(b.data(), PIECE));
    set_bytes(st, SIZE);
}

// One method by name, out of the cache and in it.
void BM_method(benchmark::State& st, crc32_method m) {
    const auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(m.update(0xFFFFFFFFu, b.data(), b.size()));
    set_bytes(st, SIZE);
}
void BM_method_cached(benchmark::State& st, crc32_method m) {
    const auto& b = buffer();
    for (auto _ : st)
        for (size_t off = 0; off < SIZE; off += PIECE)
            benchmark::DoNotOptimize(m.update(0xFFFFFFFFu, b.data(), PIECE));
    set_bytes(st, SIZE);
}

void BM_zlib_crc32(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    set_bytes(st, SIZE);
}

void plain_read(benchmark::State& st, const temp_file& f) {
    for (auto _ : st)
        if (f.read_all() != f.size) st.SkipWithError("short read");
    set_bytes(st, f.size);
}
void BM_plain_read(benchmark::State& st) { plain_read(st, cached_file(file_size(st))); }
void BM_plain_read_mailer(benchmark::State& st) {
    plain_read(st, cached_file(file_size(st), MAILER_WRITE));
}

void file_crc32_of(benchmark::State& st, const temp_file& f) {
    const uint32_t want = crc32_of(buffer().data(), f.size);
    for (auto _ : st) {
        uint32_t c = 0;
        if (file_crc32(f.path, c) != 0 || c != want) st.SkipWithError("file_crc32 failed");
        benchmark::DoNotOptimize(c);
    }
    set_bytes(st, f.size);
}
void BM_file_crc32(benchmark::State& st) { file_crc32_of(st, cached_file(file_size(st))); }
void BM_file_crc32_mailer(benchmark::State& st) {
    file_crc32_of(st, cached_file(file_size(st), MAILER_WRITE));
}

// The file opened as file_crc32 opens it, its CRC taken one given way.
void BM_file_crc_way(benchmark::State& st, crc_reading how) {
    const auto& f = cached_file(file_size(st));
    const uint32_t want = crc32_of(buffer().data(), f.size);
    static std::vector<char> buf(STREAM_BUFFER);
    for (auto _ : st) {
        File file;
        uint32_t c = 0;
        if (!file.open(f.path, "rb") || !file_crc_of(file, buf.data(), buf.size(), c, how) ||
            c != want)
            st.SkipWithError("CRC of the file failed");
        benchmark::DoNotOptimize(c);
    }
    set_bytes(st, f.size);
}

void file_sizes(benchmark::internal::Benchmark* b) {
    for (long kib : FILE_KIB) b->Arg(kib);
    b->Unit(benchmark::kMicrosecond);
}
void mailer_sizes(benchmark::internal::Benchmark* b) {
    for (long kib : MAILER_KIB) b->Arg(kib);
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_crc32_core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_core_cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read)->Apply(file_sizes);
BENCHMARK(BM_file_crc32)->Apply(file_sizes);
BENCHMARK_CAPTURE(BM_file_crc_way, read, crc_reading::read)->Apply(file_sizes);
BENCHMARK_CAPTURE(BM_file_crc_way, map, crc_reading::map)->Apply(file_sizes);
BENCHMARK(BM_plain_read_mailer)->Apply(mailer_sizes);
BENCHMARK(BM_file_crc32_mailer)->Apply(mailer_sizes);

int main(int argc, char** argv) {
    for (const crc32_method& m : crc32_methods()) {
        benchmark::RegisterBenchmark((std::string("BM_method/") + m.name).c_str(), BM_method, m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_method_cached/") + m.name).c_str(),
                                     BM_method_cached, m)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
