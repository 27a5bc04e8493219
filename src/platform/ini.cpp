#include "platform/ini.h"
#include "platform/ascii.h"
#include "platform/system.h"

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace ini {

Error::Error(ErrorKind k, int line, std::string sec, std::string opt, const std::string& what)
    : std::runtime_error(what), kind(k), line_no(line), section(std::move(sec)), key(std::move(opt)) {}

namespace {

constexpr int max_interpolation_depth = 10;
// Ten keys that each name the next one fifty times expand 50^10 times:
// configparser never returns from that. A real value needs neither many
// references nor much length.
constexpr size_t max_interpolated_size = 1024 * 1024;
constexpr int max_interpolation_references = 100000;

// Decodes UTF-8 strictly (no overlongs, no surrogates), as Python's codec does.
std::optional<std::u32string> decode_utf8(std::string_view s, int& bad_line) {
    std::u32string out;
    out.reserve(s.size());
    int line = 1;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; n = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; n = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; n = 4; }
        else { bad_line = line; return std::nullopt; }
        if (i + n > s.size()) { bad_line = line; return std::nullopt; }
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) { bad_line = line; return std::nullopt; }
            cp = (cp << 6) | (cc & 0x3F);
        }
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
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Keys are looked up for every line read; an index keeps a file of many
// keys from taking quadratic time.
struct RawSection {
    std::vector<std::pair<std::string, std::vector<std::u32string>>> entries;
    std::map<std::string, size_t, std::less<>> index;
    std::map<std::string, int, std::less<>> lines;
    std::vector<std::u32string>* find(const std::string& key) {
        const auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
    }
    void add(std::string key, std::u32string value) {
        index.emplace(key, entries.size());
        entries.push_back({std::move(key), {std::move(value)}});
    }
};

std::string describe_line(int n, std::u32string_view line) {
    return "line " + std::to_string(n) + ": " + encode_utf8(line);
}

std::string join_value(const std::vector<std::u32string>& parts) {
    std::u32string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) joined.push_back(U'\n');
        joined += parts[i];
    }
    return encode_utf8(rstrip(joined));
}

}  // namespace

std::string fold_key(std::string_view key) {
    // configparser folds with str.lower(); keys of the settings file are
    // ASCII, so ASCII folding gives the same result for them.
    return ascii::lower(key);
}

const std::string* Section::find(std::string_view key) const {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second].second;
}

void Section::add(std::string key, std::string value) {
    index.emplace(key, entries.size());
    entries.push_back({std::move(key), std::move(value)});
}

bool Document::has_section(const std::string& name) const { return sections.count(name) > 0; }

