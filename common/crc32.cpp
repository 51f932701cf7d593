#include "crc32.h"

#include <cstring>

// MOXT_CRC_PORTABLE leaves out the processor-specific methods.
#if !defined(MOXT_CRC_PORTABLE)
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOXT_CRC_X86 1
#elif defined(__aarch64__) && defined(__linux__)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define MOXT_CRC_ARM 1
#endif
#endif

namespace {
constexpr uint32_t POLY = 0xEDB88320u;

struct crc_tables {
    uint32_t t[8][256];
    constexpr crc_tables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr crc_tables tables;
}  // namespace

uint32_t crc32_update_bitwise(uint32_t crc, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ POLY : crc >> 1;
    }
    return crc;
}

uint32_t crc32_update_table(uint32_t crc, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = tables.t[7][lo & 0xFF] ^ tables.t[6][(lo >> 8) & 0xFF] ^
              tables.t[5][(lo >> 16) & 0xFF] ^ tables.t[4][lo >> 24] ^
              tables.t[3][hi & 0xFF] ^ tables.t[2][(hi >> 8) & 0xFF] ^
              tables.t[1][(hi >> 16) & 0xFF] ^ tables.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = tables.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

// ---- carry-less multiplication ----------------------------------------------------
//
// The data is taken in 16-byte blocks. A block loaded into a 128-bit register
// holds, at bit j, the coefficient of x^(127-j) of the block's polynomial (the
// bit order of the reflected CRC). Moving a block forward over D further bits
// of data multiplies it by x^D; splitting it into its high-degree half H (the
// low 64 register bits) and its low-degree half L (the high 64 bits),
//
//     (H x^64 + L) x^D  ==  H (x^(D+64) mod P) + L (x^D mod P)   (mod P),
//
// two 64x32-bit carry-less products whose sum fits one block again. With both
// factors bit-reversed the product comes out bit-reversed and one place lower,
// which the exponents absorb: the constant for H is rev64(x^(D+63) mod P), the
// one for L is rev64(x^(D-1) mod P). Several blocks are carried along side by
// side so that the multiplier is never kept waiting; at the end they are
// folded into one block, whose CRC (from a zero start) the table gives.
namespace {

// x^e mod P in the ordinary bit order (bit i is the coefficient of x^i).
constexpr uint32_t xpow_mod(unsigned e) {
    uint64_t r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
    }
    return static_cast<uint32_t>(r);
}

constexpr uint64_t rev64(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
    return r;
}

// The pair of constants that moves a block forward over `bits` bits.
struct fold_pair {
    uint64_t lo, hi;
};
constexpr fold_pair fold_over(unsigned bits) {
    return {rev64(xpow_mod(bits + 63)), rev64(xpow_mod(bits - 1))};
}

constexpr unsigned LANES = 8;                // blocks carried side by side
constexpr fold_pair FOLD_LANES = fold_over(LANES * 128);
constexpr fold_pair FOLD_ONE = fold_over(128);
// Below this many bytes the table is quicker than setting up the blocks.
constexpr size_t CLMUL_MIN = 96;

// The few vector operations the kernel needs, for each kind of processor.
// Every function that touches the vectors carries the target attribute, so
// the rest of the build needs no special flags and the code only runs after
// the processor has been asked.
#if defined(MOXT_CRC_X86)
// The kernel is compiled twice: for SSE4.1 as it is, and inlined into a
// function for AVX, where the same operations take the three-operand
// encoding (no register copies), which keeps the multiplier busier.
#define MOXT_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define MOXT_INLINE __attribute__((always_inline)) inline
using vec = __m128i;

MOXT_CLMUL_TARGET MOXT_INLINE vec load(const unsigned char* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
MOXT_CLMUL_TARGET MOXT_INLINE void store(unsigned char* p, vec v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}
MOXT_CLMUL_TARGET MOXT_INLINE vec vxor(vec a, vec b) { return _mm_xor_si128(a, b); }
MOXT_CLMUL_TARGET MOXT_INLINE vec from_u32(uint32_t v) {
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
MOXT_CLMUL_TARGET MOXT_INLINE vec constants(fold_pair k) {
    return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}
MOXT_CLMUL_TARGET MOXT_INLINE vec fold(vec a, vec k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}
#elif defined(MOXT_CRC_ARM)
#if defined(__clang__)
#define MOXT_CLMUL_TARGET __attribute__((target("aes")))
#else
#define MOXT_CLMUL_TARGET __attribute__((target("+crypto")))
#endif
#define MOXT_INLINE __attribute__((always_inline)) inline
using vec = uint8x16_t;

MOXT_CLMUL_TARGET MOXT_INLINE vec load(const unsigned char* p) { return vld1q_u8(p); }
MOXT_CLMUL_TARGET MOXT_INLINE void store(unsigned char* p, vec v) { vst1q_u8(p, v); }
MOXT_CLMUL_TARGET MOXT_INLINE vec vxor(vec a, vec b) { return veorq_u8(a, b); }
MOXT_CLMUL_TARGET MOXT_INLINE vec from_u32(uint32_t v) {
    return vreinterpretq_u8_u32(vsetq_lane_u32(v, vdupq_n_u32(0), 0));
}
MOXT_CLMUL_TARGET MOXT_INLINE vec constants(fold_pair k) {
    return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(k.lo), vcreate_u64(k.hi)));
}
MOXT_CLMUL_TARGET MOXT_INLINE vec fold(vec a, vec k) {
    const poly128_t lo = vmull_p64(vgetq_lane_p64(vreinterpretq_p64_u8(a), 0),
                                   vgetq_lane_p64(vreinterpretq_p64_u8(k), 0));
    const poly128_t hi = vmull_high_p64(vreinterpretq_p64_u8(a), vreinterpretq_p64_u8(k));
    return veorq_u8(vreinterpretq_u8_p128(lo), vreinterpretq_u8_p128(hi));
}
#endif

#if defined(MOXT_CRC_X86) || defined(MOXT_CRC_ARM)
MOXT_CLMUL_TARGET MOXT_INLINE uint32_t clmul_kernel(uint32_t crc, const unsigned char* p, size_t n) {
    if (n < CLMUL_MIN) return crc32_update_table(crc, p, n);
    // Bring the blocks onto a 16-byte boundary.
    size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(p)) & 15;
    crc = crc32_update_table(crc, p, head);
    p += head;
    n -= head;

    // The CRC from `crc` over a text equals the CRC from zero over the text
    // with `crc` added into its first 32 bits; the blocks start from zero.
    const vec seed = from_u32(crc);
    const vec k_one = constants(FOLD_ONE);
    vec acc;
    if (n >= LANES * 16) {
        const vec k_lanes = constants(FOLD_LANES);
        vec x0 = vxor(load(p), seed), x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48),
            x4 = load(p + 64), x5 = load(p + 80), x6 = load(p + 96), x7 = load(p + 112);
        p += LANES * 16;
        n -= LANES * 16;
        while (n >= LANES * 16) {
            x0 = vxor(fold(x0, k_lanes), load(p));
            x1 = vxor(fold(x1, k_lanes), load(p + 16));
            x2 = vxor(fold(x2, k_lanes), load(p + 32));
            x3 = vxor(fold(x3, k_lanes), load(p + 48));
            x4 = vxor(fold(x4, k_lanes), load(p + 64));
            x5 = vxor(fold(x5, k_lanes), load(p + 80));
            x6 = vxor(fold(x6, k_lanes), load(p + 96));
            x7 = vxor(fold(x7, k_lanes), load(p + 112));
            p += LANES * 16;
            n -= LANES * 16;
        }
        acc = vxor(fold(x0, k_one), x1);
        acc = vxor(fold(acc, k_one), x2);
        acc = vxor(fold(acc, k_one), x3);
        acc = vxor(fold(acc, k_one), x4);
        acc = vxor(fold(acc, k_one), x5);
        acc = vxor(fold(acc, k_one), x6);
        acc = vxor(fold(acc, k_one), x7);
    } else {
        acc = vxor(load(p), seed);
        p += 16;
        n -= 16;
    }
    while (n >= 16) {
        acc = vxor(fold(acc, k_one), load(p));
        p += 16;
        n -= 16;
    }
    alignas(16) unsigned char last[16];
    store(last, acc);
    crc = crc32_update_table(0, last, sizeof last);
    return crc32_update_table(crc, p, n);
}
#endif

