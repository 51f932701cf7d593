// The CRC-32 of a whole file, taken where its bytes lie: a large file is
// mapped from the page cache a window at a time, so no byte is copied before
// the CRC sees it and the memory it takes stays bounded whatever the file's
// size; a small one is read, where a mapping would cost more than the copy
// it saves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio.h"

// How the bytes reach the CRC. All ways give the same result.
enum class crc_reading {
    best,   // mapped from CRC_MAP_MIN bytes on, read below
    read,   // read into the buffer, with read-ahead advice
    map,    // mapped whatever the size (read where mapping fails)
};

// Files of at least this many bytes are mapped. Below it a mapping cannot
// take the page cache's large pages whole, and its page faults cost more
// than the copy that reading makes.
constexpr long long CRC_MAP_MIN = 2 * 1024 * 1024;

// A mapped file is mapped this many bytes at a time, each window unmapped
// before the next is made: the most of the file that is ever mapped.
constexpr size_t CRC_MAP_WINDOW = 8 * 1024 * 1024;

// The CRC of the file just opened as `f`, from its start to its end as
// reading would find it. `buf` holds the pieces that are read. False when
// the file could not be read.
bool file_crc_of(File& f, char* buf, size_t buf_size, uint32_t& crc,
                 crc_reading how = crc_reading::best);
