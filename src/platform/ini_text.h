// What the INI reader takes from Python's str: strict UTF-8, universal
// newlines, and the white space that strip() removes. For the reader only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini::text {

// Strict UTF-8 (no overlongs, no surrogates), as Python's codec decodes
// it; nullopt with the line of the first bad byte in `bad_line`.
std::optional<std::u32string> decode_utf8(std::string_view s, int& bad_line);
std::string encode_utf8(std::u32string_view s);
// Python's str.isspace(): what strip() removes and what \s matches.
bool is_space(char32_t c);
std::u32string_view lstrip(std::u32string_view s);
std::u32string_view rstrip(std::u32string_view s);
std::u32string_view strip(std::u32string_view s);
// Universal newlines: "\r\n", "\r" and "\n" all end a line.
std::vector<std::u32string_view> split_lines(std::u32string_view text);

}  // namespace ini::text
