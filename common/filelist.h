// File lists (FILES.BBS) and the announcer's RAD records.
//
// Every file put into an area for good gets one entry in the area's list,
// built from the list format: text is copied, "%%" gives "%", and
// "%code[:width[.mode]]" places a field (1 description, 2 directory, 3 name,
// 4 size, 5 date MM-DD-YY, 6 weekday, 7 CRC-32, 8 area; 100 sets the wrap
// indent to the width and the wrap character to the mode).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ctl_state.h"

struct run_state;

// Set by field code 100 and kept from one entry to the next, for the rest of
// the run: the blanks that open a continuation line of a field wrapped in
// mode 2, and the character written before them (0: none).
struct list_wrap {
    int indent = 0;
    int wrap_char = 0;
};

// An entry holds at most this many characters (with LONGNAMES, room for a
// long name and tag more); a longer one is cut.
constexpr size_t LIST_LINE_LEN = 287;
// The list format when neither the caller nor LISTFMT gives one.
constexpr const char* DEFAULT_LISTFMT = "%3:-13 %1";
// The list name when LISTNAME gives none.
constexpr const char* DEFAULT_LISTNAME = "FILES.BBS";

// Told where a list entry goes and what it is, before it is written (the
// forwarding record keeps that, so that a replay adds the entry only when
// the list lacks it).
struct list_entry_note {
    virtual ~list_entry_note() = default;
    // The entry `text` (its lines with their CR LF) goes at `offset` of the
    // list `path`: 0 write it; 1 it is there already; 2 the note could not
    // be kept for want of room (nothing is written).
    virtual int before(const std::string& path, long long offset, const std::string& text) = 0;
};
// Appends the entry of the file in hand (ctl.file_dir + ctl.tic.file) to its
// list, in one write: 0 (also when the note finds it there, or when the
// file cannot be examined, logged); 1 the list cannot be opened (logged);
// 2 no room on the disk (logged; nothing of the entry is left).
int do_filesbbs(run_state& run, const ctl_state& ctl, const std::string& listname, list_entry_note* note = nullptr);
// The path of the list of the files in `file_dir` (an empty list name means
// the global LISTNAME; a bare name lies in file_dir), as it lies on disk.
std::string list_path(const std::string& listname, const std::string& file_dir);
// Takes the entries of the files `names` (compared ignoring case) out of the
// list at `path`: an entry is a line whose first word is the name (or a path
// ending in it), with the continuation lines that follow it (lines that
// begin with a blank, a tab, "!>" or the wrap character `wrap_char`, when it
// is not 0). The list is written anew beside itself and renamed into place
// in one step, so that a reader never finds it half written; a list that
// holds no such entry is left as it is. Returns the count of entries taken
// out, or -1 (logged) when the list could not be rewritten (it is then left
// as it was).
int remove_list_entries(const std::string& path, const std::vector<std::string>& names, int wrap_char);
// The wrap character that the list format's code 100 sets (0: none).
int list_format_wrap_char(const std::string& format);
// An area's own list: its path, and the wrap character of the area's list
// format, as the entries of its files are written.
struct area_list {
    std::string path;
    int wrap_char = 0;
};
area_list list_of_area(const area_rec& a);
// The first word of each entry of the list at `path`, in the list's order
// (an entry and its continuation lines as remove_list_entries takes them):
// true, with none when there is no list; false (logged) when it cannot be
// read.
bool read_list_entries(const std::string& path, int wrap_char, std::vector<std::string>& first_words);
// Builds the entry in the list format ctl.listfmt (else LISTFMT's): false
// when the file cannot be examined. In the announcer with RAID it also
// writes the RAD record.
bool make_list_line(run_state& run, const ctl_state& ctl, std::string& out);
// Places one text field by width and mode at the end of out (which never
// grows beyond the entry's capacity), a field wrapped in mode 2 as `wrap`
// says. A `whole` text that is longer than the width overflows it where the
// mode would cut it.
void put_list_field(const list_wrap& wrap, std::string& out, const std::string& text, int width, int mode,
                    bool whole = false);
