/*
 * Reads INI text by the rules of configparser and hands out values with their references expanded.
 * parse decodes the text, walks it line by line, gathers each value as a list of lines, and joins
 * these into a Document once the whole text has been read. The Document holds raw values: a
 * reference such as %(name)s is looked up only when get asks for the value, so a bad reference
 * surfaces there and not while parsing. read_file feeds a file's content to parse. Keys are folded
 * to lower case on storing and on lookup, so both sides have to go through fold_key.
 */
#include "platform/ini.h"
#include "platform/ascii.h"
#include "platform/ini_text.h"
#include "platform/system.h"

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace ini {

using namespace text;

Error::Error(ErrorKind k, int line, std::string sec, std::string opt, const std::string& what)
    : std::runtime_error(what), kind(k), line_no(line), section(std::move(sec)), key(std::move(opt)) {}

namespace {

// This also ends cycles: with a = %(a)s, get expands at depth 1 and the eleventh nested call
// throws.
constexpr int max_interpolation_depth = 10;
// Ten keys that each name the next one fifty times expand 50^10 times:
// configparser never returns from that. A real value needs neither many
// references nor much length.
constexpr size_t max_interpolated_size = 1024 * 1024;
// References to empty values add nothing to the output, so the size limit alone would not stop
// them; they are counted as well.
constexpr int max_interpolation_references = 100000;

// Keys are looked up for every line read; an index keeps a file of many
// keys from taking quadratic time.
struct RawSection {
    std::vector<std::pair<std::string, std::vector<std::u32string>>> entries;
    // Holds positions in entries, not pointers, because entries moves its elements as it grows.
    std::map<std::string, size_t, std::less<>> index;
    std::map<std::string, int, std::less<>> lines;
    // The pointer is good only until the next add, which may move the entries.
    std::vector<std::u32string>* find(const std::string& key) {
        const auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
    }
    // The key must be new: emplace would leave the index on the first entry while a second one was
    // appended. The position is taken before the push, so it is that of the new entry.
    void add(std::string key, std::u32string value) {
        index.emplace(key, entries.size());
        entries.push_back({std::move(key), {std::move(value)}});
    }
};

std::string describe_line(int n, std::u32string_view line) {
    return "line " + std::to_string(n) + ": " + encode_utf8(line);
}

// The first part is the text after the delimiter, empty when the value starts on the next line: "k
// =" followed by indented "a" and "b" gives "\na\nb". Blank lines that parse kept at the end of a
// value are trimmed here.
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

// As in RawSection, the key must not be present yet; parse ensures it by refusing duplicates.
void Section::add(std::string key, std::string value) {
    index.emplace(key, entries.size());
    entries.push_back({std::move(key), std::move(value)});
}

// False for "DEFAULT", whose keys are kept apart from the sections, although get accepts that
// name.
bool Document::has_section(const std::string& name) const { return sections.count(name) > 0; }

Document parse(std::string_view utf8_text) {
    int bad_line = 0;
    auto decoded = decode_utf8(utf8_text, bad_line);
    if (!decoded)
        throw Error(ErrorKind::InvalidUtf8, bad_line, {}, {},
                    "invalid UTF-8 on line " + std::to_string(bad_line));
    const std::u32string& text = *decoded;

    // cursect points into this map; a std::map leaves its elements in place when others are
    // inserted, so the pointer stays valid.
    std::map<std::string, RawSection> sections;
    std::vector<std::string> section_order;
    RawSection defaults;
    RawSection* cursect = nullptr;
    std::string sectname;
    // Unset from a header until its first key; empty after a line whose key was empty; otherwise
    // the key that takes continuation lines.
    std::optional<std::string> optname;
    size_t indent_level = 0;
    std::set<std::string> added_sections;
    std::set<std::pair<std::string, std::string>> added_options;
    // Only the first unparsable line is kept, and it is thrown after the loop. A duplicate or a
    // missing header found further down is thrown at once and so wins over it.
    std::optional<Error> parsing_error;

    const auto lines = split_lines(text);
    for (size_t idx = 0; idx < lines.size(); ++idx) {
        const int lineno = static_cast<int>(idx) + 1;
        const std::u32string_view line = lines[idx];
        const std::u32string_view stripped = strip(line);
        // Only a whole line can be a comment: "k = v ; x" keeps "v ; x" as its value. A comment
        // between continuation lines does not end the value, since optname stays set.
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
        // Continuation lines never get here, so they are measured against the line that began the
        // entry: below a key at column 0, lines indented by 4 and then by 2 both continue it.
        indent_level = cur_indent;

        // Header: "\[(.+)\]" matched at the start, the name ending at the last ']'.
        if (value[0] == U'[') {
            // "[a]b]" names the section "a]b", and text after the last bracket is ignored. "[]"
            // has its bracket at 1, fails the test for a name of at least one character, and is
            // treated as an entry.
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
                    // DEFAULT may appear more than once, each time adding to the same keys; a key
                    // repeated across them is still refused, as added_options files them all under
                    // "DEFAULT".
                    cursect = &defaults;
                } else {
                    cursect = &sections[name];
                    section_order.push_back(name);
                    added_sections.insert(name);
                }
                sectname = name;
                // Without this an indented first key below the header would be taken as a
                // continuation of the previous section's last value.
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
        // Later delimiters belong to the value: "a:b=c" is key "a" with value "b=c".
        std::u32string_view key_part = rstrip(value.substr(0, delim));
        if (key_part.empty() && !parsing_error)
            parsing_error.emplace(ErrorKind::Parsing, lineno, sectname, std::string{},
                                  "empty key in " + describe_line(lineno, line));
        std::string key = fold_key(encode_utf8(key_part));
        // The key is already folded, so "Port" and "port" in one section are duplicates.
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

// Appends rest to out with its references replaced. out and references are shared by all nested
// calls, so the limits hold for the whole expansion, while depth counts nesting alone. section and
// key remain those first asked for, so that errors name them. Sizes are checked on entry and after
// each reference; a value without references is returned whatever its length.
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
        // A '%' at the very end yields '\0' and so ends in the syntax error below.
        const char c = rest.size() > 1 ? rest[1] : '\0';
        if (c == '%') {
            out += '%';
            rest.remove_prefix(2);
        } else if (c == '(') {
            // "%\(([^)]+)\)s"
            const size_t close = rest.find(')', 2);
            // In "%(host)s" close is 6: the name is the 4 characters from 2, and 8 are consumed.
            // An empty name, or a ')' without an 's' after it, is refused.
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
            // Only a value that itself contains '%' needs another level; others are copied as they
            // are and do not count towards the depth.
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
    // The section's own key wins over the default.
    if (!raw) raw = defaults.find(k);
    if (!raw) throw Error(ErrorKind::NoOption, 0, section, k, "no key '" + k + "' in section '" + section + "'");
    std::string out;
    int references = 0;
    // References are resolved from the section asked for even when the raw value came from the
    // defaults: with url = %(host)s in DEFAULT and host = a in the section, the result is "a".
    interpolate(*this, *sec, section, k, out, *raw, 1, references);
    return out;
}

Document read_file(const std::string& path) {
    const std::filesystem::path file = sys::u8path(path);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A file that does not exist counts as an empty document, not as an error.
        if (!std::filesystem::exists(file, ec)) return {};
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return parse(buf.str());
}

}  // namespace ini
