/*
 * Cuts one input into named parts by a single forward scan, and a part's text into lines. Results
 * are copies, so they outlive the input buffer.
 */
#include "input_parts.h"

std::vector<input_part> split_input(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<input_part> parts;
    input_part cur;
    size_t pos = 0;
    bool at_marker = in.substr(0, 3) == "@@ ";
    while (pos <= in.size()) {
        if (at_marker) {
            size_t eol = in.find('\n', pos);
            size_t name_end = eol == std::string_view::npos ? in.size() : eol;
            std::string_view name = in.substr(pos + 3, name_end - pos - 3);
            if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
            // A part is stored only if it has a name or data: an empty file keeps its entry, but
            // nothing is stored for an empty stretch before the first marker.
            if (!cur.name.empty() || !cur.data.empty()) parts.push_back(std::move(cur));
            cur = input_part{std::string(name), {}};
            pos = eol == std::string_view::npos ? in.size() : eol + 1;
            // an empty part: the next marker follows at once
            if (in.substr(pos, 3) == "@@ ") continue;
        }
        // With "ab\n@@ x\ncd" the match is at 2: "ab" is stored, pos becomes 3, and the next turn
        // reads the name "x".
        size_t next = in.find("\n@@ ", pos);
        if (next == std::string_view::npos) {
            cur.data.append(in.substr(pos));
            break;
        }
        cur.data.append(in.substr(pos, next - pos));
        pos = next + 1;
        at_marker = true;
    }
    if (!cur.name.empty() || !cur.data.empty()) parts.push_back(std::move(cur));
    return parts;
}

const std::string* find_part(const std::vector<input_part>& parts, std::string_view name) {
    for (const auto& p : parts)
        if (p.name == name) return &p.data;
    // The pointer found above leads into the vector, so it holds only while that stays unchanged.
    return nullptr;
}

std::vector<std::string> part_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // A final line feed adds no empty line, but "a\n\nb" gives three lines.
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string_view l = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.emplace_back(l);
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    return lines;
}
