// Failing file-layer calls chosen by the input, as a full disk, a vanished
// file or a failing device makes them fail.
//
// A plan is a few lines "CALL N [ERRNO]": the N-th call of that kind in the
// run fails with that errno (default EIO). CALL is one of open, close, read,
// write, lseek, rename (renameat2), link, unlink, stat, fstat, opendir, fsync. A
// failing close still closes the descriptor, as close(2) does.
#pragma once

#include <string>
#include <vector>

#include "fileio.h"

// Reads a plan from its lines; unknown lines are ignored. An empty plan
// makes nothing fail.
void set_fault_plan(const std::vector<std::string>& lines);
void clear_fault_plan();

// The file layer of a fuzzed run: the real calls, the fixed clock and the
// faults of the current plan.
os_ops fuzz_os();
