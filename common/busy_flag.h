// Busy flags. A busy flag NNNNnnnn.bsy beside a system's flow files in its
// zone outbound says that a program is working with that system: binkd
// keeps one for every system it is in session with, and rewrites or deletes
// the system's flow files when the session ends. No other program may
// change those flow files while the flag is there.
//
// Before the programs change a flow file they take the system's flag
// themselves: created exclusively, in small letters as binkd writes it
// (00ea0006.bsy for 00EA0006.FLO), holding the process id and a line feed
// as binkd's flags do. A flag that exists in any spelling means the system
// is busy: binkd's own outbound scan skips a system whose flag is spelled
// 00EA0006.BSY too.
//
// A flag is removed on every way out of the change: when its holder
// releases it or goes out of scope, so also when a fatal error unwinds to
// main, and when SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (a log pipe
// that closed) ends the program. Only a program killed outright (kill -9)
// leaves its flag behind.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum class flag_result {
    taken,    // the flag is ours until it is released
    busy,     // the system is busy: a flag of it exists, in some spelling
    failed,   // the flag could not be created for another reason (errno)
};

// The flag of a flow file: the outbound, the flow file's name without its
// extension in small letters, ".bsy".
std::string busy_flag_path(const std::string& outbound, const std::string& flow_name);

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
    std::string pid_text;                               // the text of our flags, made once

    spelling_watch() = default;
    ~spelling_watch();
    spelling_watch(const spelling_watch&) = delete;
    spelling_watch& operator=(const spelling_watch&) = delete;
};

// The flags that one change to flow files holds; `watch` is the run's.
class busy_flags {
public:
    explicit busy_flags(spelling_watch& watch);
    ~busy_flags();
    busy_flags(const busy_flags&) = delete;
    busy_flags& operator=(const busy_flags&) = delete;

    // Takes the flag of the flow file `flow_name` in `outbound` (a flag
    // this holder has taken already counts as taken).
    flag_result take(const std::string& outbound, const std::string& flow_name);
    // Removes every flag taken.
    void release();

    struct held;

private:
    spelling_watch& watch_;
    std::vector<std::unique_ptr<held>> held_;
};
