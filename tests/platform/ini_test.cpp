/*
 * Checks the INI parser against a table of small files and, where Python can be used, against
 * configparser itself. Each table row is parsed and one key looked up, which must give the
 * expected value or the expected kind of error. The comparison takes the same rows, without the
 * endless expansions, adds 400 random files, and turns both parsers' results into JSON of one
 * shape. Results are matched by position, so the list of texts, the file names and the script's
 * output must keep the same order.
 */
#include "platform/ini.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <ostream>

// The comparison with Python's configparser needs a JSON reader and a
// POSIX shell with Python: it is built where they are, not for Windows.
#if __has_include(<nlohmann/json.hpp>) && !defined(_WIN32)
#define OSVENKA_INI_ORACLE 1
#include <nlohmann/json.hpp>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using ini::ErrorKind;

// Builds keys k0 to k8 that each name the next key fifty times, and k9 that holds `last`. Reading
// k0 would need 50^9, about 2 * 10^15, copies of k9. The chain is ten keys long, no deeper than
// the case nested_ten_deep, which must succeed, so the error to expect is the one for size and not
// the one for depth.
std::string make_reference_bomb(const char* last) {
    std::string text = "[LOGIN]\n";
    for (int k = 0; k < 9; ++k) {
        text += "k" + std::to_string(k) + " = ";
        for (int i = 0; i < 50; ++i) text += "%(k" + std::to_string(k + 1) + ")s";
        text += "\n";
    }
    return text + "k9 = " + last + "\n";
}
// Both strings must stay above the table: its rows keep c_str() pointers into them, and objects in
// one source file are initialised in the order they are defined.
const std::string reference_bomb = make_reference_bomb("");
const std::string long_bomb = make_reference_bomb("a value of some length");

// One file text and one lookup in it. A row with an expected value leaves out the last two fields,
// which are read only when an error is expected.
struct GetCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: an error is expected
    ErrorKind error = ErrorKind::Parsing;
    // 0 means the line is not checked; the rows that fail in the lookup and not in the parse leave
    // it so.
    int error_line = 0;
};
// Names the case in test listings.
inline void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

// Parses and looks up inside one try, so an error anywhere in the file and an error about the key
// alone come out the same way. `kind` and `line` are written only on an error; otherwise they keep
// what the caller put there.
std::string get_or_error(const GetCase& c, ErrorKind& kind, int& line) {
    try {
        return ini::parse(c.text).get(c.section, c.key);
    } catch (const ini::Error& e) {
        kind = e.kind;
        line = e.line_no;
        return "<error>";
    }
}

