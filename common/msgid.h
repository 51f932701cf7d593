// MSGID serials: the second part of a message's "MSGID: <address> <serial>"
// line, eight hexadecimal digits, unique across runs and messages.
//
// The last serial given out is kept in HOLD as MSGID.SEQ (eight digits and
// CR LF, always the same length, written over in one write), under the run
// lock. A new serial is one more than the last, but at least the clock, so
// serials never go backwards, not even when the file is lost.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* MSGID_FILE_NAME = "MSGID.SEQ";

// A new serial, kept in MSGID.SEQ before it is given out: true, or false
// (logged) when the file cannot be read or written, and no serial is given.
bool next_msgid_serial(uint32_t& serial);
// "%08x" of a serial.
std::string msgid_serial_text(uint32_t serial);
