// New-file announcements: for every echo tag of the ANNOUNCE statements, one
// echomail message per run that lists the files put into the file areas it
// names, for the BBS users who read that message area: grouped by area, the
// areas in the order of their tags, the files of an area as they came.
//
// Each arrival is noted in the spool (announce_spool.h) as it happens; at
// the end of a run (and at its start, for what a killed run left) the
// spool's entries become messages in the run's packet in IN, the one the
// description messages go into, which the tosser imports and sends on to
// its links. A message of one echo tag, as the tosser stores it:
//
//     AREA:NEWFILES
//     ^AMSGID: 1:234/5 65e6b68d
//     ^APID: MOXT 2.10
//     ^ATID: MOXT 2.10
//     File area NODEDIFF
//
//       NODEDIFF.A12  4321 bytes (4.2K), origin 1:234/1
//         Nodelist difference for week 12
//
//     --- MOXT v2.10
//      * Origin: Lazy Sysop (1:234/5)
//
// Every line is at most 79 columns: a description line is wrapped at a
// blank. A message whose text would pass 12 KiB goes on in another one
// whose subject ends in "(continued)", which names the area again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "announce_spool.h"
#include "ctl_state.h"

struct run_state;

constexpr size_t ANNOUNCE_TEXT_MAX = 12 * 1024;   // a message's text, from its AREA line on
constexpr size_t ANNOUNCE_WIDTH = 79;             // columns of a line
constexpr const char* ANNOUNCE_CONTINUED = " (continued)";

// The echo tags of the ANNOUNCE statements that announce an area (index in
// area_table), in the order of the statements: a pattern matches its tag,
// ignoring case; a PassThru area only a pattern that is its very tag.
std::vector<std::string> announcing_tags(int area);
// Whether an ANNOUNCE pattern takes the area, by that rule.
bool pattern_announces(const std::string& pattern, const area_rec& a);

// Notes the arrival of the file of `ctl`, which now lies at `path` in the
// area, in the spool: one entry for each echo tag that announces the area.
// A failure is logged; the file is not announced then.
void note_announcement(run_state& run, const ctl_state& ctl, int area, const std::string& path);

// Posts the spool's entries as messages into the run's packet, ends the
// packet (close_desc_packet) and then removes the spool. Without a spool it
// only ends the packet. Called at the end of each run and, in moxtp, at its
// start for a spool a killed run left.
void post_announcements(run_state& run);

// ---- the messages --------------------------------------------------------------------
// A size in the short form: bytes below 1024 ("512B"), else 1024-based
// with one decimal, rounded ("1.2K", "3.4M", "1.0G", "2.0T").
std::string short_size(long long bytes);

// The lines of a text at most `width` columns wide, the first indented by
// `first`, the others by `indent` blanks, each followed by a carriage
// return. A line is broken at its last blank that fits; a word longer than
// a line is cut (never inside a UTF-8 character).
std::string wrap_text(const std::string& text, size_t first, size_t indent, size_t width = ANNOUNCE_WIDTH);

// The lines of one file in a message: its name, size and origin, then its
// description, and an empty line.
std::string file_block(const announce_entry& e);

// The whole text of a message of the echo tag with its body: the AREA line,
// the MSGID (our main address and the serial), PID and TID lines, the body,
// then the tear line, the origin line and, with PKTSEENBY, the SEEN-BY line.
std::string announcement_text(const std::string& echo, uint32_t serial, const std::string& body);

// The messages of one echo tag, built entry by entry (the caller gives the
// entries grouped by area): each message body is handed to `emit` with its
// number in the run's series for the tag (0 for the first). The bodies keep
// each message's whole text within ANNOUNCE_TEXT_MAX; an entry is never
// split.
class announcement_builder {
public:
    using emit_fn = std::function<void(const std::string& body, int part)>;
    announcement_builder(const std::string& echo, emit_fn emit);
    void add(const announce_entry& e);
    // Hands on the last message, if any entry is left.
    void finish();
    int files() const { return files_; }

private:
    std::string echo_;
    emit_fn emit_;
    size_t room_;           // the bytes a body may take
    std::string body_;
    std::string area_;      // the area of the last entry
    bool area_named_ = false;   // the body names it
    int part_ = 0;
    int files_ = 0;
};
