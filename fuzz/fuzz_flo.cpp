// FLO files as the release pass rewrites them and as the passthrough pass
// reads them.
//
// The input's first part is the FLO file out/00EA0002.FLO; parts "DIR/NAME"
// are further files (other FLO files of both zones' outbounds, in any case);
// a part "longnames" makes the configuration hold LONGNAMES.
// The release pass's rewrite then puts a released file's new path in place
// of every line naming the held file, and the passthrough pass asks whether
// any FLO line still names the passthrough file.
//
// Checked: the rewrite changes nothing but the lines that name the held file
// (each line read as the mailer reads it, trailing blanks dropped), leaves
// the FLO files that do not name it untouched, and leaves no temporary
// behind; the passthrough pass keeps the file exactly when a line names it.
#include <map>

#include "config.h"
#include "files.h"
#include "release.h"
#include "records.h"
#include "scratch_node.h"

namespace {

constexpr const char* HELD = "qdir/WAIT.ZIP";
constexpr const char* FINAL = "a1/WAIT.ZIP";

// The lines of a FLO file as the mailer reads them: text up to each line
// feed, text after a NUL dropped, trailing blanks, tabs and CRs removed.
std::vector<std::string> flo_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string l = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        size_t nul = l.find('\0');
        if (nul != std::string::npos) l.resize(nul);
        lines.push_back(trim_right(l));
    }
    return lines;
}

bool names(const std::vector<std::string>& lines, const std::string& path) {
    for (const auto& l : lines)
        if (iequals(l, path)) return true;
    return false;
}

// A name the passes' scans take: "*.?LO" or "*.N?O", not hidden.
bool is_flo(const std::string& name) {
    if (name[0] == '.' || name.size() < 4 || name[name.size() - 4] != '.') return false;
    char a = name[name.size() - 2], b = name[name.size() - 1];
    char x = name[name.size() - 3];
    bool lo = (a == 'L' || a == 'l') && (b == 'O' || b == 'o');
    bool no = (x == 'N' || x == 'n') && (b == 'O' || b == 'o');
    return lo || no;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("flo");
    node.clear();
    auto parts = node.place(split_input(data, size));
    node.put("TIC.CFG", find_part(parts, "longnames") ? std::string("LONGNAMES\n") + default_config : default_config);
    for (const auto& p : parts)
        if (p.name.empty()) node.put("out/00EA0002.FLO", p.data);

    std::map<std::string, std::string> before;   // every FLO file of both outbounds
    for (const char* dir : {"out/", "out.002/"})
        for (const auto& n : node.list(dir))
            if (is_flo(n)) before[dir + n] = node.read(dir + n);
    bool pt_named = false;
    for (const auto& [path, text] : before) pt_named = pt_named || names(flo_lines(text), FINAL);

    auto temporaries = node.list("tmp");
    int pt_result[2] = {0, 0};
    isolated_run run(node);
    int code = run([&] {
        char arg0[] = "moxtp", arg1[] = "/CTIC.CFG";
        char* argv[] = {arg0, arg1, nullptr};
        read_config(2, argv);
        for (int z = 0; z < static_cast<int>(zone_table.size()); ++z) {
            pt_result[0] |= test_flo_4_pt("*.?LO", z, FINAL);
            pt_result[1] |= test_flo_4_pt("*.N?O", z, FINAL);
        }
        for (int z = 0; z < static_cast<int>(zone_table.size()); ++z) {
            if (alter_flo("*.?LO", z, HELD, FINAL) != 0) return;
            if (alter_flo("*.N?O", z, HELD, FINAL) != 0) return;
        }
    });
    if (code != 0) return 0;
    if (((pt_result[0] | pt_result[1]) != 0) != pt_named)
        finding(pt_named ? "a passthrough file named by a FLO line is taken for sent"
                         : "a passthrough file named by no FLO line is kept");

    for (const auto& [path, text] : before) {
        std::string after = node.read(path);
        auto old_lines = flo_lines(text);
        if (!names(old_lines, HELD)) {
            if (after != text) finding(path + " is rewritten though it does not name the held file");
            continue;
        }
        auto new_lines = flo_lines(after);
        if (new_lines.size() != old_lines.size()) finding(path + ": the rewrite changes the number of lines");
        for (size_t i = 0; i < old_lines.size(); ++i) {
            std::string want = iequals(old_lines[i], HELD) ? FINAL : old_lines[i];
            if (new_lines[i] != want) finding(path + ": the rewrite changes line " + std::to_string(i + 1));
        }
    }
    if (node.list("tmp") != temporaries) finding("the rewrite leaves a temporary behind");
    return 0;
}