const GetCase cases[] = {
    {"colon_in_value", "[LOGIN]\nid1 = shop:main=1\n", "LOGIN", "id1", "shop:main=1"},
    {"colon_delimiter", "[LOGIN]\nid1: a=b\n", "LOGIN", "id1", "a=b"},
    {"spaces_dropped", "[LOGIN]\n   id1   =   spaced value   \n", "LOGIN", "id1", "spaced value"},
    {"key_in_capitals", "[LOGIN]\nID3 = three\n", "LOGIN", "id3", "three"},
    {"empty_value", "[LOGIN]\nid4 =\n", "LOGIN", "id4", ""},
    {"double_percent", "[LOGIN]\npassword1 = 50%%off\n", "LOGIN", "password1", "50%off"},
    {"reference_same_section", "[LOGIN]\nbase = shop\nid1 = %(BASE)s-1\n", "LOGIN", "id1", "shop-1"},
    {"reference_to_default", "[DEFAULT]\nbase = shop\n[LOGIN]\nid1 = %(base)s-2\n", "LOGIN", "id1", "shop-2"},
    {"default_fills_missing_key", "[DEFAULT]\nid2 = fallback\n[LOGIN]\nid1 = x\n", "LOGIN", "id2", "fallback"},
    {"section_overrides_default", "[DEFAULT]\nid1 = d\n[LOGIN]\nid1 = s\n", "LOGIN", "id1", "s"},
    {"inline_semicolon_is_value", "[LOGIN]\nid1 = a ; b # c\n", "LOGIN", "id1", "a ; b # c"},
    {"full_line_comments", "# top\n[LOGIN]\n; note\n   # indented note\nid1 = v\n", "LOGIN", "id1", "v"},
    {"continuation_lines", "[LOGIN]\nid1 = first\n  second\n\tthird\n", "LOGIN", "id1", "first\nsecond\nthird"},
    {"blank_line_inside_value", "[LOGIN]\nid1 = a\n\n  b\n", "LOGIN", "id1", "a\n\nb"},
    {"trailing_blank_lines_dropped", "[LOGIN]\nid1 = a\n\n\nid2 = b\n", "LOGIN", "id1", "a"},
    {"comment_inside_value_skipped", "[LOGIN]\nid1 = a\n  # not part\n  b\n", "LOGIN", "id1", "a\nb"},
    {"indented_header_is_value", "[LOGIN]\nid1 = a\n  [OTHER]\nid2 = b\n", "LOGIN", "id1", "a\n[OTHER]"},
    {"header_with_trailing_text", "[LOGIN] trailing\nid1 = v\n", "LOGIN", "id1", "v"},
    {"crlf_line_ends", "[LOGIN]\r\nid1 = v\r\npassword1 = p\r\n", "LOGIN", "password1", "p"},
    {"utf8_value", "[LOGIN]\nid1 = 出品者　一号\n", "LOGIN", "id1", "出品者　一号"},
    {"ideographic_space_stripped", "[LOGIN]\nid1 =\u3000v\u3000\n", "LOGIN", "id1", "v"},
    {"bad_percent_in_unread_key_harmless", "[LOGIN]\nother = 100%\nid1 = ok\n", "LOGIN", "id1", "ok"},
    {"nested_ten_deep",
     "[LOGIN]\nk0 = end\nk1 = %(k0)s\nk2 = %(k1)s\nk3 = %(k2)s\nk4 = %(k3)s\nk5 = %(k4)s\nk6 = %(k5)s\n"
     "k7 = %(k6)s\nk8 = %(k7)s\nk9 = %(k8)s\n",
     "LOGIN", "k9", "end"},
    // Errors.
    {"lone_percent", "[LOGIN]\npassword1 = 100%\n", "LOGIN", "password1", nullptr, ErrorKind::InterpolationSyntax},
    {"percent_then_letter", "[LOGIN]\npassword1 = %s\n", "LOGIN", "password1", nullptr, ErrorKind::InterpolationSyntax},
    {"unclosed_reference", "[LOGIN]\npassword1 = %(id1\n", "LOGIN", "password1", nullptr, ErrorKind::InterpolationSyntax},
    {"missing_reference", "[LOGIN]\npassword1 = %(nope)s\n", "LOGIN", "password1", nullptr,
     ErrorKind::InterpolationMissing},
    {"self_reference_too_deep", "[LOGIN]\nid1 = %(id1)s\n", "LOGIN", "id1", nullptr, ErrorKind::InterpolationDepth},
    {"no_such_section", "[LOGON]\nid1 = v\n", "LOGIN", "id1", nullptr, ErrorKind::NoSection},
    {"section_name_case_sensitive", "[login]\nid1 = v\n", "LOGIN", "id1", nullptr, ErrorKind::NoSection},
    {"no_such_key", "[LOGIN]\nid1 = v\n", "LOGIN", "id2", nullptr, ErrorKind::NoOption},
    {"duplicate_key_any_case", "[LOGIN]\nid1 = a\nID1 = b\n", "LOGIN", "id1", nullptr, ErrorKind::DuplicateOption, 3},
    {"duplicate_section", "[LOGIN]\nid1 = a\n[LOGIN]\nid2 = b\n", "LOGIN", "id1", nullptr, ErrorKind::DuplicateSection,
     3},
    {"entry_before_header", "id1 = v\n[LOGIN]\n", "LOGIN", "id1", nullptr, ErrorKind::MissingSectionHeader, 1},
    {"byte_order_mark", "\xEF\xBB\xBF[LOGIN]\nid1 = v\n", "LOGIN", "id1", nullptr, ErrorKind::MissingSectionHeader, 1},
    {"line_without_delimiter", "[LOGIN]\nid1 = v\njust words\n", "LOGIN", "id1", nullptr, ErrorKind::Parsing, 3},
    {"empty_key", "[LOGIN]\n= v\n", "LOGIN", "id1", nullptr, ErrorKind::Parsing, 2},
    {"invalid_utf8", "[LOGIN]\nid1 = \xff\xfe\n", "LOGIN", "id1", nullptr, ErrorKind::InvalidUtf8, 2},
    {"overlong_utf8", "[LOGIN]\nid1 = \xC0\xAF\n", "LOGIN", "id1", nullptr, ErrorKind::InvalidUtf8, 2},
    {"invalid_utf8_after_every_kind_of_line_end", "[LOGIN]\rid1 = a\r\nid2 = b\nid3 = \xff\n", "LOGIN", "id1", nullptr,
     ErrorKind::InvalidUtf8, 4},
    {"parse_error_after_every_kind_of_line_end", "[LOGIN]\rid1 = a\r\nid2 = b\njust words\n", "LOGIN", "id1", nullptr,
     ErrorKind::Parsing, 4},
    // Each key names the next one fifty times, and the last is empty: the
    // expansion would never end, and grows nothing to notice it by.
    {"references_that_expand_without_end", reference_bomb.c_str(), "LOGIN", "k0", nullptr,
     ErrorKind::InterpolationSize},
    {"references_that_expand_too_long", long_bomb.c_str(), "LOGIN", "k0", nullptr, ErrorKind::InterpolationSize},
};

