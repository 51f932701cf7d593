#include "filecrc.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>

#include "crc32.h"

namespace {
// Pieces read at a time, small enough for the processor's cache.
constexpr size_t READ_PIECE = 256 * 1024;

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
// window is read, a SIGBUS within it jumps back out of the CRC, and the file
// is read from the window's start instead. The programs read one window at
// a time from one thread; the handler that was there before is put back
// when the file's windows are done.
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
    // Not a page of the window: the access faults again under the earlier
    // handler.
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
}

// Folds one mapped window into `crc`; false (and `crc` as it was) when a
// page of it could not be had.
bool crc_of_window(const unsigned char* base, size_t size, uint32_t& crc) {
    bus_guard g;
    g.lo = base;
    g.hi = base + size;
    // Read after a jump back, so it lives in memory.
    volatile bool ok = false;
    if (sigsetjmp(g.jump, 1) == 0) {
        guard = &g;
        crc = crc32_update(crc, base, size);
        ok = true;
    }
    guard = nullptr;
    return ok;
}

// Folds the first `size` bytes of the file into `c`, one window after the
// other, each unmapped before the next is made. Returns how many bytes were
// taken: all of them, or those before the first window that could not be
// mapped or read.
size_t crc_by_map(File& f, size_t size, uint32_t& c) {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &earlier_bus_action) != 0) return 0;
    size_t off = 0;
    while (off < size) {
        const size_t n = std::min(CRC_MAP_WINDOW, size - off);
        void* m = os.mmap(nullptr, n, PROT_READ, MAP_PRIVATE, f.fd(), static_cast<off_t>(off));
        if (m == MAP_FAILED) break;
        // Advice only. The pages are entered by the faults of the CRC
        // itself: each fault enters a whole large page of the page cache,
        // or a run of small ones, which costs less than entering them
        // beforehand one by one.
        os.madvise(m, n, MADV_SEQUENTIAL);
        const bool ok = crc_of_window(static_cast<const unsigned char*>(m), n, c);
        os.munmap(m, n);
        if (!ok) break;
        off += n;
    }
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    return off;
}
}  // namespace

bool file_crc_of(File& f, char* buf, size_t buf_size, uint32_t& crc, crc_reading how) {
    uint32_t c = 0xFFFFFFFFu;
    struct stat st;
    const long long size = os.fstat(f.fd(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    const bool map = size > 0 && static_cast<unsigned long long>(size) <= SIZE_MAX &&
                     (how == crc_reading::map || (how == crc_reading::best && size >= CRC_MAP_MIN));
    // Reading goes on from where the windows ended: from the start of one
    // that could not be had, or from the end, so that a file that grew
    // meanwhile counts to its new end, as reading it would.
    const long long mapped = map ? static_cast<long long>(crc_by_map(f, static_cast<size_t>(size), c)) : 0;
    if (mapped > 0 && !f.seek(static_cast<off_t>(mapped))) return false;
    // A large file that is read gets the read-ahead doubled; on a small one
    // the advice would cost more than it saves.
    if (size - mapped >= CRC_MAP_MIN)
        os.posix_fadvise(f.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);   // advice only
    if (!crc_by_read(f, buf, buf_size, c)) return false;
    crc = ~c;
    return true;
}
