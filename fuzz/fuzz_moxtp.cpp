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
// leaves none of its temporaries behind when it ends normally; with the
// default configuration, every control file the run made is named only in
// FLO files of the system whose password it carries (also those kept for a
// busy system under hold/BUSY/).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "fault_plan.h"
#include "fileio.h"
#include "records.h"
#include "scratch_node.h"

namespace {

// The password of a control file: its "Pw" line (TIC) or the third word of
// its fifth line (FLE).
std::string control_password(const std::string& text, bool fle) {
    auto lines = part_lines(text);
    if (fle) {
        if (lines.size() < 5) return {};
        char label[16] = {}, addr[32] = {}, pw[32] = {};
        if (std::sscanf(lines[4].c_str(), "%15s %31s %31s", label, addr, pw) != 3) return {};
        return pw;
    }
    for (const auto& l : lines)
        if (l.compare(0, 3, "Pw ") == 0) return l.substr(3);
    return {};
}

void check_passwords(const scratch_node& node, const std::set<std::string>& hold_before) {
    std::map<std::string, std::string> pw;   // "1:234/1" -> "pw1"
    for (const auto& l : part_lines(default_config)) {
        int z, n, f;
        char word[16];
        if (std::sscanf(l.c_str(), "%d:%d/%d %15s", &z, &n, &f, word) == 4)
            pw[std::to_string(z) + ":" + std::to_string(n) + "/" + std::to_string(f)] = word;
    }
    // the zones' outbounds, and the attaches kept there for busy systems
    const struct {
        const char* dir;
        int zone;
    } outbounds[] = {{"out/", 1}, {"out.002/", 2}, {"hold/BUSY/1/", 1}, {"hold/BUSY/2/", 2}};
    for (const auto& ob : outbounds) {
        for (const auto& name : node.list(ob.dir)) {
            if (name.size() != 12 || name[8] != '.' || !wild_match("*.?LO", name)) continue;
            std::string hex = name.substr(0, 8);
            char* end = nullptr;
            unsigned long netnode = std::strtoul(hex.c_str(), &end, 16);
            if (*end) continue;
            std::string addr = std::to_string(ob.zone) + ":" + std::to_string(netnode >> 16) + "/" +
                               std::to_string(netnode & 0xFFFF);
            for (const auto& line : part_lines(node.read(ob.dir + name))) {
                if (line.size() < 7 || (line[0] != '#' && line[0] != '^') || line.compare(1, 5, "hold/") != 0) continue;
                std::string ctl = line.substr(6);
                // only a plain name can be a control file the run made
                if (ctl.find_first_of(std::string("/\0", 2)) != std::string::npos) continue;
                if (hold_before.count(ctl) || !node.has("hold/" + ctl)) continue;
                bool fle = wild_match("*.FLE", ctl);
                if (!fle && !wild_match("*.TIC", ctl)) continue;
                auto known = pw.find(addr);
                std::string carried = control_password(node.read("hold/" + ctl), fle);
                if (known == pw.end() || carried != known->second)
                    finding("hold/" + ctl + ", named in the FLO file of " + addr + ", carries another password");
            }
        }
    }
}

}  // namespace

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
    auto hold_list = node.list("hold");
    std::set<std::string> hold_before(hold_list.begin(), hold_list.end());
    bool own_config = find_part(parts, "cfg") != nullptr;
    set_fault_plan(faults);
    int code = run_moxtp(node, args);
    if (code < 0 || code > 7) finding("exit code " + std::to_string(code));
    if (code == 0 && faults.empty()) {
        for (const char* t : {"TIC.$$$", "PATH.$$$", "SEEN.$$$", "TEMPFLO.$$$", "TEMP.$$$"})
            for (const char* dir : {"tmp/", ""})
                if (node.has(std::string(dir) + t)) finding(std::string("the run leaves ") + dir + t + " behind");
    }
    if (faults.empty() && !own_config) check_passwords(node, hold_before);
    return 0;
}
