// Description message packets: the contents of files matching an area's
// BigDesc pattern, posted as messages into a packet in IN.
//
// The packet (FidoNet type 2, from the main address to the main address) is
// opened on the first description message of a run under a "$$$" name and
// given its ".pkt" name by close_desc_packet at the end of the run, so that
// the mail processor never sees it half written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ctl_state.h"
#include "fileio.h"

// ---- packet layouts ------------------------------------------------------------------
constexpr size_t PKT_HEADER_LEN = 58;
constexpr size_t PKT_PASSWORD_LEN = 8;
constexpr size_t PKT_FILL_LEN = 20;
constexpr size_t PACKED_MSG_HEADER_LEN = 34;
constexpr size_t PACKED_DATE_FIELD = 20;
constexpr uint16_t PKT_TYPE = 2;
constexpr uint16_t PACKED_MSG_TYPE = 2;
constexpr uint8_t PKT_PRODUCT_CODE = 0xFE;

// Text budget of one description: the bytes kept from the described file
// (the AREA line counts against it in echomail) are at most the budget
// plus one.
constexpr int DESC_NETMAIL_BUDGET = 10000;
constexpr int DESC_ECHOMAIL_BUDGET = 9994;

constexpr const char* DESC_NETMAIL_TAG = "*";

struct pkt_header {
    uint16_t orig_node = 0;
    uint16_t dest_node = 0;
    uint16_t year = 0;     // counted from 1900
    uint16_t month = 0;    // 1 to 12
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t baud = 0;
    uint16_t type = 0;
    uint16_t orig_net = 0;
    uint16_t dest_net = 0;
    uint8_t product = 0;
    uint8_t serial = 0;
    std::array<char, PKT_PASSWORD_LEN> password{};
    uint16_t orig_zone = 0;
    uint16_t dest_zone = 0;
    std::array<unsigned char, PKT_FILL_LEN> fill{};
};

struct packed_msg_header {
    uint16_t type = 0;
    uint16_t orig_node = 0;
    uint16_t dest_node = 0;
    uint16_t orig_net = 0;
    uint16_t dest_net = 0;
    uint16_t attr = 0;
    uint16_t cost = 0;
    std::array<char, PACKED_DATE_FIELD> date{};
};

// Field by field, little-endian.
std::array<unsigned char, PKT_HEADER_LEN> serialize_pkt_header(const pkt_header& h);
std::array<unsigned char, PACKED_MSG_HEADER_LEN> serialize_packed_msg_header(const packed_msg_header& h);

// ---- posting -------------------------------------------------------------------------------
// The packet of a run, from its first description message to the end.
struct desc_packet {
    File file;
    std::string name;        // final name
    std::string temp_name;   // name while it is being written
    int msg_count = 0;       // description messages written in this run
};

// Posts the file at `path` in every message area of the area's BigDesc
// option when the name of the file being distributed (tic.file) matches its
// pattern.
void post_descriptions(desc_packet& pkt, const tic_rec& tic, int area, const std::string& path);
// 8.3 wildcard match ignoring case (with LONGNAMES over the whole name):
// 1 when the name matches, else 0.
int desc_pattern_match(const std::string& pattern, const std::string& name);
// Appends one description message of the file of `tic` for the tag ("*"
// for netmail), opening the packet first if needed. 0 (also when the packet
// cannot be opened).
int add_desc_message(desc_packet& pkt, const tic_rec& tic, const std::string& path, const std::string& tag);
// 0 when a packet is open, 1 when it cannot be created (under the names
// that name_desc_packet chose, if it did).
int open_desc_packet(desc_packet& pkt);
// Chooses the packet's names before it is made, so that a record can name
// the temporary file before it exists; nothing when they are chosen.
void name_desc_packet(desc_packet& pkt);
// A free final packet name in IN, "%lx.pkt" from the clock.
void make_pkt_name(std::string& out);
// Ends the packet and gives it its final name: 0, also when none is open;
// 1 when it could not be closed or renamed (logged; it keeps its temporary
// name, and is not the tosser's).
int close_desc_packet(desc_packet& pkt);

// The header and the three names (cut to their fields) of a packed message
// from the main address to the main address, dated as the run's next
// message, into the open packet; the caller writes the text and its zero
// byte. The one writer of packed messages.
void write_packed_header(desc_packet& pkt, const std::string& to, const std::string& from,
                         const std::string& subject);
// The end of an echomail message's text: the tear line, the origin line and,
// with PKTSEENBY, the SEEN-BY line, each ended by a carriage return.
std::string echomail_tail(const std::string& origin_line);

// The adjusted minute of the n-th description message of a run (n from 0):
// the clock's minute plus n, brought back into 1 to 59 by taking 59 off
// as often as needed once it passes 59.
int desc_minute(int minute, int n);
