// The one shared record, made with its fixed settings before anything
// else runs; the build's site origin and browser arguments come in here.
#include "common_data.h"

#include "history.h"

#include <cstdio>
#include <sstream>
#include <string_view>

#ifndef OSVENKA_SITE_ORIGIN
#define OSVENKA_SITE_ORIGIN "https://listing-site.example"
#endif
#ifndef OSVENKA_DEMO_SITE_PROGRAM
#define OSVENKA_DEMO_SITE_PROGRAM ""
#endif
#ifndef OSVENKA_DEMO
#define OSVENKA_DEMO 0
#endif
#ifndef OSVENKA_BROWSER_ARGS
#define OSVENKA_BROWSER_ARGS ""
#endif

namespace {

// Labels count up from zero with two digits, so a count of 24 and "時" give "00時" to "23時", and a
// label's place in the list is its number.
std::vector<std::string> numbered(int count, const char* suffix) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d", i);
        out.push_back(std::string(buf) + suffix);
    }
    return out;
}

// The packing scripts read the browser arguments a build holds from
// between these two marks (scripts/browser-args.sh), so that a sandbox left
// off by a test build is told apart from the program's own texts that name
// the switch.
constexpr std::string_view args_open = "<osvenka-browser-args>";
constexpr std::string_view args_close = "</osvenka-browser-args>";

}  // namespace

// Volatile, and read a character at a time: a compiler that folded the
// arguments into the code would let the linker drop the marked text.
extern const volatile char osvenka_marked_browser_args[];
const volatile char osvenka_marked_browser_args[] = "<osvenka-browser-args>" OSVENKA_BROWSER_ARGS "</osvenka-browser-args>";

namespace {

std::string built_browser_args() {
    std::string marked;
    for (std::size_t i = 0; i + 1 < sizeof osvenka_marked_browser_args; ++i) marked += osvenka_marked_browser_args[i];
    return marked.substr(args_open.size(), marked.size() - args_open.size() - args_close.size());
}

// Splits on runs of blanks, and an empty text gives an empty list. Quotes have no meaning here, so
// no argument can hold a space.
std::vector<std::string> split_args(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string arg; in >> arg;) out.push_back(arg);
    return out;
}

}  // namespace

CommonData::CommonData()
    : target_url(std::string(OSVENKA_SITE_ORIGIN) + "/mypage"),
      list_hour(numbered(24, "時")),
      list_minute({"00分", "10分", "20分", "30分", "40分", "50分"}),
      list_minute_test(numbered(60, "分")),
      state_name(OSVENKA_DEMO ? "osvenka-demo" : "osvenka"),
      autostart_name(OSVENKA_DEMO ? "Osvenka-demo" : "Osvenka"),
      demo_site_program(OSVENKA_DEMO_SITE_PROGRAM),
      browser_args(split_args(built_browser_args())),
      console([](const std::string& line) {
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
      }) {
    history = std::make_unique<::history::Store>([this](const std::string& line) { say(line); });
}

void CommonData::say(const std::string& line) {
    if (console_writer) {
        console_writer->push(line);
        return;
    }
    std::lock_guard lock(console_mutex);
    console(line);
}

CommonData::~CommonData() = default;

CommonData common_data;
