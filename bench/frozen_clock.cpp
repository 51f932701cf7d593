// A wall clock that stands still, for comparing the files of two moxtp runs.
//
// Loaded with LD_PRELOAD into a program: while MOXT_FROZEN_CLOCK holds a
// number of seconds since the epoch, time(), gettimeofday() and the
// real-time clocks of clock_gettime() all answer that second (and no
// fraction of it). Other clocks (the monotonic ones) and a program run
// without the variable keep the real answers. Built for bench_run.sh only;
// the programs themselves carry no such hook.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/time.h>

namespace {

// The frozen second, or -1 when the clock is not frozen.
long frozen() {
    static const long value = [] {
        const char* s = std::getenv("MOXT_FROZEN_CLOCK");
        if (!s || !*s) return -1L;
        char* end = nullptr;
        long v = std::strtol(s, &end, 10);
        return (*end == '\0' && v >= 0) ? v : -1L;
    }();
    return value;
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

time_t time(time_t* t) noexcept {
    long f = frozen();
    time_t v;
    if (f >= 0) {
        v = static_cast<time_t>(f);
    } else {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        v = ts.tv_sec;
    }
    if (t) *t = v;
    return v;
}

int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    long f = frozen();
    if (f >= 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        ts->tv_sec = static_cast<time_t>(f);
        ts->tv_nsec = 0;
        return 0;
    }
    static auto next = real<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    return next(id, ts);
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
    long f = frozen();
    if (f >= 0) {
        tv->tv_sec = static_cast<time_t>(f);
        tv->tv_usec = 0;
        return 0;
    }
    static auto next = real<int (*)(struct timeval*, void*)>("gettimeofday");
    return next(tv, tz);
}

}  // extern "C"
