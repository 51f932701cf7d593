#include "filecrc.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>

#include "crc32.h"

// Linux 5.14 and later; older kernels answer EINVAL and the pages are
// entered as the CRC touches them.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace {
// Pieces read at a time, small enough for the processor's cache.
constexpr size_t READ_PIECE = 256 * 1024;
// A mapping has its pages entered this much at a time, ahead of the CRC,
// which costs less than taking one fault after another.
constexpr size_t MAP_WINDOW = 4 * 1024 * 1024;

// File::read stops short only at the end of the file.
bool crc_by_read(File& f, char* buf, size_t buf_size, uint32_t& c) {
    const size_t piece = std::min(buf_size, READ_PIECE);
    if (piece == 0) return false;
    for (;;) {
        const long n = f.read(buf, piece);
        if (n < 0) return false;
        c = crc32_update(c, buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < piece) return true;
    }
}

// Where read() returns less (the file was cut short meanwhile) or fails (a
// bad disk block), touching the mapped page raises SIGBUS instead. While a
// mapping is read, a SIGBUS within it jumps back out of the CRC, and the
// file is read instead. The programs read one mapping at a time from one
// thread; the handler that was there before is put back at once.
struct bus_guard {
    sigjmp_buf jump;
    const unsigned char* lo;
    const unsigned char* hi;
};
bus_guard* volatile guard = nullptr;
struct sigaction earlier_bus_action;

void on_bus(int, siginfo_t* info, void*) {
    const auto* at = static_cast<const unsigned char*>(info->si_addr);
    if (guard && at >= guard->lo && at < guard->hi) siglongjmp(guard->jump, 1);
    // Not a page of the mapping: the access faults again under the earlier
    // handler.
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
}

// The CRC over a mapping; false when a page of it could not be had.
bool crc_of_mapping(const unsigned char* base, size_t size, uint32_t& crc) {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    bus_guard g;
    g.lo = base;
    g.hi = base + size;
    if (sigaction(SIGBUS, &sa, &earlier_bus_action) != 0) return false;
    // Both are read after a jump back, so they live in memory.
    volatile bool ok = false;
    volatile uint32_t result = crc;
    if (sigsetjmp(g.jump, 1) == 0) {
        guard = &g;
        bool populate = true;
        uint32_t c = crc;
        size_t off = 0;
        for (; off < size; off += MAP_WINDOW) {
            const size_t n = std::min(MAP_WINDOW, size - off);
            if (populate && os.madvise(const_cast<unsigned char*>(base + off), n,
                                       MADV_POPULATE_READ) != 0) {
                if (errno != EINVAL) break;   // the file cannot give these pages
                populate = false;             // a kernel without it
            }
            c = crc32_update(c, base + off, n);
        }
        result = c;
        ok = off >= size;
    }
    guard = nullptr;
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    crc = result;
    return ok;
}

bool crc_by_map(File& f, size_t size, uint32_t& c) {
    void* m = os.mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd(), 0);
    if (m == MAP_FAILED) return false;
    os.madvise(m, size, MADV_SEQUENTIAL);   // advice only
    const bool ok = crc_of_mapping(static_cast<const unsigned char*>(m), size, c);
    os.munmap(m, size);
    return ok;
}
}  // namespace

bool file_crc_of(File& f, char* buf, size_t buf_size, uint32_t& crc, crc_reading how) {
    constexpr uint32_t START = 0xFFFFFFFFu;
    uint32_t c = START;
    struct stat st;
    const long long size = os.fstat(f.fd(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    bool map = size > 0 && static_cast<unsigned long long>(size) <= SIZE_MAX &&
               (how == crc_reading::map || (how == crc_reading::best && size >= CRC_MAP_MIN));
    // After the mapping, reading goes on from where it ended: a file that
    // grew meanwhile counts to its new end, as reading it would.
    if (map && !(crc_by_map(f, static_cast<size_t>(size), c) && f.seek(static_cast<off_t>(size)))) {
        c = START;
        if (!f.rewind()) return false;
        map = false;
    }
    // A large file that is read gets the read-ahead doubled; on a small one
    // the advice would cost more than it saves.
    if (!map && size >= CRC_MAP_MIN)
        os.posix_fadvise(f.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);   // advice only
    if (!crc_by_read(f, buf, buf_size, c)) return false;
    crc = ~c;
    return true;
}
