// A whole processor run on a node whose received and stored files come from
// the input.
//
// Parts "DIR/NAME" are the node's files: received control files and files in
// in/, records and control files in hold/, held files in qdir/, FLO files in
// out/ and out.002/, area files and file lists in a1/ to a3/, DUP files in
// dup/, messages in mail/, dog/PACKETS.DOG. A part "cfg" is the configuration
// (else the default one; with relative directories only); a part "args" holds
// further command-line arguments, one a line; a part "fail" is a fault plan
// (fault_plan.h). The first, unnamed part is the received control file
// in/IN.TIC.
//
// Checked: the run ends with one of the exit codes the README lists, and
// leaves none of its temporaries behind when it ends normally.
#include "records.h"
#include "fault_plan.h"
#include "scratch_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("moxtp");
    node.clear();
    auto parts = node.place(split_input(data, size));
    std::string config = default_config;
    std::vector<std::string> args;
    std::vector<std::string> faults;
    for (const auto& p : parts) {
        if (p.name.empty()) node.put("in/IN.TIC", p.data);
        else if (p.name == "cfg") config = tree_config(p.data);
        else if (p.name == "args") {
            for (const auto& a : part_lines(p.data))
                if (args.size() < 8 && a.find("..") == std::string::npos && a.find("/C") != 0 && a.find("-C") != 0)
                    args.push_back(a);
        } else if (p.name == "fail") faults = part_lines(p.data);
    }
    node.put("TIC.CFG", config);
    // A passthrough record names a file that the run may delete.
    for (const auto& name : node.list("hold")) {
        if (name.size() > 3 && iequals(name.substr(name.size() - 3), ".PT") && !safe_record(node.read("hold/" + name)))
            node.put("hold/" + name, "");
    }
    set_fault_plan(faults);
    int code = run_moxtp(node, args);
    if (code < 0 || code > 7) finding("exit code " + std::to_string(code));
    if (code == 0 && faults.empty()) {
        for (const char* t : {"TIC.$$$", "PATH.$$$", "SEEN.$$$", "TEMPFLO.$$$", "TEMP.$$$"})
            for (const char* dir : {"tmp/", ""})
                if (node.has(std::string(dir) + t)) finding(std::string("the run leaves ") + dir + t + " behind");
    }
    return 0;
}
