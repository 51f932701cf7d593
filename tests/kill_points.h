// Runs killed at a chosen step: the body runs in a forked child whose file
// layer raises SIGKILL on the child itself at the n-th call that changes a
// file (and matches the path text), as a kill -9 or a power-less OOM killer
// would stop a real run there. A sweep over n = 1, 2, ... until a run ends
// unharmed meets every step of the body once.
#pragma once

#include <functional>
#include <string>

// The calls that change files, each a step where a kill may fall.
enum class change {
    any,        // every one of those below
    create,     // an open that may create a file (O_CREAT)
    write,
    rename,     // renameat2, and link (which a rename falls back on)
    unlink,
    truncate,   // ftruncate
};

struct kill_point {
    change at = change::any;
    std::string path_part;   // the path (for write: the file written) must hold this; "" any
    int nth = 1;             // the n-th matching call, from 1
    bool after = false;      // kill once the call is made, instead of before it
};

struct killed_run {
    bool killed = false;   // the child died at the kill point
    int code = -1;         // else the body's return value (its exit code)
    std::string log;       // what the child wrote to the log and the console
};

// Runs `body` (e.g. [&] { return moxtp_main(argc, argv); }, or a whole
// in-process run) in a child process in `cwd` with the kill point set.
killed_run run_killed_at(const kill_point& k, const std::function<int()>& body, const std::string& cwd = "");

// How many matching calls a whole run of `body` makes (in a child, never
// killed): the length of a sweep.
int count_changes(const kill_point& k, const std::function<int()>& body, const std::string& cwd = "");
