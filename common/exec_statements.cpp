/*
 * Turns configured statements into argument vectors for an arrived file. exec_statement_line
 * checks a statement once and adds it to exec_table; commands_due later matches the table against
 * a file and fills in the macros. It ignores the result of expand, so only checked statements may
 * enter the table.
 */
#include "exec_statements.h"

#include <cstdlib>

#include "fileio.h"
#include "files.h"

std::vector<exec_statement> exec_table;

namespace {

// The word with its macros replaced by the file's values: false for a '%'
// that begins no macro (an unknown letter, or the word's end).
bool expand(const std::string& word, const arrived_file& f, std::string& out) {
    out.clear();
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // Steps onto the letter, so "%%F" yields the text "%F": the second '%' is used up here and
        // begins no macro.
        if (++i == word.size()) return false;
        switch (word[i]) {
        case 'F': case 'f': out += f.path; break;
        case 'N': case 'n': out += name_part(f.path); break;
        case 'A': case 'a': out += f.area; break;
        case 'D': case 'd': out += f.dir; break;
        case 'O': case 'o': out += f.from; break;
        case '%': out += '%'; break;
        default: return false;
        }
    }
    return true;
}

}  // namespace

bool exec_statement_line(const std::string& line, size_t keyword_end) {
    exec_statement st;
    size_t pos = keyword_end;
    st.area_pattern = next_word(line, pos);
    st.file_pattern = next_word(line, pos);
    for (std::string w = next_word(line, pos); !w.empty(); w = next_word(line, pos)) st.words.push_back(w);
    if (st.words.empty() || st.words[0][0] != '/') return false;
    std::string expanded;
    // A trial run with empty values: success depends on the macro letters alone, so it holds for
    // every later file. The command itself, word 0, is not expanded.
    for (size_t i = 1; i < st.words.size(); ++i)
        if (!expand(st.words[i], arrived_file{}, expanded)) return false;
    exec_table.push_back(std::move(st));
    return true;
}

bool exec_timeout_value(const std::string& value, int& seconds) {
    // At most nine characters, so that atol cannot overflow even a 32-bit long.
    if (value.size() > 9 || not_number(value) != 0) return false;
    long v = std::atol(value.c_str());
    if (v < 1 || v > EXEC_TIMEOUT_MAX) return false;
    seconds = static_cast<int>(v);
    return true;
}

void clear_exec_statements() { exec_table.clear(); }

std::vector<std::vector<std::string>> commands_due(const arrived_file& f) {
    std::vector<std::vector<std::string>> due;
    std::string name = name_part(f.path);
    for (const auto& st : exec_table) {
        // Both areas are tested in one condition, so a statement matching both still yields one
        // command.
        bool area = wild_match(st.area_pattern, f.area) ||
                    (!f.stored_area.empty() && wild_match(st.area_pattern, f.stored_area));
        if (!area || !wild_match(st.file_pattern, name)) continue;
        std::vector<std::string> argv{st.words[0]};
        std::string word;
        for (size_t i = 1; i < st.words.size(); ++i) {
            expand(st.words[i], f, word);   // (checked as the statement was read)
            argv.push_back(word);
        }
        due.push_back(std::move(argv));
    }
    return due;
}