namespace {

// Edits (a letter put in, left out or changed) from one word to the other.
size_t edits_between(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::optional<std::pair<std::string, int>> nearest_key(const Section& section, std::string_view key,
                                                       const std::set<std::string, std::less<>>& passed_over) {
    std::optional<std::pair<std::string, int>> best;
    size_t best_edits = std::max<size_t>(2, key.size() / 4) + 1;
    const std::string folded = fold_key(key);
    for (const auto& [name, line] : section.lines) {
        if (name == folded || passed_over.count(name)) continue;
        // "loginid1" for "id1": the key itself, with a word before or after it.
        const bool around = name.find(folded) != std::string::npos;
        const size_t e = around ? 1 : edits_between(folded, name);
        if (e < best_edits) {
            best_edits = e;
            best = std::make_pair(name, line);
        }
    }
    return best;
}

std::optional<std::string> section_differing_in_case(const Document& doc, std::string_view name) {
    for (const auto& [written, section] : doc.sections)
        if (written != name && fold_key(written) == fold_key(name)) return written;
    return std::nullopt;
}

Document parse(std::string_view utf8_text) {
    int bad_line = 0;
    auto decoded = decode_utf8(utf8_text, bad_line);
    if (!decoded)
        throw Error(ErrorKind::InvalidUtf8, bad_line, {}, {},
                    "invalid UTF-8 on line " + std::to_string(bad_line));
    const std::u32string& text = *decoded;

    std::map<std::string, RawSection> sections;
    std::vector<std::string> section_order;
    RawSection defaults;
    RawSection* cursect = nullptr;
    std::string sectname;
    std::optional<std::string> optname;
    size_t indent_level = 0;
    std::set<std::string> added_sections;
    std::set<std::pair<std::string, std::string>> added_options;
    std::optional<Error> parsing_error;

    const auto lines = split_lines(text);
    for (size_t idx = 0; idx < lines.size(); ++idx) {
        const int lineno = static_cast<int>(idx) + 1;
        const std::u32string_view line = lines[idx];
        const std::u32string_view stripped = strip(line);
        const bool is_comment = !stripped.empty() && (stripped[0] == U'#' || stripped[0] == U';');
        const std::u32string_view value = is_comment ? std::u32string_view{} : stripped;

        if (value.empty()) {
            // A blank line inside a multi-line value is kept; a comment is not.
            if (!is_comment && cursect && optname && !optname->empty()) {
                if (auto* v = cursect->find(*optname)) v->push_back(U"");
            }
            continue;
        }

        size_t cur_indent = 0;
        while (cur_indent < line.size() && is_space(line[cur_indent])) ++cur_indent;

        // An empty key (already an error) does not take continuation lines,
        // as in configparser.
        if (cursect && optname && !optname->empty() && cur_indent > indent_level) {
            // Continuation is checked before headers and entries, so an
            // indented "[X]" or "k=v" belongs to the value above it.
            cursect->find(*optname)->push_back(std::u32string(value));
            continue;
        }
        indent_level = cur_indent;

        // Header: "\[(.+)\]" matched at the start, the name ending at the last ']'.
        if (value[0] == U'[') {
            const size_t close = value.rfind(U']');
            if (close != std::u32string_view::npos && close >= 2) {
                std::string name = encode_utf8(value.substr(1, close - 1));
                if (sections.count(name)) {
                    if (added_sections.count(name))
                        throw Error(ErrorKind::DuplicateSection, lineno, name, {},
                                    "section '" + name + "' already exists (line " + std::to_string(lineno) + ")");
                    cursect = &sections[name];
                    added_sections.insert(name);
                } else if (name == "DEFAULT") {
                    cursect = &defaults;
                } else {
                    cursect = &sections[name];
                    section_order.push_back(name);
                    added_sections.insert(name);
                }
                sectname = name;
                optname.reset();
                continue;
            }
        }

        if (!cursect)
            throw Error(ErrorKind::MissingSectionHeader, lineno, {}, {},
                        "file contains no section headers (" + describe_line(lineno, line) + ")");

        // Entry: the key ends at the first '=' or ':'.
        size_t delim = value.find_first_of(U"=:");
        if (delim == std::u32string_view::npos) {
            if (!parsing_error)
                parsing_error.emplace(ErrorKind::Parsing, lineno, sectname, std::string{},
                                      "cannot parse " + describe_line(lineno, line));
            continue;
        }
        std::u32string_view key_part = rstrip(value.substr(0, delim));
        if (key_part.empty() && !parsing_error)
            parsing_error.emplace(ErrorKind::Parsing, lineno, sectname, std::string{},
                                  "empty key in " + describe_line(lineno, line));
        std::string key = fold_key(encode_utf8(key_part));
        if (added_options.count({sectname, key}))
            throw Error(ErrorKind::DuplicateOption, lineno, sectname, key,
                        "key '" + key + "' in section '" + sectname + "' already exists (line " +
                            std::to_string(lineno) + ")");
        added_options.insert({sectname, key});
        std::u32string val(strip(value.substr(delim + 1)));
        if (auto* existing = cursect->find(key)) {
            *existing = {val};
        } else {
            cursect->add(key, std::move(val));
        }
        cursect->lines[key] = lineno;
        optname = key;
    }

    if (parsing_error) throw *parsing_error;

    Document doc;
    for (auto& [k, parts] : defaults.entries) doc.defaults.add(k, join_value(parts));
    for (const auto& name : section_order) {
        Section s;
        for (auto& [k, parts] : sections[name].entries) s.add(k, join_value(parts));
        s.lines = sections[name].lines;
        doc.sections.emplace(name, std::move(s));
    }
    return doc;
}

namespace {

void interpolate(const Document& doc, const Section& sec, const std::string& section, const std::string& key,
                 std::string& out, std::string_view rest, int depth, int& references) {
    if (out.size() > max_interpolated_size || references > max_interpolation_references)
        throw Error(ErrorKind::InterpolationSize, 0, section, key,
                    "value of '" + key + "' in section '" + section + "' expands beyond any sane size");
    if (depth > max_interpolation_depth)
        throw Error(ErrorKind::InterpolationDepth, 0, section, key,
                    "value of '" + key + "' in section '" + section + "' nests references too deeply");
    while (!rest.empty()) {
        const size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            out += rest;
            return;
        }
        out += rest.substr(0, p);
        rest.remove_prefix(p);
        const char c = rest.size() > 1 ? rest[1] : '\0';
        if (c == '%') {
            out += '%';
            rest.remove_prefix(2);
        } else if (c == '(') {
            // "%\(([^)]+)\)s"
            const size_t close = rest.find(')', 2);
            if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
                throw Error(ErrorKind::InterpolationSyntax, 0, section, key,
                            "bad interpolation reference in value of '" + key + "' in section '" + section + "'");
            const std::string var = fold_key(rest.substr(2, close - 2));
            rest.remove_prefix(close + 2);
            const std::string* v = sec.find(var);
            if (!v) v = doc.defaults.find(var);
            if (!v)
                throw Error(ErrorKind::InterpolationMissing, 0, section, key,
                            "value of '" + key + "' in section '" + section + "' refers to missing key '" + var + "'");
            ++references;
            if (v->find('%') != std::string::npos)
                interpolate(doc, sec, section, key, out, *v, depth + 1, references);
            else
                out += *v;
            if (out.size() > max_interpolated_size || references > max_interpolation_references)
                throw Error(ErrorKind::InterpolationSize, 0, section, key,
                            "value of '" + key + "' in section '" + section + "' expands beyond any sane size");
        } else {
            throw Error(ErrorKind::InterpolationSyntax, 0, section, key,
                        "'%' must be followed by '%' or '(' in value of '" + key + "' in section '" + section + "'");
        }
    }
}

}  // namespace

std::string Document::get(const std::string& section, const std::string& key) const {
    const Section* sec = nullptr;
    if (section == "DEFAULT") {
        sec = &defaults;
    } else {
        auto it = sections.find(section);
        if (it == sections.end())
            throw Error(ErrorKind::NoSection, 0, section, key, "no section '" + section + "'");
        sec = &it->second;
    }
    const std::string k = fold_key(key);
    const std::string* raw = sec->find(k);
    if (!raw) raw = defaults.find(k);
    if (!raw) throw Error(ErrorKind::NoOption, 0, section, k, "no key '" + k + "' in section '" + section + "'");
    std::string out;
    int references = 0;
    interpolate(*this, *sec, section, k, out, *raw, 1, references);
    return out;
}

Document read_file(const std::string& path) {
    const std::filesystem::path file = sys::u8path(path);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return {};
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return parse(buf.str());
}

}  // namespace ini