class IniRules : public ::testing::TestWithParam<GetCase> {};

TEST_P(IniRules, ValueOrError) {
    const GetCase& c = GetParam();
    ErrorKind kind{};
    // No row expects -1, so a line number that was never set cannot pass for a right one.
    int line = -1;
    const std::string got = get_or_error(c, kind, line);
    if (c.expected) {
        EXPECT_EQ(got, c.expected);
    } else {
        // ASSERT ends the test here, because without an error `kind` and `line` hold only their
        // starting values.
        ASSERT_EQ(got, "<error>") << "expected an error";
        EXPECT_EQ(kind, c.error);
        if (c.error_line) {
            EXPECT_EQ(line, c.error_line);
        }
    }
}

// Each row becomes a test of its own, so one that fails does not keep the rest from running.
INSTANTIATE_TEST_SUITE_P(Table, IniRules, ::testing::ValuesIn(cases),
                         testenv::case_name);

TEST(IniRead, MissingFileIsEmpty) {
    // A file that is not there gives a document without sections instead of an exception, much as
    // configparser's read() passes over files it cannot open.
    const auto doc = ini::read_file("/nonexistent/dir/default.ini");
    EXPECT_TRUE(doc.sections.empty());
}

TEST(IniRead, ErrorTextsNeverQuoteValuesOfCorrectLines) {
    // Errors about a key name only that key, so a password elsewhere in the
    // file cannot leak into a message.
    try {
        // The repeated key makes the parser throw while the first value is already known to it,
        // which is when that value could slip into the text.
        ini::parse("[LOGIN]\npassword1 = s3cret\npassword1 = other\n");
        FAIL();
    } catch (const ini::Error& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
        EXPECT_EQ(e.key, "password1");
    }
}

#ifdef OSVENKA_INI_ORACLE
// ----------------------------------------------------------------------
// The same files through Python's configparser, the dialect's reference.

std::string python_name(ErrorKind k) {
    // The names are compared as text with what the script reports as type(e).__name__, so they
    // must match Python's class names exactly. UnicodeDecodeError comes from Python's decoder, not
    // from configparser, but the script catches it in the same place.
    switch (k) {
    case ErrorKind::InvalidUtf8: return "UnicodeDecodeError";
    case ErrorKind::MissingSectionHeader: return "MissingSectionHeaderError";
    case ErrorKind::DuplicateSection: return "DuplicateSectionError";
    case ErrorKind::DuplicateOption: return "DuplicateOptionError";
    case ErrorKind::Parsing: return "ParsingError";
    case ErrorKind::NoSection: return "NoSectionError";
    case ErrorKind::NoOption: return "NoOptionError";
    case ErrorKind::InterpolationSyntax: return "InterpolationSyntaxError";
    case ErrorKind::InterpolationMissing: return "InterpolationMissingOptionError";
    case ErrorKind::InterpolationDepth: return "InterpolationDepthError";
    // Has no counterpart in Python; the rows that expect this kind are left out of the comparison.
    case ErrorKind::InterpolationSize: return "(configparser never returns)";
    }
    return "?";
}

// Gives the parser's view of a whole file in the shape the script prints: {"error": name} if the
// file does not parse, else {"sections": ...} with a value or an error for each key.
nlohmann::json ours(const std::string& text) {
    using nlohmann::json;
    try {
        const auto doc = ini::parse(text);
        json out = json::object();
        for (const auto& [name, sec] : doc.sections) {
            // Starts as an object because a default json value is null, which would differ from
            // Python's {} for a section without keys.
            json values = json::object();
            std::vector<std::string> keys;
            for (const auto& [k, v] : sec.entries) keys.push_back(k);
            // Iterating a section in Python also yields the keys of DEFAULT, so they are added
            // here unless the section has its own, which keeps each key listed once.
            for (const auto& [k, v] : doc.defaults.entries)
                if (!sec.find(k)) keys.push_back(k);
            for (const auto& k : keys) {
                // Caught for each key, so one bad reference marks that key alone and the others
                // are still compared.
                try {
                    values[k] = doc.get(name, k);
                } catch (const ini::Error& e) {
                    values[k] = json{{"error", python_name(e.kind)}};
                }
            }
            out[name] = values;
        }
        return json{{"sections", out}};
    } catch (const ini::Error& e) {
        return json{{"error", python_name(e.kind)}};
    }
}

