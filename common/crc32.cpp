#include "crc32.h"

#include <array>
#include <cstring>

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

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
    return crc32_update_table(crc, data, n);
}
