// How long a program holds busy flags, for bench_run.sh.
//
// Loaded with LD_PRELOAD into a program: every busy flag (a name ending in
// ".bsy") that it makes, whether linked into place or created exclusively,
// is timed with the monotonic clock until the program removes it. When the
// program ends, one line goes to the file that MOXT_FLAG_LOG names:
// "flags=<made> longest_ms=<longest hold> total_ms=<all holds> left=<not
// removed>". Built for bench_run.sh only; the programs themselves carry no
// such hook.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

struct holds {
    std::mutex m;
    std::map<std::string, double> since;   // flags there now
    long made = 0;
    double longest = 0, total = 0;
    ~holds() {
        const char* out = std::getenv("MOXT_FLAG_LOG");
        if (!out || !*out) return;
        if (std::FILE* f = std::fopen(out, "w")) {
            std::fprintf(f, "flags=%ld longest_ms=%.3f total_ms=%.3f left=%zu\n", made, longest, total, since.size());
            std::fclose(f);
        }
    }
};

holds& state() {
    static holds h;
    return h;
}

double now_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool is_flag(const char* p) {
    size_t n = p ? std::strlen(p) : 0;
    return n > 4 && std::strcmp(p + n - 4, ".bsy") == 0;
}

void made(const char* p) {
    holds& h = state();
    std::lock_guard<std::mutex> lock(h.m);
    h.since[p] = now_ms();
    ++h.made;
}

void removed(const char* p) {
    holds& h = state();
    std::lock_guard<std::mutex> lock(h.m);
    auto it = h.since.find(p);
    if (it == h.since.end()) return;
    double held = now_ms() - it->second;
    h.since.erase(it);
    h.total += held;
    if (held > h.longest) h.longest = held;
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_with(const char* name, const char* p, int flags, mode_t m) {
    auto next = real<int (*)(const char*, int, ...)>(name);
    int fd = next(p, flags, m);
    if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL) && is_flag(p)) made(p);
    return fd;
}

}  // namespace

extern "C" {

int link(const char* a, const char* b) noexcept {
    static auto next = real<int (*)(const char*, const char*)>("link");
    int r = next(a, b);
    if (r == 0 && is_flag(b)) made(b);
    return r;
}

int unlink(const char* p) noexcept {
    static auto next = real<int (*)(const char*)>("unlink");
    int r = next(p);
    if (r == 0 && is_flag(p)) removed(p);
    return r;
}

int open(const char* p, int flags, ...) {
    mode_t m = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        m = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open_with("open", p, flags, m);
}

int open64(const char* p, int flags, ...) {
    mode_t m = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        m = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open_with("open64", p, flags, m);
}

}  // extern "C"
