// One fuzz input that stands for several files.
//
// Each file begins with a line "@@ NAME" (at the start of the input or right
// after a line feed, which then belongs to the marker, not to the file before
// it); its bytes run to the next such line. Bytes before the first marker form
// a part with an empty name. So
//
//     Area FILES\r\n ... Pw pw1\r\n
//     @@ in/a.zip
//     the file's bytes
//
// is a part "" (the text up to and including "pw1\r\n") and a part "in/a.zip".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct input_part {
    std::string name;
    std::string data;
};

std::vector<input_part> split_input(const uint8_t* data, size_t size);

// The data of the first part with that name, or nullptr.
const std::string* find_part(const std::vector<input_part>& parts, std::string_view name);

// The lines of a text (split at line feeds, a carriage return before one
// removed), for small control parts such as a fault plan or arguments.
std::vector<std::string> part_lines(std::string_view text);
