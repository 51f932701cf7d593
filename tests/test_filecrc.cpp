// The CRC of a file: mapped or read, the same result; a mapping that cannot
// be made or read, or a file that changes under it, gives what reading gives.
#include <gtest/gtest.h>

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

std::string random_text(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

uint32_t crc_of(const std::string& s) { return crc32_of(s.data(), s.size()); }

// Counts the mappings made through the file layer.
int mappings = 0;
void* counting_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    ++mappings;
    return real_os.mmap(a, n, prot, flags, fd, off);
}

const char* way_name(crc_reading how) {
    return how == crc_reading::best ? "best" : how == crc_reading::read ? "read" : "map";
}

TEST(FileCrc, EveryWayGivesTheCrcOfTheContent) {
    temp_dir d;
    // Pieces of a size that divides nothing, so reads and pages never line up.
    std::vector<char> buf(100003);
    const size_t sizes[] = {0,          1,          4095,       4096,           4097,
                            CRC_MAP_MIN - 1, CRC_MAP_MIN, CRC_MAP_MIN + 1, 9 * MiB + 5};
    for (size_t size : sizes) {
        const std::string content = random_text(size, static_cast<unsigned>(size));
        write_file(d / "f", content);
        for (crc_reading how : {crc_reading::best, crc_reading::read, crc_reading::map}) {
            mappings = 0;
            os.mmap = counting_mmap;
            File f;
            ASSERT_TRUE(f.open(d / "f", "rb"));
            uint32_t c = 0;
            const bool ok = file_crc_of(f, buf.data(), buf.size(), c, how);
            os = real_os;
            EXPECT_TRUE(ok) << size << " " << way_name(how);
            EXPECT_EQ(c, crc_of(content)) << size << " " << way_name(how);
            const bool mapped = size > 0 && (how == crc_reading::map ||
                                             (how == crc_reading::best && size >= CRC_MAP_MIN));
            EXPECT_EQ(mappings, mapped ? 1 : 0) << size << " " << way_name(how);
        }
    }
}

TEST(FileCrc, ReadsWhenTheMappingFails) {
    temp_dir d;
    const std::string content = random_text(5 * MiB + 3, 1);
    write_file(d / "big", content);
    struct fault_case {
        const char* what;
        std::vector<fault> faults;
        int result;
    };
    const fault_case cases[] = {
        {"no mapping", {{op::mmap, ENOMEM, "big"}}, 0},
        {"pages not entered", {{op::madvise, EFAULT, "big", 2}}, 0},
        {"second window not entered", {{op::madvise, EIO, "big", 3}}, 0},
        {"no mapping, no reading", {{op::mmap, ENOMEM, "big"}, {op::read, EIO, "big"}}, 1},
    };
    for (const auto& c : cases) {
        uint32_t crc = 7;
        int result = -1;
        int hits = 0;
        const std::string log = capture_log([&] {
            fault_injector fi(c.faults);
            result = file_crc32(d / "big", crc);
            hits = fi.hits();
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(hits, static_cast<int>(c.faults.size())) << c.what;
        EXPECT_EQ(crc, c.result == 0 ? crc_of(content) : 7u) << c.what;
        EXPECT_EQ(log, "") << c.what;
    }
}

// A file that changes while it is mapped: cut short before its pages are
// entered (the kernel says so), cut short after (touching them raises
// SIGBUS), or grown. Each time the result is the CRC of the file as reading
// it now finds it, and the earlier SIGBUS handler is back in place.
std::string changing_path;
size_t cut_to = 0;
bool changed = false;

void change_once(bool grow) {
    if (changed) return;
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
    change_once(false);
    return m;
}
void* grow_on_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    void* m = real_os.mmap(a, n, prot, flags, fd, off);
    change_once(true);
    return m;
}
int cut_after_populate(void* a, size_t n, int advice) {
    const int r = real_os.madvise(a, n, advice);
    if (advice != MADV_SEQUENTIAL) change_once(false);
    return r;
}

TEST(FileCrc, FileChangedWhileMapped) {
    temp_dir d;
    changing_path = d / "big";
    const std::string content = random_text(6 * MiB + 11, 2);
    cut_to = 2 * MiB + 4096 + 5;
    struct change_case {
        const char* what;
        decltype(os.mmap) mmap;
        decltype(os.madvise) madvise;
        std::string now;
    };
    const change_case cases[] = {
        {"cut before", cut_on_mmap, real_os.madvise, content.substr(0, cut_to)},
        {"cut after", real_os.mmap, cut_after_populate, content.substr(0, cut_to)},
        {"grown", grow_on_mmap, real_os.madvise, content + "and more"},
    };
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    for (const auto& c : cases) {
        write_file(changing_path, content);
        changed = false;
        os.mmap = c.mmap;
        os.madvise = c.madvise;
        uint32_t crc = 0;
        const int result = file_crc32(changing_path, crc);
        os = real_os;
        EXPECT_TRUE(changed) << c.what;
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(crc, crc_of(c.now)) << c.what;
        struct sigaction after {};
        ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
        // (The C library may add flags of its own when it puts a handler in.)
        EXPECT_EQ(after.sa_sigaction, before.sa_sigaction) << c.what;
        EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO) << c.what;
    }
}

}  // namespace
