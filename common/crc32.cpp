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

// ---- the wide forms: VPCLMULQDQ on 256-bit and 512-bit registers -----------------
//
// A register of 32 or 64 bytes holds two or four blocks side by side, and one
// instruction folds them all with the same pair of constants. The kernels run
// in three stages: wide registers while at least one register of data is
// left, the 16-byte blocks of the kernel above for what remains, the table
// for the last few bytes. The first block carries the running value, which
// the 16-byte stage hands on as the value to add into the next block.

// The 16-byte stage and the table for the last bytes, from a block that
// still has the rest of the text to absorb.
MOXT_CLMUL_TARGET MOXT_INLINE uint32_t finish(vec acc, const unsigned char* p, size_t n) {
    const vec k_one = constants(FOLD_ONE);
    while (n >= 16) {
        acc = vxor(fold(acc, k_one), load(p));
        p += 16;
        n -= 16;
    }
    alignas(16) unsigned char last[16];
    store(last, acc);
    const uint32_t crc = crc32_update_table(0, last, sizeof last);
    return crc32_update_table(crc, p, n);
}

#define MOXT_VPCLMUL256_TARGET __attribute__((target("pclmul,sse4.1,avx,avx2,vpclmulqdq")))
#define MOXT_VPCLMUL512_TARGET \
    __attribute__((target("pclmul,sse4.1,avx,avx2,avx512f,vpclmulqdq")))

constexpr unsigned WIDE_REGS = 4;   // wide registers carried side by side (x0 to x3)
// After the bytes up to a 16-byte boundary, at least one 64-byte register
// of data is left.
static_assert(CLMUL_MIN >= 15 + 64);

MOXT_VPCLMUL256_TARGET MOXT_INLINE __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
MOXT_VPCLMUL256_TARGET MOXT_INLINE __m256i constants256(fold_pair k) {
    return _mm256_broadcastsi128_si256(constants(k));
}
MOXT_VPCLMUL256_TARGET MOXT_INLINE __m256i fold256(__m256i a, __m256i k, __m256i next) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11)),
        next);
}

MOXT_VPCLMUL256_TARGET uint32_t update_vpclmul256(uint32_t crc, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (n < CLMUL_MIN) return crc32_update_table(crc, p, n);
    size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(p)) & 15;
    crc = crc32_update_table(crc, p, head);
    p += head;
    n -= head;

    const __m256i seed = _mm256_zextsi128_si256(from_u32(crc));
    const __m256i k_reg = constants256(fold_over(256));   // over one register
    __m256i x;
    if (n >= WIDE_REGS * 32) {
        const __m256i k_regs = constants256(fold_over(WIDE_REGS * 256));
        __m256i x0 = _mm256_xor_si256(load256(p), seed), x1 = load256(p + 32),
                x2 = load256(p + 64), x3 = load256(p + 96);
        p += WIDE_REGS * 32;
        n -= WIDE_REGS * 32;
        while (n >= WIDE_REGS * 32) {
            x0 = fold256(x0, k_regs, load256(p));
            x1 = fold256(x1, k_regs, load256(p + 32));
            x2 = fold256(x2, k_regs, load256(p + 64));
            x3 = fold256(x3, k_regs, load256(p + 96));
            p += WIDE_REGS * 32;
            n -= WIDE_REGS * 32;
        }
        x = fold256(x0, k_reg, x1);
        x = fold256(x, k_reg, x2);
        x = fold256(x, k_reg, x3);
    } else {
        x = _mm256_xor_si256(load256(p), seed);
        p += 32;
        n -= 32;
    }
    while (n >= 32) {
        x = fold256(x, k_reg, load256(p));
        p += 32;
        n -= 32;
    }
    // The first block moves over the second one.
    const vec acc = vxor(fold(_mm256_castsi256_si128(x), constants(FOLD_ONE)),
                         _mm256_extracti128_si256(x, 1));
    return finish(acc, p, n);
}

MOXT_VPCLMUL512_TARGET MOXT_INLINE __m512i load512(const unsigned char* p) {
    return _mm512_loadu_si512(p);
}
MOXT_VPCLMUL512_TARGET MOXT_INLINE __m512i constants512(fold_pair k) {
    return _mm512_set4_epi64(static_cast<long long>(k.hi), static_cast<long long>(k.lo),
                             static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}
// One block of a register (the masked form: the plain one trips a false
// warning of some compilers).
template <int I>
MOXT_VPCLMUL512_TARGET MOXT_INLINE vec block512(__m512i v) {
    return _mm512_maskz_extracti32x4_epi32(0xF, v, I);
}
MOXT_VPCLMUL512_TARGET MOXT_INLINE __m512i fold512(__m512i a, __m512i k, __m512i next) {
    // 0x96: the three-way exclusive or
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                     _mm512_clmulepi64_epi128(a, k, 0x11), next, 0x96);
}

