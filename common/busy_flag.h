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
#include <vector>

enum class flag_result {
    taken,    // the flag is ours until it is released
    busy,     // the system is busy: a flag of it exists, in some spelling
    failed,   // the flag could not be created for another reason (errno)
};

// The flag of a flow file: the outbound, the flow file's name without its
// extension in small letters, ".bsy".
std::string busy_flag_path(const std::string& outbound, const std::string& flow_name);

// The flags that one change to flow files holds.
class busy_flags {
public:
    busy_flags();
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
    std::vector<std::unique_ptr<held>> held_;
};
