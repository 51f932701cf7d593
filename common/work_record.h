// Work left for a later run.
//
// Some work that a run starts must be finished however the run ends: the
// forwarding of a file to every system of its area, the commands to run for
// a file that has arrived, the announcements of new files. Before such work
// starts, the run writes a work record in HOLD that says what is to be done;
// as each step is done it appends a line that says so; when everything is
// done the record goes. The next run finds the records that are left (a run
// killed, or stopped by a full disk) and finishes what they do not show as
// done, each step so that doing it again changes nothing.
//
// A record is a text file of CR LF lines:
//
//     Forwarding 1           its kind and the version of its lines
//     ...                    the intent: what is to be done
//     End                    the end of the intent
//     ...                    progress, appended one line at a time
//
// The kind line, the intent and the End line are written in one write,
// into a file created exclusively; each progress line is appended in one
// write. So a record goes through these states:
//   written     the End line is there: the work may have begun;
//   progressing progress lines are appended as steps are done;
//   removed     the work is done (or given up, with a log line).
// A record without its End line was cut short before any of its work began
// (a kill, or a disk that took only part of it): there is nothing to finish,
// and it is dropped. A last line without its line end was cut short by a
// kill and is not read. A file that does not read as a record is set aside
// (renamed to .BAD) with a log line, as a bad control file is.
//
// Records survive a killed process (the kernel keeps every line written),
// not a power cut: like the flow files and control files, they are never
// synced to the disk.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct run_state;

enum class work_kind {
    forwarding,      // MXnnnnnn.FWD: a file to put into its area and send to its systems
    commands,        // MXnnnnnn.CMD: commands to run for a file that has arrived
    announcements,   // the announcement spool: entries of new files to post
};

// The first word of a record of the kind ("Forwarding", "Commands",
// "Announcements").
const char* work_kind_word(work_kind kind);

// True for the errors of a disk (or quota) that has no room left: ENOSPC,
// EDQUOT, EFBIG. Work that fails for want of room is left for the next run.
bool no_room(int err);

// How making or extending a record went.
enum class record_write {
    done,      // written whole
    no_room,   // the disk has no room (no_room(errno)); nothing of it stands
    failed,    // another failure (errno set); nothing of it stands
};

class work_record {
public:
    work_record() = default;
    ~work_record();
    work_record(const work_record&) = delete;
    work_record& operator=(const work_record&) = delete;

    // Makes a new record of the kind in HOLD, named by make_name (MXnnnnnn
    // and the kind's extension; announcements: see create_at), holding the
    // kind line, the intent lines and the End line, written in one write.
    // The record stays open for progress lines. When it cannot be written
    // whole, nothing of it is left behind.
    record_write create(run_state& run, work_kind kind, const std::vector<std::string>& intent);
    // The same under a name the caller chooses (created exclusively: EEXIST
    // when a file of that name is there).
    record_write create_at(const std::string& path, work_kind kind, const std::vector<std::string>& intent);
    // The same two with the intent as one text: its lines, each ended with
    // CR LF; `first` (progress lines, each ended with CR LF) goes in the same
    // write after the End line.
    record_write create_text(run_state& run, work_kind kind, const std::string& intent,
                             const std::string& first = {});
    record_write create_text_at(const std::string& path, work_kind kind, const std::string& intent,
                                const std::string& first = {});
    // Opens a record that exists, to append progress lines to it.
    bool open(const std::string& path);
    // Appends one progress line in one write. A line that could not be
    // written whole is cut back, so that the record reads as before.
    record_write note(const std::string& line);
    // Takes the record's own lock (flock) without waiting: false when
    // another run holds it (or it cannot be locked). The lock lasts until
    // the record is closed or removed.
    bool try_lock();
    // True while the record's path still names the file that is open: false
    // once the run that held its lock has removed it.
    bool still_there() const;
    // Closes the record, which stays for a later run.
    void close();
    // Removes the record: 0, or -1 (errno set; the record is closed).
    int remove();
    // Empties the record, which stays open for the next work of the run
    // (an empty record reads as one whose work never began): false when it
    // cannot be emptied (it is then removed).
    bool empty_for_reuse();
    // Writes a new intent into an open record that empty_for_reuse() left
    // empty, as create_text() writes one.
    record_write reuse(work_kind kind, const std::string& intent, const std::string& first = {});
    // Takes over the record that `other` holds open (`other` holds none then).
    void take(work_record& other);
    // Marks kept in place: `n` characters at `at` within the first progress
    // text written with the intent are mapped into memory (shared with the
    // file), so that each mark is one store, kept by the kernel as a write
    // is (a killed process loses none). false when they cannot be mapped.
    bool map_marks(size_t at, size_t n);
    // Sets mark `i` to `c`: false when the marks are not mapped.
    bool set_mark(size_t i, char c);
    // Sets the marks from `i` on to the characters of `text`, the first
    // last (so that a field whose first mark is set is whole).
    bool set_marks(size_t i, const std::string& text);

    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    record_write write_whole(const std::string& text);
    void unmap();
    int fd_ = -1;
    std::string path_;
    size_t head_ = 0;          // where the first progress text begins
    char* map_ = nullptr;      // the start of the file, mapped for marks
    size_t map_len_ = 0;
    size_t marks_at_ = 0, marks_ = 0;   // where the marks of the record in hand lie, how many
    static constexpr size_t MARKS_WINDOW = 64 * 1024;
};

// A record as read back.
struct work_record_text {
    work_kind kind = work_kind::forwarding;
    int version = 0;
    std::vector<std::string> intent;     // the lines between the kind line and End
    std::vector<std::string> progress;   // the whole lines after End
};

enum class record_read {
    whole,        // kind line, intent and End read; progress as far as it is whole
    unfinished,   // no End line: cut short before its work began
    not_record,   // not a record of any kind (or of a version this program does not know)
    unreadable,   // could not be opened or read (errno set)
};
record_read read_work_record(const std::string& path, work_record_text& out);
// The same a piece at a time, for a record of any length (the announcement
// spool): the kind and the intent go into `out`, each whole progress line
// goes to `progress` with the offset in the file where it begins, and only
// the line in hand is held. `limit` bounds the file's length (0: none).
record_read scan_work_record(const std::string& path, work_record_text& out,
                             const std::function<void(const std::string& line, off_t at)>& progress,
                             size_t limit = 0);

// The records of a kind that lie in HOLD, oldest first (by last-write time,
// then by name): the order in which they were made.
std::vector<std::string> list_work_records(work_kind kind);
