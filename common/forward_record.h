// The forwarding record: everything the forwarding of one file is to do,
// written into HOLD (MXnnnnnn.FWD, a work record of kind forwarding) before
// any of it changes a file, with a progress line appended as each step is
// done; removed when the last step is done. A run that finds one left by a
// killed run, or by a run that the disk stopped, finishes what it does not
// show as done (processor/replay.cpp).
//
// Its intent holds what the steps need and no password: the kind of
// forwarding and the control file in hand, where the file lies and where it
// goes, the lines of the control file that the writers use, the DUP lines
// due, the replaced file, the list entry (or passthrough or pre-release
// record), the lines every outbound control file shares (the common lines
// and the seen-by lines, verbatim), and one line for each system it goes
// to, in order, with the name its control file is given in HOLD. A replay
// takes each system's password and options from the node list of TIC.CFG
// as it is then, so it writes the control files the run would have written.
//
// The steps and their progress lines, in order; each step is done so that
// doing it again after a kill changes nothing:
//   Dup lines       "Done dup"       (a line already in its DUP file is not added)
//   replaced file   "Done replaced"
//   pre-release attaches rewritten (release pass)  "Done rewrite"
//   move            "Done move"      (the file moved only while it lies at its source)
//   list entry      "Listing <offset> <length> <crc>" before the entry is
//                   appended (where it goes and what it is), "Done list" after;
//                   a passthrough record "Done list" too
//   pre-release record "Done tok"
//   each system     its mark in the "Marks" line that comes with the intent,
//                   set in place ('s' served, 'g' given up), or "Served <n>"
//                   or "Gave up <n>" (n from 0); a replay that
//                   names its control file anew first "Name <n> <name>"
//                   (and its passthrough or pre-release record "Entry <name>",
//                   when another file has taken the name meanwhile)
// The system of a kill between its attach and its mark is found served by
// its flow file (or kept attach, or netmail attach) that names its control
// file, or for a system marked T the file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ctl_state.h"
#include "fileio.h"
#include "work_record.h"

struct run_state;

enum class forward_kind {
    received,   // a received control file in IN (moxtp's inbound pass)
    release,    // a pre-release record whose file leaves QDIR (moxtp's release pass)
    announce,   // a file that ovadop announces
};

// One system the file goes to.
struct forward_system {
    int16_t zone = 0, net = 0, node = 0;
    std::string area;       // the area tag its control file carries, whose node list lists it
    std::string ctl_name;   // the name of its control file in HOLD; "" for none (marked T)
};

// What a forwarding is to do.
struct forward_intent {
    forward_kind kind = forward_kind::received;
    std::string id;        // names the file's arrival (ctl.work_id)
    std::string control;   // the control file in hand (received file, TOK record); "" for none
    std::string source;    // where the file lies now
    std::string file;      // where it goes for good (or lies, in QDIR, when held)
    std::string area;      // the area tag of the control file
    std::string dest;      // the tag of the area that holds (and lists) the file
    // The lines of the control file that the writers use.
    std::string name, short_name, desc, origin, from, replaces;
    uint32_t crc = 0, release = 0;
    bool held = false;     // waits for its release: Fido-mode attaches one message each
    // Each DUP line due: the area tag it was found new in, and the line.
    std::vector<std::pair<std::string, std::string>> dups;
    std::string replaced;  // the path of the file it replaces, "" none
    enum class entry_kind { none, list, pt, tok } entry = entry_kind::none;
    std::string entry_path;   // the passthrough or pre-release record
    // The pre-release record: its area mask, and how many of the common and
    // the seen-by lines it copies (the systems are those it goes to now).
    int tok_mask = 0;
    size_t tok_common = 0, tok_seen = 0;
    std::vector<std::string> common;   // TIC.$$$: the lines every control file shares
    std::vector<std::string> seen;     // SEEN.$$$ (the processor's): the seen-by lines
    std::vector<forward_system> also;  // the announcer's: every system of its seen-by lines
    std::vector<forward_system> to;    // the systems, in order
};

// How far a forwarding got, as its progress lines say.
struct forward_progress {
    bool duped = false, replaced = false, rewritten = false, moved = false, listed = false, tokked = false;
    bool listing = false;   // the list entry's place was noted
    long long list_offset = 0, list_length = 0;
    uint32_t list_crc = 0;
    enum class sys { pending, served, given_up };
    std::vector<sys> systems;        // one per system of the intent
    std::vector<std::string> names;  // a control-file name given anew by a replay, else ""
    std::string entry_name;          // the passthrough or pre-release record's name given anew by a replay
    bool served(size_t i) const { return systems[i] != sys::pending; }
};

// The forwarding records of a run, a part of run_state.
struct forwarding_records {
    // The control files in hand (in capitals) of the records that the run
    // leaves standing while it goes on (a release postponed by a busy
    // system): the passes leave those control files alone.
    std::unordered_set<std::string> controls;
    bool holds(const std::string& path) const { return !controls.empty() && controls.count(to_upper(path)) != 0; }
    // The record of the forwarding done last, emptied: the next forwarding
    // writes its intent into it instead of making a file anew. Removed when
    // the run's forwardings are done.
    work_record spare;
};

// The intent's lines, and the intent read back from them: false when they
// do not make one (the record is then set aside).
std::vector<std::string> forward_intent_lines(const forward_intent& in);
// The same lines as one text, each ended with CR LF, as the record holds them.
std::string forward_intent_text(const forward_intent& in);
bool parse_forward_intent(const std::vector<std::string>& lines, forward_intent& in);
// The progress of an intent from its progress lines (those that do not
// read as one are passed over).
forward_progress parse_forward_progress(const std::vector<std::string>& lines, const forward_intent& in);

// The progress lines. The marks line, written with the intent, holds one
// character a system ('.' not yet, MARK_SERVED, MARK_GIVEN_UP), set in place
// as each is done; "Served <n>" and "Gave up <n>" lines say the same.
constexpr char MARK_SERVED = 's';
constexpr char MARK_GIVEN_UP = 'g';
constexpr size_t MARKS_AT = 6;   // where the marks begin in their line ("Marks ")
// After the systems' marks and a blank, the list entry's place, as the
// "Listing" line gives it: 'L', its offset (16 hexadecimal digits), its
// length and its CRC (8 each); '.' until it is set.
constexpr size_t LISTING_FIELD = 33;
std::string marks_line(size_t n);
std::string listing_field(long long offset, long long length, uint32_t crc);
std::string served_line(size_t i);
std::string gave_up_line(size_t i);
std::string name_line(size_t i, const std::string& name);
std::string entry_line(const std::string& name);
std::string listing_line(long long offset, long long length, uint32_t crc);

// A fresh id for the arrival of a file: the time to the nanosecond and
// the process, which no other arrival shares.
std::string new_work_id();

// The text of the pre-release record of a held file, from its intent.
std::string tok_text(const forward_intent& in);
// The lines every outbound control file of the forwarding shares, as the
// TIC writer takes them: the common lines, and in the processor's control
// files the seen-by lines after them.
std::string shared_text(const forward_intent& in);

// The names of the control files that forwarding records in HOLD name
// (in capitals): `hold_names` the listing of HOLD. The orphan pass leaves
// them alone while their records stand.
std::unordered_set<std::string> record_control_names(const std::vector<std::string>& hold_names);

// Cuts a torn append back off the end of a file: when the file ends in the
// start of `text` (and not all of it), just after a line end or at its
// very start, that start goes. For an append that failed part-way, and for
// one that a kill stopped.
void cut_torn_append(const std::string& path, const std::string& text);
