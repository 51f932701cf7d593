// A FileFix request: a stored netmail message to the robot, as a link's
// netmail program tossed it into MAIL.
//
// The subject's first word is the link's FileFix password; the text holds
// one command a line, read until a line that starts with "---" (a tear line)
// or an origin line. Blank lines and kludge lines (^A) are skipped; the
// INTL, FMPT and TOPT kludges give the full addresses (without INTL both
// lie in our main zone). The message comes from outside and is read as
// hostile: at most FILEFIX_TEXT_MAX bytes of text and FILEFIX_COMMANDS_MAX
// command lines; a longer request is marked too long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netmail.h"
#include "records.h"

constexpr size_t FILEFIX_TEXT_MAX = 64 * 1024;
constexpr size_t FILEFIX_COMMANDS_MAX = 1000;
// What the reader needs of a message file: its header, the text it reads
// and one byte more, which tells a longer text.
constexpr size_t FILEFIX_READ_MAX = MSG_HEADER_LEN + FILEFIX_TEXT_MAX + 1;

// A netmail address: a node and its point (0 for the node itself).
struct netmail_addr {
    fido_addr node;
    int16_t point = 0;
};

inline bool same_netmail_addr(const netmail_addr& a, const netmail_addr& b) {
    return same_addr(a.node, b.node) && a.point == b.point;
}
// "1:234/20", or "1:234/20.1" for a point.
std::string netmail_addr_text(const netmail_addr& a);

struct filefix_request {
    msg_header header;
    netmail_addr from, to;
    std::string password;               // the subject's first word
    std::vector<std::string> commands;  // each without blanks at either end
    bool too_long = false;              // the text goes on past what is read
};

// Reads a request from the first bytes of a stored message (at most
// FILEFIX_READ_MAX are looked at); `main_zone` is the zone of addresses
// without INTL. False when the bytes are no stored message (shorter than a
// header).
bool read_filefix_request(std::string_view bytes, int16_t main_zone, filefix_request& r);