MOXT_VPCLMUL512_TARGET uint32_t update_vpclmul512(uint32_t crc, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (n < CLMUL_MIN) return crc32_update_table(crc, p, n);
    size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(p)) & 15;
    crc = crc32_update_table(crc, p, head);
    p += head;
    n -= head;

    // On a long text, 16-byte blocks up to a cache-line boundary, so that no
    // wide load straddles two lines; `carry` is what the next block takes.
    vec carry = from_u32(crc);
    if (n >= (WIDE_REGS + 1) * 64) {
        const vec k_one = constants(FOLD_ONE);
        while (reinterpret_cast<uintptr_t>(p) & 63) {
            carry = fold(vxor(carry, load(p)), k_one);
            p += 16;
            n -= 16;
        }
    }
    const __m512i seed = _mm512_zextsi128_si512(carry);
    const __m512i k_reg = constants512(fold_over(512));   // over one register
    __m512i x;
    if (n >= WIDE_REGS * 64) {
        const __m512i k_regs = constants512(fold_over(WIDE_REGS * 512));
        __m512i x0 = _mm512_xor_si512(load512(p), seed), x1 = load512(p + 64),
                x2 = load512(p + 128), x3 = load512(p + 192);
        p += WIDE_REGS * 64;
        n -= WIDE_REGS * 64;
        while (n >= WIDE_REGS * 64) {
            x0 = fold512(x0, k_regs, load512(p));
            x1 = fold512(x1, k_regs, load512(p + 64));
            x2 = fold512(x2, k_regs, load512(p + 128));
            x3 = fold512(x3, k_regs, load512(p + 192));
            p += WIDE_REGS * 64;
            n -= WIDE_REGS * 64;
        }
        x = fold512(x0, k_reg, x1);
        x = fold512(x, k_reg, x2);
        x = fold512(x, k_reg, x3);
    } else {
        x = _mm512_xor_si512(load512(p), seed);
        p += 64;
        n -= 64;
    }
    while (n >= 64) {
        x = fold512(x, k_reg, load512(p));
        p += 64;
        n -= 64;
    }
    // The four blocks into one: each moves over the blocks after it (the
    // last one, multiplied by zero, drops out and is added as it is).
    constexpr fold_pair k3 = fold_over(384), k2 = fold_over(256), k1 = fold_over(128);
    const __m512i k_four = _mm512_set_epi64(0, 0, static_cast<long long>(k1.hi),
                                            static_cast<long long>(k1.lo),
                                            static_cast<long long>(k2.hi),
                                            static_cast<long long>(k2.lo),
                                            static_cast<long long>(k3.hi),
                                            static_cast<long long>(k3.lo));
    const __m512i t = _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k_four, 0x00),
                                       _mm512_clmulepi64_epi128(x, k_four, 0x11));
    const vec acc = vxor(vxor(block512<0>(t), block512<1>(t)), vxor(block512<2>(t), block512<3>(x)));
    return finish(acc, p, n);
}
#elif defined(MOXT_CRC_ARM)
MOXT_CLMUL_TARGET uint32_t update_clmul_pmull(uint32_t crc, const void* data, size_t n) {
    return clmul_kernel(crc, static_cast<const unsigned char*>(data), n);
}
#endif

// What this processor can run, the fastest last.
struct method_set {
    crc32_method all[5];
    size_t count = 0;
    const char* lacking[4];
    size_t lacking_count = 0;
    crc32_method::update_fn best = nullptr;   // what crc32_update takes
    crc32_method::update_fn clmul = nullptr;  // the best carry-less method
};

method_set find_methods() {
    method_set m;
    m.all[m.count++] = {"table", crc32_update_table};
    [[maybe_unused]] auto add = [&m](bool runs, const char* name, crc32_method::update_fn fn) {
        if (runs) m.all[m.count++] = {name, fn};
        else m.lacking[m.lacking_count++] = name;
        return runs;
    };
#if defined(MOXT_CRC_X86)
    __builtin_cpu_init();
    const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    const bool avx = clmul && __builtin_cpu_supports("avx");
    const bool vpclmul = avx && __builtin_cpu_supports("vpclmulqdq");
    add(clmul, "clmul-sse", update_clmul_sse);
    add(avx, "clmul-avx", update_clmul_avx);
    add(vpclmul && __builtin_cpu_supports("avx2"), "vpclmul-256", update_vpclmul256);
    add(vpclmul && __builtin_cpu_supports("avx512f"), "vpclmul-512", update_vpclmul512);
    if (clmul) m.clmul = m.all[m.count - 1].update;
#elif defined(MOXT_CRC_ARM)
    if (add((getauxval(AT_HWCAP) & HWCAP_PMULL) != 0, "clmul-pmull", update_clmul_pmull))
        m.clmul = m.all[m.count - 1].update;
#endif
    m.best = m.all[m.count - 1].update;
    return m;
}

// Settled before main(); a CRC asked for by an earlier static initializer
// finds no method yet and simply takes the table.
const method_set methods = find_methods();
}  // namespace

std::span<const crc32_method> crc32_methods() { return {methods.all, methods.count}; }

std::span<const char* const> crc32_methods_lacking() {
    return {methods.lacking, methods.lacking_count};
}

bool crc32_have_clmul() { return methods.clmul != nullptr; }

uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t n) {
    if (!methods.clmul) return crc32_update_table(crc, data, n);
    return methods.clmul(crc, data, n);
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
    if (!methods.best) return crc32_update_table(crc, data, n);
    return methods.best(crc, data, n);
}
