/*
 * Turns the raw bytes of a settings text into code points and back, and holds the rules for white
 * space and line ends that work on the decoded form. Decoding comes first, since the strip
 * functions and split_lines take UTF-32 views. Those functions copy no characters: their results
 * point into the caller's text, which must outlive them.
 */
#include "platform/ini_text.h"

namespace ini::text {

// Decodes UTF-8 strictly (no overlongs, no surrogates), as Python's codec does.
std::optional<std::u32string> decode_utf8(std::string_view s, int& bad_line) {
    std::u32string out;
    out.reserve(s.size());
    int line = 1;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        // The lead byte fixes the length and gives the top bits. 0x80 to 0xBF cannot start a
        // character, 0xC0 and 0xC1 would only start overlong forms, and 0xF5 upward would pass
        // U+10FFFF, so these all fail.
        if (c < 0x80) { cp = c; n = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; n = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; n = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; n = 4; }
        else { bad_line = line; return std::nullopt; }
        // A character cut off by the end of the text fails before its missing bytes are read.
        if (i + n > s.size()) { bad_line = line; return std::nullopt; }
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) { bad_line = line; return std::nullopt; }
            // Six more bits per byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Two-byte forms need no check, as a lead byte of 0xC2 already means at least 0x80.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            bad_line = line;
            return std::nullopt;
        }
        // Lines end as the parser splits them: "\r\n", "\r" or "\n".
        if (cp == U'\n' || (cp == U'\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) ++line;
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Python's str.isspace(): what strip() removes and what \s matches.
bool is_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string_view lstrip(std::u32string_view s) {
    size_t b = 0;
    while (b < s.size() && is_space(s[b])) ++b;
    return s.substr(b);
}

std::u32string_view rstrip(std::u32string_view s) {
    size_t e = s.size();
    while (e > 0 && is_space(s[e - 1])) --e;
    return s.substr(0, e);
}

std::u32string_view strip(std::u32string_view s) { return rstrip(lstrip(s)); }

// Universal newlines: "\r\n", "\r" and "\n" all end a line.
std::vector<std::u32string_view> split_lines(std::u32string_view text) {
    std::vector<std::u32string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\n' || text[i] == U'\r') {
            lines.push_back(text.substr(start, i - start));
            // The pair is one line end; without the skip its "\n" would add an empty line.
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            start = i + 1;
        }
    }
    // Text after the last line end counts as a line, but a final line end opens no further one:
    // "a\n" gives one line, "a\n\n" two, empty text none.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace ini::text