// Prints a list with one result for each path, in the order of the arguments. A new ConfigParser
// for each file keeps sections of one from showing up in the next. json.dump writes non-ASCII
// characters as escapes by default, so the output does not depend on the locale.
const char* const oracle = R"PY(
import configparser, json, sys
out = []
for path in sys.argv[1:]:
    p = configparser.ConfigParser()
    try:
        p.read(path, encoding='utf-8')
    except Exception as e:
        out.append({"error": type(e).__name__}); continue
    secs = {}
    for s in p.sections():
        vals = {}
        for k in p[s]:
            try:
                vals[k] = p.get(s, k)
            except Exception as e:
                vals[k] = {"error": type(e).__name__}
        secs[s] = vals
    out.append({"sections": secs})
json.dump(out, sys.stdout)
)PY";

// Strings together one to nine fragments, drawn with repetition, after an optional header.
std::string random_file(std::mt19937& rng) {
    // The lines are chosen to affect one another: "ID1=b" after "id1 = a" in one section repeats a
    // key, "  continued" extends a value above it, and "ref = %(ID2)s" depends on whether some id2
    // was drawn.
    static const std::vector<std::string> fragments = {
        "[LOGIN]", "[DEFAULT]", "[Other]", "[login]", "[LOGIN] extra", "  [LOGIN]", "id1 = a", "ID1=b",
        "id2: c:d", "id2 = x=y", "Password1 = p%%w", "password2 = %(id1)s-x", "x = %", "y = 50%off",
        "  continued", "\tmore", "    deeper", "# comment", "; comment", "   # indented comment", "", "   ",
        "novalue", "= empty key", "key = %(missing)s", "deep = %(deep)s", "k = v ; not a comment",
        "名前 = 値", "z =\xe3\x80\x80全角\xe3\x80\x80", "id3 =", "ref = %(ID2)s", "a:b=c", "  id4 = indented",
        "[]", "[a]b]", "key with space = 1", "%(x)s = y", "p = %%(id1)s", "q = 100%%"};
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> count(1, 9);
    // Three files in four start with a header; without it many would fail at once as an entry
    // before any section, and little else would be tried.
    std::string text = rng() % 4 ? "[LOGIN]\n" : "";
    // About one line in seven ends in CR LF, so both line ends occur mixed within a file.
    for (int i = count(rng); i > 0; --i) text += fragments[pick(rng)] + (rng() % 7 ? "\n" : "\r\n");
    return text;
}

TEST(IniDifferential, MatchesPythonConfigparser) {
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("ini-oracle-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::vector<std::string> texts;
    for (const auto& c : cases)
        if (c.error != ErrorKind::InterpolationSize) texts.push_back(c.text);  // configparser would hang on these
    // The fixed seed gives the same files on every run of one build. The standard leaves the
    // method of uniform_int_distribution open, so another standard library may draw different
    // ones.
    std::mt19937 rng(20261215);
    for (int i = 0; i < 400; ++i) texts.push_back(random_file(rng));

    std::string args;
    for (size_t i = 0; i < texts.size(); ++i) {
        const fs::path p = dir / (std::to_string(i) + ".ini");
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // Python starts.
        std::ofstream(p, std::ios::binary) << texts[i];
        args += " " + p.string();
    }
    std::ofstream(dir / "oracle.py") << oracle;
    const std::string cmd = "python3 " + (dir / "oracle.py").string() + args + " > " + (dir / "out.json").string();
    // The script catches the errors of each file itself, so a status other than 0 means that the
    // run as a whole failed.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "out.json");
    const auto reference = nlohmann::json::parse(in);
    // Equal sizes are required before the loop below uses one index for both lists.
    ASSERT_EQ(reference.size(), texts.size());
    int mismatches = 0;
    // Stops after five differing files, since each failure prints the file and both results in
    // full.
    for (size_t i = 0; i < texts.size() && mismatches < 5; ++i) {
        const auto mine = ours(texts[i]);
        // JSON objects compare by key and value, so the order in which either side listed the keys
        // does not matter.
        if (mine != reference[i]) {
            ++mismatches;
            ADD_FAILURE() << "file:\n" << texts[i] << "\nours:   " << mine.dump() << "\npython: " << reference[i].dump();
        }
    }
    fs::remove_all(dir);
}

#endif  // OSVENKA_INI_ORACLE

}  // namespace
