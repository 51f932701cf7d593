// The CRC of a file: mapped a window at a time or read, the same result; a
// mapping that cannot be made or read, or a file that changes under it,
// gives what reading gives; no more than one window is ever mapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "crc32.h"
#include "filecrc.h"
#include "files.h"
#include "helpers.h"

namespace {

constexpr size_t MiB = 1024 * 1024;
constexpr size_t W = CRC_MAP_WINDOW;

std::string random_text(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

uint32_t crc_of(const std::string& s) { return crc32_of(s.data(), s.size()); }

// The mappings made through the file layer: how many, how many at once at
// most, the longest, and the bytes read.
struct map_count {
    int made = 0, live = 0, most_live = 0;
    size_t longest = 0, read = 0;
};
map_count maps;
void* counting_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    void* m = real_os.mmap(a, n, prot, flags, fd, off);
    if (m != MAP_FAILED) {
        ++maps.made;
        maps.most_live = std::max(maps.most_live, ++maps.live);
        maps.longest = std::max(maps.longest, n);
    }
    return m;
}
int counting_munmap(void* a, size_t n) {
    --maps.live;
    return real_os.munmap(a, n);
}
ssize_t counting_read(int fd, void* buf, size_t n) {
    const ssize_t r = real_os.read(fd, buf, n);
    if (r > 0) maps.read += static_cast<size_t>(r);
    return r;
}
void count_maps() {
    maps = map_count{};
    os.mmap = counting_mmap;
    os.munmap = counting_munmap;
    os.read = counting_read;
}

const char* way_name(crc_reading how) {
    return how == crc_reading::best ? "best" : how == crc_reading::read ? "read" : "map";
}

TEST(FileCrc, EveryWayGivesTheCrcOfTheContent) {
    temp_dir d;
    // Pieces of a size that divides nothing, so reads and pages never line up.
    std::vector<char> buf(100003);
    const size_t sizes[] = {0,       1,       4095,    4096,        4097,        CRC_MAP_MIN - 1,
                            CRC_MAP_MIN, CRC_MAP_MIN + 1, W - 1, W, W + 1, 2 * W - 1,
                            2 * W,   2 * W + 1, 2 * W + 5 * MiB + 5};
    for (size_t size : sizes) {
        const std::string content = random_text(size, static_cast<unsigned>(size));
        write_file(d / "f", content);
        for (crc_reading how : {crc_reading::best, crc_reading::read, crc_reading::map}) {
            SCOPED_TRACE(std::to_string(size) + " " + way_name(how));
            count_maps();
            File f;
            ASSERT_TRUE(f.open(d / "f", "rb"));
            uint32_t c = 0;
            const bool ok = file_crc_of(f, buf.data(), buf.size(), c, how);
            os = real_os;
            EXPECT_TRUE(ok);
            EXPECT_EQ(c, crc_of(content));
            const bool mapped = size > 0 && (how == crc_reading::map ||
                                             (how == crc_reading::best && size >= CRC_MAP_MIN));
            // one window after the other, each unmapped before the next
            EXPECT_EQ(maps.made, mapped ? static_cast<int>((size + W - 1) / W) : 0);
            EXPECT_EQ(maps.live, 0);
            EXPECT_LE(maps.most_live, 1);
            EXPECT_LE(maps.longest, W);
            EXPECT_EQ(maps.read, mapped ? 0 : size);
        }
    }
}

TEST(FileCrc, ReadsWhereTheMappingFails) {
    temp_dir d;
    const size_t size = 2 * W + 3;
    const std::string content = random_text(size, 1);
    write_file(d / "big", content);
    struct fault_case {
        const char* what;
        std::vector<fault> faults;
        int result;
    };
    const fault_case cases[] = {
        {"no mapping", {{op::mmap, ENOMEM, "big"}}, 0},
        {"second window not mapped", {{op::mmap, ENOMEM, "big", 2}}, 0},
        {"last window not mapped", {{op::mmap, ENOMEM, "big", 3}}, 0},
        {"advice refused", {{op::madvise, EINVAL, "big"}}, 0},
        {"no mapping, no reading", {{op::mmap, ENOMEM, "big"}, {op::read, EIO, "big"}}, 1},
        {"second window not mapped, no reading", {{op::mmap, ENOMEM, "big", 2}, {op::read, EIO, "big"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t crc = 7;
        int result = -1;
        int hits = 0;
        const std::string log = capture_log([&] {
            fault_injector fi(c.faults);
            result = file_crc32(d / "big", crc);
            hits = fi.hits();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(hits, static_cast<int>(c.faults.size()));
        EXPECT_EQ(crc, c.result == 0 ? crc_of(content) : 7u);
        EXPECT_EQ(log, "");
    }
}

// A window that cannot be mapped is read from its start: the windows
// before it are not read again.
int mmap_calls = 0;
void* second_mmap_fails(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    if (++mmap_calls == 2) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return counting_mmap(a, n, prot, flags, fd, off);
}

TEST(FileCrc, ReadingTakesOverAtTheWindowThatFailed) {
    temp_dir d;
    const size_t size = 3 * W + 4097;
    const std::string content = random_text(size, 3);
    write_file(d / "big", content);
    count_maps();
    mmap_calls = 0;
    os.mmap = second_mmap_fails;
    uint32_t crc = 0;
    const int result = file_crc32(d / "big", crc);
    os = real_os;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(crc, crc_of(content));
    EXPECT_EQ(maps.made, 1);
    EXPECT_EQ(maps.live, 0);
    EXPECT_EQ(maps.read, size - W);
}

// A file that changes while it is mapped: cut short before a window's pages
// are touched (touching them raises SIGBUS), cut short after some of them
// were entered, cut short below what the windows before had taken, or
// grown. Each time the result is the CRC of the file as reading it would
// find it (the bytes taken before a cut count, as they would for reading),
// and the earlier SIGBUS handler is back in place.
std::string changing_path;
size_t cut_to = 0;
int change_at = 1;   // the mapping that changes the file
int mappings_seen = 0;
bool changed = false;

void change_file(bool grow) {
    changed = true;
    if (grow) {
        File f;
        ASSERT_TRUE(f.open(changing_path, "ab"));
        ASSERT_TRUE(f.write("and more"));
        ASSERT_EQ(f.close(), 0);
    } else {
        ASSERT_EQ(::truncate(changing_path.c_str(), static_cast<off_t>(cut_to)), 0);
    }
}
void* cut_on_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    void* m = real_os.mmap(a, n, prot, flags, fd, off);
    if (++mappings_seen == change_at) change_file(false);
    return m;
}
void* grow_on_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    void* m = real_os.mmap(a, n, prot, flags, fd, off);
    if (++mappings_seen == change_at) change_file(true);
    return m;
}
// Enters the first 2 MiB of the window's pages before the cut.
void* cut_after_touching(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    void* m = real_os.mmap(a, n, prot, flags, fd, off);
    if (++mappings_seen == change_at && m != MAP_FAILED) {
        volatile unsigned char sum = 0;
        const auto* p = static_cast<const unsigned char*>(m);
        for (size_t i = 0; i < std::min(n, 2 * MiB); i += 4096) sum = static_cast<unsigned char>(sum + p[i]);
        change_file(false);
    }
    return m;
}

TEST(FileCrc, FileChangedWhileMapped) {
    temp_dir d;
    changing_path = d / "big";
    const std::string content = random_text(2 * W + 11, 2);
    struct change_case {
        const char* what;
        decltype(os.mmap) mmap;
        int at;
        size_t cut;
        std::string now;
    };
    const size_t in_first = 2 * MiB + 4096 + 5, in_second = W + 3 * MiB + 4096 + 7;
    const change_case cases[] = {
        {"cut in the first window", cut_on_mmap, 1, in_first, content.substr(0, in_first)},
        {"cut in the second window", cut_on_mmap, 2, in_second, content.substr(0, in_second)},
        {"cut at the second window's start", cut_on_mmap, 2, W, content.substr(0, W)},
        {"cut after pages were entered", cut_after_touching, 2, in_second, content.substr(0, in_second)},
        {"cut below the window taken", cut_on_mmap, 2, in_first, content.substr(0, W)},
        {"grown", grow_on_mmap, 1, 0, content + "and more"},
        {"grown in the last window", grow_on_mmap, 3, 0, content + "and more"},
    };
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(changing_path, content);
        changed = false;
        mappings_seen = 0;
        change_at = c.at;
        cut_to = c.cut;
        os.mmap = c.mmap;
        uint32_t crc = 0;
        const int result = file_crc32(changing_path, crc);
        os = real_os;
        EXPECT_TRUE(changed);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(crc, crc_of(c.now));
        struct sigaction after {};
        ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
        // (The C library may add flags of its own when it puts a handler in.)
        EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
        EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
    }
}

// A file cut short while it is read: the CRC of what reading found.
int reads_seen = 0;
ssize_t cut_after_first_read(int fd, void* buf, size_t n) {
    const ssize_t r = real_os.read(fd, buf, n);
    if (++reads_seen == 1) change_file(false);
    return r;
}

TEST(FileCrc, FileCutShortWhileRead) {
    temp_dir d;
    changing_path = d / "f";
    struct read_case {
        const char* what;
        size_t size;
        crc_reading how;
        size_t cut;
    };
    const read_case cases[] = {
        {"small file", CRC_MAP_MIN - 1, crc_reading::best, 300 * 1024},
        {"large file read", 2 * W + 11, crc_reading::read, W + 5},
        {"cut to what was read", 1 * MiB, crc_reading::best, 256 * 1024},
    };
    std::vector<char> buf(STREAM_BUFFER);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = random_text(c.size, 4);
        write_file(changing_path, content);
        changed = false;
        reads_seen = 0;
        cut_to = c.cut;
        File f;
        ASSERT_TRUE(f.open(changing_path, "rb"));
        os.read = cut_after_first_read;
        uint32_t crc = 0;
        const bool ok = file_crc_of(f, buf.data(), buf.size(), crc, c.how);
        os = real_os;
        EXPECT_TRUE(changed);
        EXPECT_TRUE(ok);
        EXPECT_EQ(crc, crc_of(content.substr(0, c.cut)));
    }
}

}  // namespace
