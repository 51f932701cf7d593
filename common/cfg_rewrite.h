// The one rewrite of the configuration file, by which FileFix links and
// unlinks systems and pauses them, and an area created on arrival is added.
//
// The changes are gathered against the text that the run has open
// (cfg_file, into which the area table and the FileFix table point) and made
// in one step: the whole new text is written beside the file, put on the
// disk (fsync), given the old file's mode and owner, and renamed over the
// old file, so that the file is always the old text or the new one, whole.
// Every byte that no change names stays as it was: comments, blank lines,
// order, line ends. A line added takes the file's own line end (that of its
// first line); a last line without a line end gets one before a line is
// added after it. Before the run's first change the file as it was is kept
// beside it as <file>.bak (mode 0640).
//
// After a commit the caller reads the configuration again (reload_config),
// so that the rest of the run uses the new text.
#pragma once

#include <string>
#include <vector>

#include "filefix_links.h"
#include "records.h"

// The run's part in the rewrites: whether it has kept the file as it was
// before its first change (<file>.bak). A later change of the same run
// leaves that copy as it is.
struct cfg_backup {
    bool kept = false;
};

// A line of an area's node list in the open text: [start, end) and the
// address it begins with.
struct node_line {
    long start = 0;
    long end = 0;
    fido_addr addr;
};

class cfg_rewrite {
public:
    // Reads the whole text of the open configuration file: false (logged)
    // when it cannot be read.
    bool load();
    const std::string& text() const { return text_; }

    // The lines of an area's node list, as read_node_list reads them from the
    // area's position; `end` is where the list ends. False (logged) when the
    // file cannot be read there.
    bool node_lines(int area, std::vector<node_line>& lines, long& end);
    // True when a line of the area's node list names the address.
    bool linked(int area, const fido_addr& a);

    // True when the area's node list can take one more line: it holds fewer
    // than MAX_NODES lines and does not end inside a line (a line longer
    // than the reader's piece).
    bool takes_node_line(int area);
    // Plans a line "<address> <password>[ <options>]" at the end of the
    // area's node list: false (nothing planned) when it cannot take one.
    bool add_node_line(int area, const fido_addr& a, const std::string& pw, const std::string& options);
    // Plans the removal of every line of the area's node list that names the
    // address, and only those. False (nothing planned) when one of them is
    // not a whole line.
    bool remove_node_lines(int area, const fido_addr& a);
    // Plans the line "FILEFIXPAUSE <address>" right after the link's FILEFIX
    // statement: false when that statement does not end a whole line.
    bool add_pause_line(const filefix_link& l);
    // Plans the removal of the link's FILEFIXPAUSE lines: false when one of
    // them is not a whole line.
    bool remove_pause_lines(const filefix_link& l);

    // Plans lines at the end of the file (an area created on arrival: its
    // AREA line and its node list), each with the file's line end.
    void append_lines(const std::vector<std::string>& lines);

    bool changed() const { return !edits_.empty(); }
    // The text with every planned change made.
    std::string new_text() const;
    // Puts the new text in place of the file: 0 (also when nothing was
    // planned), or 1 when it cannot be done (logged; the file stays as it
    // was). It is refused when the file is a symbolic link or when another
    // program has changed or replaced it since the run read it. The run's
    // first commit keeps the old file as <file>.bak and notes so in `backup`.
    int commit(cfg_backup& backup);

private:
    struct edit {
        long pos = 0;
        long len = 0;       // bytes removed at pos
        std::string text;   // bytes put in at pos
    };
    bool whole_line(long start, long end) const;
    bool list_end_for_new_line(int area, long& end);
    // A line of text that ends at `pos`'s line start, with the file's line end.
    std::string new_line(long pos, const std::string& line) const;

    std::string text_;
    std::string eol_ = "\n";
    std::vector<edit> edits_;
};

// The name of the copy kept before the run's first change.
std::string cfg_backup_path(const std::string& cfg_path);
