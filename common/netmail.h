// File attaches in Fido mode: stored netmail messages in MAIL.
//
// A stored message is a 190-byte header, little-endian, followed by its
// text and a zero byte. This module writes the system's attach messages and
// holds the one reader that the maintenance passes use to read them back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ctl_state.h"
#include "fileio.h"
#include "records.h"

// ---- the stored message header ----------------------------------------------------
constexpr size_t MSG_HEADER_LEN = 190;
constexpr size_t MSG_NAME_FIELD = 36;      // from and to names
constexpr size_t MSG_SUBJECT_FIELD = 72;   // the attached path(s)
constexpr size_t MSG_SUBJECT_MAX = MSG_SUBJECT_FIELD - 1;   // text before the terminator
constexpr size_t MSG_DATE_FIELD = 20;
constexpr size_t MSG_FROM_WORD_LEN = 6;    // first word of the from name, as compared

// Offsets of the fields within the header.
constexpr size_t MSG_OFF_FROM = 0;
constexpr size_t MSG_OFF_TO = 36;
constexpr size_t MSG_OFF_SUBJECT = 72;
constexpr size_t MSG_OFF_DATE = 144;
constexpr size_t MSG_OFF_TIMES_READ = 164;
constexpr size_t MSG_OFF_DEST_NODE = 166;
constexpr size_t MSG_OFF_ORIG_NODE = 168;
constexpr size_t MSG_OFF_COST = 170;
constexpr size_t MSG_OFF_ORIG_NET = 172;
constexpr size_t MSG_OFF_DEST_NET = 174;
constexpr size_t MSG_OFF_WRITTEN_DATE = 176;
constexpr size_t MSG_OFF_WRITTEN_TIME = 178;
constexpr size_t MSG_OFF_ARRIVED = 180;
constexpr size_t MSG_OFF_REPLY_TO = 184;
constexpr size_t MSG_OFF_ATTR = 186;
constexpr size_t MSG_OFF_NEXT_REPLY = 188;

// Attribute bits.
constexpr uint16_t MSG_PRIVATE = 0x0001;
constexpr uint16_t MSG_CRASH = 0x0002;
constexpr uint16_t MSG_RECEIVED = 0x0004;
constexpr uint16_t MSG_SENT = 0x0008;
constexpr uint16_t MSG_FILE_ATTACHED = 0x0010;
constexpr uint16_t MSG_KILL_SENT = 0x0080;
constexpr uint16_t MSG_LOCAL = 0x0100;
constexpr uint16_t MSG_HOLD = 0x0200;
// The bits every attach of this system carries.
constexpr uint16_t MSG_OWN_ATTACH = MSG_PRIVATE | MSG_FILE_ATTACHED | MSG_KILL_SENT | MSG_LOCAL;

constexpr const char* MSG_FROM_NAME = BANNER_NAME;   // "MOXT v2.10"
constexpr const char* MSG_TO_NAME = "Sysop";

// Numbers of stored messages: 1 to MSG_NUMBER_MAX. A next_msg_number below
// 1 means that no number is left.
constexpr int16_t MSG_NUMBER_MAX = INT16_MAX;

struct msg_header {
    std::array<char, MSG_NAME_FIELD> from{};
    std::array<char, MSG_NAME_FIELD> to{};
    std::array<char, MSG_SUBJECT_FIELD> subject{};
    std::array<char, MSG_DATE_FIELD> date{};
    uint16_t times_read = 0;
    uint16_t dest_node = 0;
    uint16_t orig_node = 0;
    uint16_t cost = 0;
    uint16_t orig_net = 0;
    uint16_t dest_net = 0;
    uint16_t written_date = 0;   // packed DOS date
    uint16_t written_time = 0;   // packed DOS time
    uint32_t arrived = 0;
    uint16_t reply_to = 0;
    uint16_t attr = 0;
    uint16_t next_reply = 0;
};

using msg_header_bytes = std::array<unsigned char, MSG_HEADER_LEN>;

// The 190 bytes of a header, field by field, little-endian.
msg_header_bytes serialize_msg_header(const msg_header& h);
// A header from its bytes; `n` bytes are given (fewer than 190 leave the
// rest of the header zero).
msg_header parse_msg_header(const unsigned char* bytes, size_t n);

