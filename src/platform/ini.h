// A reader for the INI dialect of Python's configparser (ConfigParser with
// BasicInterpolation, strict mode, default delimiters and comment prefixes).
// Settings files written for that dialect must read the same here, so every
// rule follows configparser, including where it is surprising.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

enum class ErrorKind {
    InvalidUtf8,           // the bytes are not UTF-8
    MissingSectionHeader,  // an entry (or any text) before the first [section]
    DuplicateSection,
    DuplicateOption,
    Parsing,               // lines that are neither header, entry nor comment
    NoSection,
    NoOption,
    InterpolationSyntax,   // a '%' that is neither "%%" nor "%(name)s"
    InterpolationMissing,  // "%(name)s" names a key that does not exist
    InterpolationDepth,    // references nested deeper than 10
    InterpolationSize,     // references that expand beyond any sane value (a hang in configparser)
};

struct Error : std::runtime_error {
    ErrorKind kind;
    int line_no;           // 1-based; 0 when the error has no line
    std::string section;   // where it applies, when known
    std::string key;
    Error(ErrorKind k, int line, std::string sec, std::string opt, const std::string& what);
};

// One section: keys (lower-cased) to raw values, in file order.
struct Section {
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, size_t, std::less<>> index;  // key -> position in entries
    std::map<std::string, int, std::less<>> lines;     // key -> 1-based line where it was (last) written
    const std::string* find(std::string_view key) const;
    void add(std::string key, std::string value);
};

struct Document {
    std::map<std::string, Section> sections;  // without DEFAULT
    Section defaults;                         // the [DEFAULT] section

    bool has_section(const std::string& name) const;
    // The value with %-interpolation applied, looked up in the section and
    // then in DEFAULT. Throws Error (NoSection, NoOption, Interpolation*).
    std::string get(const std::string& section, const std::string& key) const;
};

// Parses UTF-8 text. Throws Error on the first strict error (duplicates, a
// missing header) or, after reading everything, on the first malformed line.
Document parse(std::string_view utf8_text);

// Reads and parses a file. A file that does not exist gives an empty
// document, as configparser's read() does; other read failures throw
// std::runtime_error.
Document read_file(const std::string& path);

// The key of `section` nearest to `key` (a letter or two put in, left out
// or changed: a misspelling; or the key with more written around it), with
// its line; nullopt where none is near. Keys in `passed_over` are never
// offered: the caller knows them to be right where they are.
std::optional<std::pair<std::string, int>> nearest_key(const Section& section, std::string_view key,
                                                       const std::set<std::string, std::less<>>& passed_over = {});
// A section whose name is `name` but for upper and lower case (names are
// compared as written), as written; nullopt where there is none.
std::optional<std::string> section_differing_in_case(const Document& doc, std::string_view name);

// Lower-cases keys the way the dialect compares them.
std::string fold_key(std::string_view key);

}  // namespace ini
