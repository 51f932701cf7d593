// Busy flags. A busy flag NNNNnnnn.bsy beside a system's flow files in its
// zone outbound says that a program is working with that system: binkd
// keeps one for every system it is in session with, and rewrites or deletes
// the system's flow files when the session ends. No other program may
// change those flow files while the flag is there.
//
// Before the programs change a flow file they take the system's flag
// themselves, in small letters as binkd writes it (00ea0006.bsy for
// 00EA0006.FLO). A flag that exists in any spelling means the system is
// busy: binkd's own outbound scan skips a system whose flag is spelled
// 00EA0006.BSY too.
//
// Our flag is written whole or not at all. Its text, the process id on the
// first line (as binkd's flags and FTS-5005 have it) and then a line naming
// the program and this host ("moxtp fidohost"), goes into a temporary file
// MXBSY<pid>.$$$ in the same outbound, which is then linked to the flag's
// name (a flag that is there already makes the link fail: busy) and
// removed. A temporary that a killed run left behind is removed by the next
// run that takes a flag in that outbound.
//
// A flag left behind by a run that was killed is stale, and is removed with
// "*Removing stale busy flag %s (process %s is gone)" before the change goes
// on: a flag of ours (its second line names moxtp or ovadop on this host)
// as soon as its process is no longer running; any other flag, empty or
// not, only when its process is not running and it is older than an hour
// (binkd touches the flags of its sessions, and a mailer in another process
// name space must not lose its flag). A flag whose process runs is always
// respected.
//
// A run holds a system's flag across its consecutive changes to that
// system's flow files, at most about a second at a time: every change
// begins with begin_change(), which removes the flags held for a second or
// longer (the change takes again those it needs). The run removes every
// flag at the end of each pass, before it waits for anything, and on every
// way out: when a fatal error unwinds to main, and when SIGINT, SIGTERM,
// SIGHUP, SIGQUIT or SIGPIPE (a log pipe that closed) ends the program.
// Only a program killed outright (kill -9) leaves its flag behind, and the
// next run finds it stale.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum class flag_result {
    taken,    // the flag is ours until it is released
    busy,     // the system is busy: a flag of it exists, in some spelling
    failed,   // the flag could not be made for another reason (errno)
};

// The temporary a flag is written into first: this prefix, the process id,
// and FLAG_TEMP_EXT.
constexpr const char* FLAG_TEMP_PREFIX = "MXBSY";
constexpr const char* FLAG_TEMP_EXT = ".$$$";
// How long a flag is held across changes: the first change that begins
// this long after the flag was taken removes it first.
constexpr long long FLAG_HOLD_NANOSECONDS = 1000LL * 1000 * 1000;
// A flag of another program whose process is not running is stale once it
// is this old.
constexpr int FOREIGN_FLAG_STALE_SECONDS = 60 * 60;

// The flag of a flow file: the outbound, the flow file's name without its
// extension in small letters, ".bsy".
std::string busy_flag_path(const std::string& outbound, const std::string& flow_name);

// The text of our flags: the process id, a line feed, the program's name,
// a blank, this host's name and a line feed.
std::string our_flag_text();

// Flags in other spellings than binkd's small letters (00EA0006.BSY) are
// found without listing the outbound for every flag: each outbound is listed
// once, when its first flag is taken, and from then on the kernel reports
// (inotify) every name that comes into it. This is what the run has seen.
struct spelling_watch {
    // What is known of one outbound.
    struct outbound_state {
        bool listed = false;
        // flags seen in spellings other than small letters, by the name in
        // small letters (looked up again before they count)
        std::unordered_map<std::string, std::unordered_set<std::string>> odd;
    };
    int fd = -2;                                        // -2 not opened yet; -1 none to be had
    std::unordered_map<std::string, int> wd_of;         // outbound (as configured) -> watch
    std::unordered_map<int, outbound_state> by_watch;
    std::string flag_text;                              // the text of our flags, made once
    std::unordered_set<std::string> swept;              // outbounds cleared of temporaries left behind

    spelling_watch() = default;
    ~spelling_watch();
    spelling_watch(const spelling_watch&) = delete;
    spelling_watch& operator=(const spelling_watch&) = delete;
};

// Removes the stale flags of ours (logged) and the temporaries that killed
// runs left in the outbounds: once a run has its lock, so that a system
// whose flag a killed run left behind is free for the mailer again, whether
// or not the run changes its flow files. Other programs' flags are judged
// only when a change meets them.
void remove_stale_flags(spelling_watch& watch, const std::vector<std::string>& outbounds);

// The flags that a run (or one change to flow files) holds; `watch` is the
// run's.
class busy_flags {
public:
    explicit busy_flags(spelling_watch& watch);
    ~busy_flags();
    busy_flags(const busy_flags&) = delete;
    busy_flags& operator=(const busy_flags&) = delete;

    // A change to flow files begins: the flags held for
    // FLAG_HOLD_NANOSECONDS or longer are removed first.
    void begin_change();
    // Takes the flag of the flow file `flow_name` in `outbound` (a flag
    // this holder has taken already counts as taken). A stale flag in its
    // place is removed first (logged).
    flag_result take(const std::string& outbound, const std::string& flow_name);
    // Removes every flag taken.
    void release();
    // How many flags are held.
    size_t held_count() const { return held_.size(); }

    struct held;

private:
    void remove_front(size_t n);
    spelling_watch& watch_;
    std::vector<std::unique_ptr<held>> held_;   // in the order they were taken
};