// The from and to names as text, each ending at its first zero byte or
// after 36 bytes.
std::string msg_from_name(const msg_header& h);
std::string msg_to_name(const msg_header& h);
// Clears the two name fields and stores the names, each cut so that its
// terminator fits.
void set_msg_names(msg_header& h, const std::string& from, const std::string& to);
// Fills the date fields from the local time of `t`: the text
// "05 Mar 92 14:07:09" (with 0xFF in the field's last byte) and the packed
// DOS date and time written.
void set_msg_date(msg_header& h, int32_t t);

// ---- reading messages back -----------------------------------------------------------
// Reads up to 190 bytes from the start of the open file into a cleared
// header. A short file leaves the rest zero. Non-zero only on a read error.
int read_msg_header(File& f, msg_header& h);
// The same for the message `name` in MAIL, held open as `mail`, read with
// read_file_head: the reader of a pass that only looks at every message.
head_read read_msg_header(const dir_handle& mail, const std::string& name, msg_header& h);
// True for one of this system's own attaches: the four attribute bits
// Private, FileAttached, KillSent and Local are set, and the first word of
// the from name (at most six characters) is "MOXT" in any case.
bool is_own_attach(const msg_header& h);
// The subject as text, ending at its first zero byte or after 72 bytes.
std::string msg_subject(const msg_header& h);
// The first blank-delimited word of the subject (at most 72 characters).
std::string msg_subject_word(const msg_header& h);
// Clears the subject field and stores the text in it: 0, or 1 (the header
// unchanged) when the text does not fit before the terminator.
int set_msg_subject(msg_header& h, const std::string& text);
// Writes the 190 header bytes back at the start of the open file, leaving
// the text behind them alone: 0, or 1 when positioning or writing failed
// (a write may also surface only when the file is closed).
int write_msg_header(File& f, const msg_header& h);

// ---- writing attaches ------------------------------------------------------------------
// MAIL as this run knows it, and the number its next message tries first.
// MAIL is listed once a run, at the first call of find_next_msg_number or
// mail_messages; every number that a message of the run took, or found
// taken by another program, is added to what the listing showed. So the next
// number is the one a fresh listing would give, and an attach costs the same
// however many messages lie in MAIL.
struct mail_numbering {
    int16_t next_msg_number = 1;     // below 1: no number is left
    bool listed = false;
    std::string dir;                 // the MAIL directory that was listed
    int highest = 0;                 // the highest number known to be taken
    std::vector<std::string> names;  // the messages listed, in the listing's order
    std::vector<int> since;          // the numbers taken since, ascending
    bool temp_checked = false;       // an attach message's temporary name, left by a killed run, is gone
    // The control files in HOLD that the run has attached (names in
    // capitals): none of them is an orphan.
    std::unordered_set<std::string> attached;
};

// One more than the highest message number in MAIL, at least 1 (0 when no
// number is left).
int16_t find_next_msg_number(mail_numbering& mail);
// The stored messages in MAIL as the run knows them, from the same one
// listing: the names it showed, in its order, then the messages numbered
// since (the run's own, and those it found taken), by number. MAIL is
// listed now when the run has not listed it yet. What other programs have
// put into MAIL since the listing is not in it, and a name may be gone.
std::vector<std::string> mail_messages(mail_numbering& mail);
// The path of stored message `number` in MAIL.
std::string msg_path(int number);
// Writes a new stored message: the header's 190 bytes, the text and a zero
// byte, created exclusively as message `number` in MAIL or, when another
// program has taken that number meanwhile, the next free one after it; the
// numbers it takes or finds taken are added to `mail`. `number` then stands
// after the message written and `path` names it. 0; or 1 when no file could
// be made or it could not be written whole (logged; what was written of it
// is removed).
int write_stored_msg(mail_numbering& mail, const msg_header& h, const std::string& text, int16_t& number,
                     std::string& path);
// Writes the message `msg` for list[index] as a new file, message
// mail.next_msg_number or, when another program has taken that number
// meanwhile, the next free one after it, and advances the counter past it.
// The message is written whole before it gets its number's name, so that
// no part of one is ever under that name. 0; 1 when it cannot be made; 2
// when the disk had no room (logged; nothing of it is left).
int write_netmail_msg(mail_numbering& mail, const msg_header& msg, const node_list& list, int index);
// One or two attach messages of the file of `ctl` for list[index]: 0; 1
// when a message file cannot be made; 2 when the disk had no room for one.
// `file_sent`: in the two-message form, the file's message is there already
// (one that a killed run wrote): only the control file's is written.
int attach_by_netmail(mail_numbering& mail, const ctl_state& ctl, const node_list& list, int index,
                      const std::string& ctl_path, bool separate, bool file_sent = false);
