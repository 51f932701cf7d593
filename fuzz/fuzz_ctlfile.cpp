// Received control files: the TIC and FLE readers, the copy pass that sorts
// the other lines into the temporaries, and the outbound control files built
// from what was read.
//
// The input's first part is one control file; a part "longnames" makes the
// configuration hold LONGNAMES, a part "fsc87" FSC87 (then every TIC also has
// exactly one Size line, with the sent file's size, and one To line, both our
// own). The control file is read as a received TIC, as the tail of
// a pre-release record and as a received FLE; each reading that names a plain
// file is carried through the copy pass and written out as a TIC and an FLE
// for every system of the area FILES. What is written is checked as a peer
// reads it: every line ends in CR LF, and no line of a TIC that a peer acts on
// (Area, File, Desc, Origin, From, CRC, Release, Created, Pw) is there twice,
// counting a lone carriage return as a line end; every other line is a
// line of the received file, whole, or a seen-by or path line of our own.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "ctlfile.h"
#include "files.h"
#include "processor.h"
#include "records.h"
#include "scratch_node.h"

namespace {

constexpr const char* CTL = "in/IN.TIC";
// With FSC87, the file the outbound TICs give the size of.
constexpr const char* SENT = "a1/SENT.BIN";
const std::string SENT_DATA = "five!";

void check_line_ends(const std::string& text, const char* what) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            finding(std::string(what) + ": a carriage return that does not end a line");
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            finding(std::string(what) + ": a line feed without its carriage return");
    }
}

void check_tic_keywords(const std::string& text) {
    static const char* const once[] = {"area", "file", "desc", "origin", "from", "crc", "created", "pw"};
    int count[8] = {};
    int release = 0, size = 0, to = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t p = 0;
        std::string word = to_lower(next_word(line, p));
        strip_colon(word);
        for (int i = 0; i < 8; ++i)
            if (word == once[i]) ++count[i];
        if (word == "release") ++release;
        if (word == "size") {
            ++size;
            if (cfg.fsc87 && line != "Size " + std::to_string(SENT_DATA.size()))
                finding("outbound TIC with a Size line not our own: " + line.substr(0, 60));
        }
        if (word == "to") ++to;
    }
    if (cfg.fsc87 && (size != 1 || to != 1))
        finding("outbound TIC with " + std::to_string(size) + " Size and " + std::to_string(to) + " To lines");
    for (int i = 0; i < 8; ++i)
        if (count[i] != 1) finding(std::string("outbound TIC with ") + std::to_string(count[i]) + " " + once[i] + " lines");
    if (release > 1) finding("outbound TIC with more than one release line");
}

// The lines of the received file as a reader takes them: up to each line
// feed, without its carriage return.
std::vector<std::string> received_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string l = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

bool own_seenby(const std::string& line) {
    int z, n, f;
    char rest;
    return std::sscanf(line.c_str(), "Seenby %d:%d/%d%c", &z, &n, &f, &rest) == 3;
}

// Every line of an outbound TIC that is not one of the writer's own is a
// whole line of the received file: no piece of a longer line stands alone.
void check_carried_lines(const std::string& text, const std::string& received) {
    if (received.find('\0') != std::string::npos) return;   // a NUL ends a line's text early
    auto in = received_lines(received);
    std::sort(in.begin(), in.end());
    static const char* const own[] = {"area", "file", "desc", "origin", "from", "crc", "created", "pw", "release"};
    std::string our_path = path_line(fuzz_now);
    for (const auto& line : received_lines(text)) {
        size_t p = 0;
        std::string word = to_lower(next_word(line, p));
        strip_colon(word);
        bool ours = line == our_path || own_seenby(line);
        for (const char* o : own) ours = ours || word == o;
        if (cfg.fsc87) ours = ours || word == "size" || word == "to";
        if (!ours && !std::binary_search(in.begin(), in.end(), line))
            finding("outbound TIC carries a line that the received file does not hold whole: " + line.substr(0, 60));
    }
}

// The copy pass and the outbound files for what the reader left in `ctl`.
void forward_reading(const scratch_node& node, temporaries& tmp, ctl_state& ctl) {
    if (!plain_file_name(ctl.tic.file)) return;   // validation refuses such a control file
    File in;
    if (!in.open(CTL, "r") || !open_temporaries(tmp)) return;
    ctl.file_path = SENT;
    if (!write_tic_body(tmp.tic, ctl)) finding("the sent file's size could not be had");
    copy_control_lines(tmp, ctl.kind, in);
    in.close();
    if (!append_paths(tmp)) {
        remove_temporaries(tmp);
        return;
    }
    tmp.tic.seek(0, SEEK_END);
    tmp.tic.put_line(path_line(fuzz_now));
    flush_temporaries(tmp);
    node_list list;
    if (find_recipients(tmp, ctl.tic, list, 0, CTL) == 0) {
        flush_temporaries(tmp);
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            for (bool fle : {false, true}) {
                File out;
                if (!out.open("hold/OUT", "w")) continue;
                tmp.tic.rewind();
                int rc = fle ? write_fle(tmp, ctl, out, list, i, "FILES")
                             : write_tic_head(tmp, ctl.tic, out, list, "FILES", i);
                out.close();
                if (rc != 0) continue;
                std::string text = node.read("hold/OUT");
                check_line_ends(text, fle ? "outbound FLE" : "outbound TIC");
                if (!fle) {
                    check_tic_keywords(text);
                    check_carried_lines(text, node.read(CTL));
                }
            }
        }
    }
    remove_temporaries(tmp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("ctlfile");
    node.clear();
    std::string config = default_config;
    for (const auto& p : split_input(data, size)) {
        if (p.name.empty()) node.put(CTL, p.data);
        else if (p.name == "longnames") config = "LONGNAMES\n" + config;
        else if (p.name == "fsc87") config = "FSC87\n" + config;
    }
    node.put(SENT, SENT_DATA);
    node.put("TIC.CFG", config);
    isolated_run isolated(node);
    isolated([&] {
        char arg0[] = "moxtp", arg1[] = "/CTIC.CFG";
        char* argv[] = {arg0, arg1, nullptr};
        read_config(2, argv);
        cfg.logpath = cfg.logseen = true;
        temporaries tmp;
        struct reading {
            ctl_kind kind;
            tic_mode mode;
        } readings[] = {{ctl_kind::tic, tic_mode::received},
                        {ctl_kind::tic, tic_mode::prerelease},
                        {ctl_kind::fle, tic_mode::received}};
        for (const auto& r : readings) {
            ctl_state ctl;
            ctl.kind = r.kind;
            File f;
            if (!f.open(CTL, "r")) return;
            int rc = r.kind == ctl_kind::fle ? read_fle(ctl, f) : read_tic(ctl, f, r.mode);
            f.close();
            if (rc == 0) forward_reading(node, tmp, ctl);
        }
    });
    return 0;
}