#if defined(MOXT_CRC_X86)
MOXT_CLMUL_TARGET uint32_t update_clmul_sse(uint32_t crc, const void* data, size_t n) {
    return clmul_kernel(crc, static_cast<const unsigned char*>(data), n);
}

__attribute__((target("pclmul,sse4.1,avx"))) uint32_t update_clmul_avx(uint32_t crc,
                                                                        const void* data,
                                                                        size_t n) {
    return clmul_kernel(crc, static_cast<const unsigned char*>(data), n);
}
#elif defined(MOXT_CRC_ARM)
MOXT_CLMUL_TARGET uint32_t update_clmul_pmull(uint32_t crc, const void* data, size_t n) {
    return clmul_kernel(crc, static_cast<const unsigned char*>(data), n);
}
#endif

// What this processor can run, the fastest last.
struct method_set {
    crc32_method all[3];
    size_t count = 0;
    crc32_method::update_fn best = nullptr;   // what crc32_update takes
    crc32_method::update_fn clmul = nullptr;  // the best carry-less method
};

method_set find_methods() {
    method_set m;
    m.all[m.count++] = {"table", crc32_update_table};
#if defined(MOXT_CRC_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
        m.all[m.count++] = {"clmul-sse", update_clmul_sse};
        if (__builtin_cpu_supports("avx")) m.all[m.count++] = {"clmul-avx", update_clmul_avx};
        m.clmul = m.all[m.count - 1].update;
    }
#elif defined(MOXT_CRC_ARM)
    if (getauxval(AT_HWCAP) & HWCAP_PMULL) {
        m.all[m.count++] = {"clmul-pmull", update_clmul_pmull};
        m.clmul = m.all[m.count - 1].update;
    }
#endif
    m.best = m.all[m.count - 1].update;
    return m;
}

// Settled before main(); a CRC asked for by an earlier static initializer
// finds no method yet and simply takes the table.
const method_set methods = find_methods();
}  // namespace

std::span<const crc32_method> crc32_methods() { return {methods.all, methods.count}; }

bool crc32_have_clmul() { return methods.clmul != nullptr; }

uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t n) {
    if (!methods.clmul) return crc32_update_table(crc, data, n);
    return methods.clmul(crc, data, n);
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
    if (!methods.best) return crc32_update_table(crc, data, n);
    return methods.best(crc, data, n);
}
