// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Folds `n` bytes into a running value. The running value starts at
// 0xFFFFFFFF and is inverted at the end (crc32_of does both). Uses
// carry-less multiplication when the processor has it, the table otherwise.
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
// The portable table-driven method (same results).
uint32_t crc32_update_table(uint32_t crc, const void* data, size_t n);
// The bit-by-bit reference.
uint32_t crc32_update_bitwise(uint32_t crc, const void* data, size_t n);

// A method of computing the CRC; all give the same results.
struct crc32_method {
    using update_fn = uint32_t (*)(uint32_t crc, const void* data, size_t n);
    const char* name;
    update_fn update;
};
// The methods this processor can run: the table first, then the
// carry-less-multiply forms from the narrowest to the widest; crc32_update
// uses the last one.
std::span<const crc32_method> crc32_methods();
// The names of the methods built into the program that this processor
// cannot run (it lacks the instructions).
std::span<const char* const> crc32_methods_lacking();

// True when this processor can run the carry-less-multiply method.
bool crc32_have_clmul();
// The best carry-less-multiply form (same results). Where the processor
// lacks carry-less multiplication this is the table method.
uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t n);

inline uint32_t crc32_of(const void* data, size_t n) {
    return ~crc32_update(0xFFFFFFFFu, data, n);
}
