// The CRC-32 methods against each other and against the bit-by-bit reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crc32.h"

namespace {

struct method {
    std::string name;
    crc32_method::update_fn fn;
};

// Every method this processor can run, and the two entry points that pick one.
// The methods it cannot run are named once, as skipped.
std::vector<method> methods() {
    static const bool said = [] {
        for (const char* name : crc32_methods_lacking())
            std::printf("skipped: %s (this processor lacks its instructions)\n", name);
        return true;
    }();
    (void)said;
    std::vector<method> m;
    for (const auto& c : crc32_methods()) m.push_back({c.name, c.update});
    m.push_back({"dispatch", crc32_update});
    if (crc32_have_clmul())
        m.push_back({"clmul", crc32_update_clmul});
    else
        std::printf("no carry-less multiplication here; only the table method is tested\n");
    return m;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

TEST(Crc32, EveryShortLengthAndAlignment) {
    const auto ms = methods();
    const auto src = random_bytes(300 + 16, 7);
    std::mt19937 rng(11);
    for (size_t len = 0; len <= 300; ++len) {
        for (size_t off = 0; off < 16; ++off) {
            // The text ends exactly where its allocation ends, so a read past
            // it shows under the address sanitizer.
            std::vector<unsigned char> buf(src.begin(), src.begin() + static_cast<long>(off + len));
            const unsigned char* p = buf.data() + off;
            for (uint32_t start : {0xFFFFFFFFu, 0u, static_cast<uint32_t>(rng())}) {
                const uint32_t want = crc32_update_bitwise(start, p, len);
                for (const auto& m : ms)
                    ASSERT_EQ(m.fn(start, p, len), want)
                        << m.name << " length " << len << " offset " << off << " start " << start;
            }
        }
    }
}

// Lengths past the short ones, at every offset within a cache line: the wide
// methods bring the text to a line boundary block by block, fold several
// registers side by side, then single registers, then single blocks, and
// each change of stage falls somewhere in these.
TEST(Crc32, LongLengthsAtEveryLineOffset) {
    const auto ms = methods();
    std::vector<size_t> lengths;
    for (size_t len = 296; len <= 720; ++len) lengths.push_back(len);
    for (size_t base : {1024, 4096})
        for (int d : {-257, -256, -255, -65, -64, -63, -17, -16, -15, -1, 0, 1, 15, 16, 17, 63, 64, 65})
            lengths.push_back(base + static_cast<size_t>(d));
    const auto src = random_bytes(4096 + 65 + 64, 13);
    std::mt19937 rng(17);
    for (size_t len : lengths) {
        for (size_t off = 0; off < 64; ++off) {
            std::vector<unsigned char> buf(src.begin(), src.begin() + static_cast<long>(off + len));
            const unsigned char* p = buf.data() + off;
            const uint32_t start = static_cast<uint32_t>(rng());
            const uint32_t want = crc32_update_bitwise(start, p, len);
            for (const auto& m : ms)
                ASSERT_EQ(m.fn(start, p, len), want)
                    << m.name << " length " << len << " offset " << off << " start " << start;
        }
    }
}

TEST(Crc32, LargeBuffers) {
    const auto ms = methods();
    const auto src = random_bytes((1u << 20) + 7 + 16, 3);
    for (size_t len : {size_t{1} << 20, (size_t{1} << 20) + 7, size_t{65536 + 128 + 13}}) {
        for (size_t off : {0, 1, 8, 15}) {
            const unsigned char* p = src.data() + off;
            const uint32_t want = crc32_update_bitwise(0xFFFFFFFFu, p, len);
            for (const auto& m : ms)
                EXPECT_EQ(m.fn(0xFFFFFFFFu, p, len), want)
                    << m.name << " length " << len << " offset " << off;
        }
    }
    // Known values: all zeros and all ones over one MiB.
    std::vector<unsigned char> zeros(1u << 20, 0), ones(1u << 20, 0xFF);
    for (const auto& m : ms) {
        EXPECT_EQ(~m.fn(0xFFFFFFFFu, zeros.data(), zeros.size()),
                  ~crc32_update_bitwise(0xFFFFFFFFu, zeros.data(), zeros.size())) << m.name;
        EXPECT_EQ(~m.fn(0xFFFFFFFFu, ones.data(), ones.size()),
                  ~crc32_update_bitwise(0xFFFFFFFFu, ones.data(), ones.size())) << m.name;
    }
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, ChainedUpdatesMatchOneCall) {
    const auto ms = methods();
    const auto src = random_bytes(20000, 5);
    const uint32_t whole = crc32_update_bitwise(0xFFFFFFFFu, src.data(), src.size());
    std::mt19937 rng(9);
    for (const auto& m : ms) {
        for (int round = 0; round < 50; ++round) {
            // Pieces of random length, short and long mixed.
            uint32_t c = 0xFFFFFFFFu;
            size_t pos = 0;
            while (pos < src.size()) {
                size_t piece = (round % 2) ? rng() % 40 : rng() % 3000;
                piece = std::min(piece, src.size() - pos);
                c = m.fn(c, src.data() + pos, piece);
                pos += piece;
            }
            ASSERT_EQ(c, whole) << m.name << " round " << round;
        }
    }
}

}  // namespace
