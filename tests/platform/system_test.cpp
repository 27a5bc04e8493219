#include "case_name.h"
#include "child_env.h"
#include "local_clock.h"

#include "platform/browser_places.h"
#include "platform/digest.h"
#include "platform/driver_installer.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/instance.h"
#include "platform/log_file.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#ifdef _WIN32
#include "platform/win_text.h"
#include <windows.h>
#else
#include <poll.h>
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using childenv::TempDir;

// A seller's user name and folders in Japanese must survive every crossing
// between the program's UTF-8 and the system.
TEST(Paths, JapaneseFoldersSurvive) {
    TempDir dir("出品者 ツール");
    const fs::path program = dir.path / sys::u8path(sys::utf8(sys::u8path(childenv::child_path()).filename()));
    fs::copy_file(sys::u8path(childenv::child_path()), program);
    const std::string cache = sys::utf8(dir.path / sys::u8path("ユーザー") / "AppData" / "Local");
#ifdef _WIN32
    childenv::set_env("LOCALAPPDATA", cache);
#else
    childenv::set_env("XDG_CACHE_HOME", cache);
#endif
    const auto r = proc::run_capture({sys::utf8(program), "where"}, 30s);
    ASSERT_EQ(r.exit_code, 0);
    std::string expected = sys::utf8(program) + "\n" + cache + "\n";
    std::string got = r.output;
    std::erase(got, '\r');
    EXPECT_EQ(got, expected);

    // The settings beside the program, read by name.
    const fs::path ini = program.parent_path() / "default.ini";
    std::ofstream(ini, std::ios::binary) << "[LOGIN]\nid1 = 出品者\n";
    EXPECT_EQ(ini::read_file(sys::utf8(ini)).get("LOGIN", "id1"), "出品者");
    EXPECT_EQ(files::read_regular(sys::utf8(ini), 1024), "[LOGIN]\nid1 = 出品者\n");
}

TEST(Paths, RoundTripThroughUtf8) {
    for (const std::string s : {"default.ini", "出品者/設定 ファイル.ini", "a b/c"}) EXPECT_EQ(sys::utf8(sys::u8path(s)), s);
}

struct ReadCase {
    const char* name;
    std::function<std::string(const fs::path& dir)> make;  // returns the path to read
    std::size_t limit;
    std::optional<files::ReadError::Kind> error;
};

TEST(RegularFile, OnlyARegularFileWithinTheLimitIsRead) {
    const std::vector<ReadCase> cases = {
        {"small file", [](const fs::path& d) { std::ofstream(d / "a.ini") << "abc"; return sys::utf8(d / "a.ini"); }, 3, {}},
        {"missing", [](const fs::path& d) { return sys::utf8(d / "none.ini"); }, 10, files::ReadError::Kind::Missing},
        {"in a missing folder", [](const fs::path& d) { return sys::utf8(d / "none" / "a.ini"); }, 10,
         files::ReadError::Kind::Missing},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "sub"); return sys::utf8(d / "sub"); }, 10,
         files::ReadError::Kind::NotRegular},
        {"too large", [](const fs::path& d) { std::ofstream(d / "b.ini") << "abcd"; return sys::utf8(d / "b.ini"); }, 3,
         files::ReadError::Kind::TooLarge},
#ifdef _WIN32
        {"device", [](const fs::path&) { return std::string("NUL"); }, 10, files::ReadError::Kind::NotRegular},
#else
        {"device", [](const fs::path&) { return std::string("/dev/null"); }, 10, files::ReadError::Kind::NotRegular},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("osvenka-read");
        const std::string path = c.make(dir.path);
        try {
            const std::string text = files::read_regular(path, c.limit);
            EXPECT_FALSE(c.error.has_value()) << "read " << text.size() << " bytes";
        } catch (const files::ReadError& e) {
            ASSERT_TRUE(c.error.has_value()) << e.what();
            EXPECT_EQ(e.kind, *c.error) << e.what();
        }
    }
}

// The log's time stamp, in local time, with six digits of fraction or none.
TEST(LocalTime, LogStampFormat) {
    ASSERT_TRUE(testenv::use_berlin_time()) << "the system cannot give this test the zone of Berlin (run it with TZ=Europe/Berlin)";
    using testenv::local_time;
    EXPECT_EQ(sys::format_local(local_time(2026, 12, 15, 8, 30, 5, 123)), "2026-12-15 08:30:05.000123");
    EXPECT_EQ(sys::format_local(local_time(2026, 12, 15, 8, 30, 5, 100000)), "2026-12-15 08:30:05.100000");
    EXPECT_EQ(sys::format_local(local_time(2026, 1, 2, 23, 59, 59, 999999)), "2026-01-02 23:59:59.999999");
    EXPECT_EQ(sys::format_local(local_time(2026, 12, 15, 8, 30, 5, 0)), "2026-12-15 08:30:05");
    // The same instants in winter and in summer: the zone's offset applies.
    EXPECT_EQ(sys::format_local(std::chrono::system_clock::from_time_t(1797325200)), "2026-12-15 10:00:00");
    EXPECT_EQ(sys::format_local(std::chrono::system_clock::from_time_t(1781514000)), "2026-06-15 11:00:00");
    EXPECT_EQ(sys::local_tm(1781514000).tm_isdst, 1);
}

#ifdef _WIN32
// The user's own registry is never touched: HKEY_CURRENT_USER is a scratch
// key of the test's while one of these lives.
struct ScratchCurrentUser {
    HKEY key = nullptr;
    std::wstring name = L"Software\\osvenka-test-" + std::to_wstring(GetCurrentProcessId());
    ScratchCurrentUser() {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
                ERROR_SUCCESS ||
            RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
            key = nullptr;
    }
    ~ScratchCurrentUser() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key) RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, name.c_str());
    }
    ScratchCurrentUser(const ScratchCurrentUser&) = delete;
    ScratchCurrentUser& operator=(const ScratchCurrentUser&) = delete;
};

struct AppPathCase {
    const char* name;
    DWORD type;
    std::wstring (*value)();  // what the installer wrote
};
inline void PrintTo(const AppPathCase& c, std::ostream* os) { *os << c.name; }

class RegisteredChrome : public ::testing::TestWithParam<AppPathCase> {};

// Chrome's installer registers chrome.exe under App Paths; its version is
// read from the file, not by starting it (which would open a window).
TEST_P(RegisteredChrome, IsTheFirstCandidateWithItsFileVersion) {
    childenv::set_env("OSVENKA_TEST_CHILD_DIR", sys::utf8(sys::u8path(childenv::child_path()).parent_path()));
    ScratchCurrentUser scratch;
    ASSERT_TRUE(scratch.key) << "cannot stand in for HKEY_CURRENT_USER";
    const std::wstring value = GetParam().value();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe",
                              nullptr, GetParam().type, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const auto places = drv::usual_places();
    ASSERT_FALSE(places.browser_candidates.empty());
    EXPECT_EQ(places.browser_candidates.front(), childenv::child_path());
    EXPECT_EQ(places.platform, "win64");
    EXPECT_EQ(drv::program_version(places.browser_candidates.front()), "156.0.8078.73");
    EXPECT_EQ(drv::version_by_running(childenv::child_path()), "1.2.3.4");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisteredChrome,
    ::testing::Values(
        AppPathCase{"plain", REG_SZ, [] { return sys::widen(childenv::child_path()); }},
        AppPathCase{"quoted", REG_SZ, [] { return L"\"" + sys::widen(childenv::child_path()) + L"\""; }},
        AppPathCase{"with_a_variable", REG_EXPAND_SZ,
                    [] {
                        return L"%OSVENKA_TEST_CHILD_DIR%\\" +
                               sys::u8path(childenv::child_path()).filename().wstring();
                    }}),
    testenv::case_name);

// A name that cannot be converted is an error, never another name.
TEST(WindowsText, InvalidTextIsAnError) {
    EXPECT_EQ(sys::narrow(L"出品\U0001F600"), "出品\xF0\x9F\x98\x80");
    EXPECT_THROW(sys::narrow(std::wstring(L"a") + wchar_t(0xD800) + L"b"), std::invalid_argument);
    EXPECT_THROW(sys::widen("a\xFF" "b"), std::invalid_argument);
}

// The manual proxy as Settings writes it for the current user; nothing
// when it is switched off.
TEST(SystemProxy, ReadFromTheUsersInternetSettings) {
    ScratchCurrentUser scratch;
    ASSERT_TRUE(scratch.key);
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::wstring server = L"proxy.example.co.jp:8080";
    const std::wstring bypass = L"*.intra.example;<local>";
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ProxyServer", REG_SZ, server.c_str(),
                    static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ProxyOverride", REG_SZ, bypass.c_str(),
                    static_cast<DWORD>((bypass.size() + 1) * sizeof(wchar_t)));
    DWORD off = 0, on = 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", REG_DWORD, &off, sizeof off);
    EXPECT_EQ(sys::system_proxy().url, "");
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", REG_DWORD, &on, sizeof on);
    const auto proxy = sys::system_proxy();
    EXPECT_EQ(proxy.url, "http://proxy.example.co.jp:8080");
    EXPECT_EQ(proxy.bypass, ".intra.example");
}

TEST(RegisteredChrome, NothingOfTheUsersOwnIsTouched) {
    HKEY probe = nullptr;
    {
        ScratchCurrentUser scratch;
        ASSERT_TRUE(scratch.key);
        RegSetKeyValueW(HKEY_CURRENT_USER, L"osvenka-probe", nullptr, REG_SZ, L"x", 4);
    }
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"osvenka-probe", 0, KEY_READ, &probe), ERROR_SUCCESS)
        << "the scratch key leaked into the user's registry";
    if (probe) RegCloseKey(probe);
}
#else
TEST(BrowserPlaces, VersionFromTheProgramItself) {
    EXPECT_EQ(drv::program_version(childenv::child_path()), "1.2.3.4");
    EXPECT_EQ(drv::program_version("/no/such/program"), "");
}
#endif

// The log: one file a local day, appended to, only the newest kept, in a
// folder that may have to be made first and may hold other files.
// The driver download is checked against the MD5 the storage server
// publishes, in base64: the system's own hashing must give exactly that
// (OpenSSL here, CNG on Windows), or no driver would ever install.
TEST(Digest, Md5InBase64AsStorageServersPublishIt) {
    EXPECT_EQ(digest::md5_base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(digest::md5_base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(digest::md5_base64(std::string("a\0b", 3)), "cDUPYCe843E/a3ZHMIQwmw==");
    EXPECT_EQ(digest::md5_base64(std::string(1000000, 'a')), "dwfWrk4CfHDuoqk1wilvIQ==");
}

TEST(DailyLog, OneFileADayAndOnlyTheNewestKept) {
    TempDir dir("ログ フォルダー");
    const fs::path folder = dir.path / sys::u8path("状態") / "log";
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "not a log";
    std::ofstream(folder / "osvenka-2026-12-01.log") << "oldest\n";
    logfile::DailyLog log(folder, "osvenka", 3);
    // Late in the evening and early the next morning: the local date counts.
    log.write("アカウント1が再出品処理を完了", testenv::local_time(2026, 12, 14, 23, 59, 59));
    log.write("二行目", testenv::local_time(2026, 12, 14, 23, 59, 59, 500000));
    log.write("翌日", testenv::local_time(2026, 12, 15, 0, 0, 1));
    log.write("その次の日", testenv::local_time(2026, 12, 16, 22, 0));

    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(log.file_for(testenv::local_time(2026, 12, 14, 12, 0))), "アカウント1が再出品処理を完了\n二行目\n");
    EXPECT_EQ(read(folder / "osvenka-2026-12-15.log"), "翌日\n");
    EXPECT_EQ(read(folder / "osvenka-2026-12-16.log"), "その次の日\n");
    EXPECT_FALSE(fs::exists(folder / "osvenka-2026-12-01.log")) << "more than three days of logs";
    EXPECT_TRUE(fs::exists(folder / "notes.txt")) << "only the log's own files are pruned";

    // A second log over the same folder appends to the day's file.
    logfile::DailyLog again(folder, "osvenka", 3);
    again.write("再起動後", testenv::local_time(2026, 12, 16, 22, 30));
    EXPECT_EQ(read(folder / "osvenka-2026-12-16.log"), "その次の日\n再起動後\n");
}

// A folder that cannot be made costs no line of the program, and is tried
// again a minute later: not with every line, and not only the next day.
TEST(DailyLog, AFolderThatCannotBeMadeIsTriedAgainAMinuteLater) {
    TempDir dir("osvenka-log");
    std::ofstream(dir.path / "file") << "a file where the folder should be";
    logfile::DailyLog log(dir.path / "file" / "log", "osvenka", 3);
    const auto t0 = testenv::local_time(2026, 12, 16, 21, 0);
    log.write("line", t0);  // must neither throw nor crash
    EXPECT_FALSE(fs::exists(dir.path / "file" / "log"));

    fs::remove(dir.path / "file");
    log.write("within the minute", t0 + 30s);
    EXPECT_FALSE(fs::exists(dir.path / "file")) << "tried again with every line";
    log.write("a minute later", t0 + 61s);
    std::ifstream in(log.file_for(t0), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a minute later\n");
}

// Only names that are dates are the log's days: a stray copy pushes out no
// real day; and the file in use stays, also when the clock was set back.
TEST(DailyLog, OnlyDatesArePrunedAndNeverTheFileInUse) {
    TempDir dir("osvenka-log");
    const fs::path folder = dir.path / "log";
    fs::create_directories(folder);
    for (const char* name : {"osvenka-notes-copy.log", "osvenka-2026-12-13.log", "osvenka-2026-12-14.log"})
        std::ofstream(folder / name) << "old\n";
    {
        logfile::DailyLog log(folder, "osvenka", 3);
        log.write("today", testenv::local_time(2026, 12, 15, 9, 0));
    }
    for (const char* name : {"osvenka-notes-copy.log", "osvenka-2026-12-13.log", "osvenka-2026-12-14.log",
                             "osvenka-2026-12-15.log"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;

    logfile::DailyLog log(folder, "osvenka", 3);
    log.write("the clock was set back", testenv::local_time(2026, 12, 10, 9, 0));
    std::ifstream in(folder / "osvenka-2026-12-10.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the clock was set back\n");
    EXPECT_FALSE(fs::exists(folder / "osvenka-2026-12-13.log")) << "three days kept, the one in use among them";
    EXPECT_TRUE(fs::exists(folder / "osvenka-2026-12-15.log"));
}

#ifdef _WIN32
// A name that is no text in the log folder (an unpaired surrogate) is no
// log of ours, and must not throw out of a write.
TEST(DailyLog, ANameThatIsNoTextIsPassedOver) {
    TempDir dir("osvenka-log");
    const fs::path folder = dir.path / "log";
    fs::create_directories(folder);
    const std::wstring odd = (folder / L"osvenka-").wstring() + wchar_t(0xD800) + L"-odd.log";
    const HANDLE h = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system takes no such name";
    CloseHandle(h);
    logfile::DailyLog log(folder, "osvenka", 1);
    log.write("line", testenv::local_time(2026, 12, 16, 9, 0));
    std::ifstream in(log.file_for(testenv::local_time(2026, 12, 16, 9, 0)), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\n");
}
#else
// The log says what was done with whose listings: the user's alone, also a
// file and folder that an earlier version left readable to everyone.
TEST(DailyLog, FileAndFolderAreTheUsersAlone) {
    TempDir dir("osvenka-log");
    const fs::path folder = dir.path / "state" / "log";
    const auto t = testenv::local_time(2026, 12, 16, 9, 0);
    {
        logfile::DailyLog log(folder, "osvenka", 3);
        log.write("line", t);
    }
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(folder), fs::perms::owner_all);
    EXPECT_EQ(mode(dir.path / "state"), fs::perms::owner_all);
    EXPECT_EQ(mode(folder / "osvenka-2026-12-16.log"), fs::perms::owner_read | fs::perms::owner_write);

    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder / "osvenka-2026-12-16.log", fs::perms::owner_read | fs::perms::owner_write |
                                                           fs::perms::group_read | fs::perms::others_read);
    logfile::DailyLog again(folder, "osvenka", 3);
    again.write("again", t);
    EXPECT_EQ(mode(folder), fs::perms::owner_all);
    EXPECT_EQ(mode(folder / "osvenka-2026-12-16.log"), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace

namespace {

#ifdef _WIN32
bool wait_for_readable(int, std::chrono::milliseconds) { return false; }
#else
bool wait_for_readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}
#endif

// One copy per user: a second lock on the same folder is refused while the
// first is held (also within one process, as a second open file), and
// taken once it is let go.
TEST(SingleCopy, ASecondLockIsRefusedWhileTheFirstIsHeld) {
    TempDir dir("単一 起動");
    const fs::path folder = dir.path / "osvenka";
    auto first = instance::Lock::take(folder);
    ASSERT_EQ(first.state(), instance::Lock::State::Held);
    auto second = instance::Lock::take(folder);
    EXPECT_EQ(second.state(), instance::Lock::State::Taken);
    auto moved = std::move(first);
    EXPECT_EQ(instance::Lock::take(folder).state(), instance::Lock::State::Taken) << "a moved lock is still held";
    if (moved.requests() >= 0) {
        // Where the first copy is called by a request it watches for, the
        // second reaches it; here both are this process.
        ASSERT_TRUE(second.call_forward());
        ASSERT_TRUE(wait_for_readable(moved.requests(), 5s)) << "the request never arrived";
        moved.take_requests();
        EXPECT_FALSE(wait_for_readable(moved.requests(), 0ms)) << "the request was not read away";
    }
    moved = instance::Lock{};
    second = instance::Lock{};
    EXPECT_EQ(instance::Lock::take(folder).state(), instance::Lock::State::Held);
    EXPECT_EQ(instance::Lock::take(dir.path / "no" / std::string(300, 'x')).state(),
              instance::Lock::State::Unavailable);
}

struct ProxyCase {
    const char* name;
    const char* server;
    const char* bypass;
    const char* url;
    const char* bypass_list;
};
inline void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class WindowsProxyNotation : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(WindowsProxyNotation, BecomesAnAddressAndABypassList) {
    const auto p = sys::proxy_from_windows_settings(GetParam().server, GetParam().bypass);
    EXPECT_EQ(p.url, GetParam().url);
    EXPECT_EQ(p.bypass, GetParam().bypass_list);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsProxyNotation,
    ::testing::Values(
        ProxyCase{"one_for_all", "proxy.example.co.jp:8080", "", "http://proxy.example.co.jp:8080", ""},
        ProxyCase{"per_scheme_https_first", "http=a.example:80;https=b.example:443;ftp=c.example:21", "",
                  "http://b.example:443", ""},
        ProxyCase{"per_scheme_http_only", "ftp=c.example:21; http=a.example:3128", "", "http://a.example:3128", ""},
        ProxyCase{"socks_only", "socks=s.example:1080", "", "", ""},
        ProxyCase{"with_scheme", "http://proxy.example:8080", "", "http://proxy.example:8080", ""},
        ProxyCase{"nothing", "", "*.example", "", ""},
        ProxyCase{"bypass_forms", "proxy.example:8080", " *.intra.example ;<local>;10.*;host.example;;",
                  "http://proxy.example:8080", ".intra.example,host.example"}),
    testenv::case_name);

// The wake timer is set in absolute wall-clock time; a wrong epoch or unit
// would have it fire at once or centuries late. It fires at its moment,
// not before, and not at all once cancelled or set anew.
TEST(Power, WakeTimerFiresAtItsMomentUnlessCancelled) {
    if (!power::WakeTimer::available()) GTEST_SKIP() << "no wake timers for a program on this system";
    using namespace std::chrono_literals;
    power::WakeTimer timer;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(timer.set(std::chrono::system_clock::now() + 600ms));
    EXPECT_FALSE(timer.wait_for(200ms)) << "fired before its time";
    EXPECT_TRUE(timer.wait_for(5s)) << "never fired";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);

    ASSERT_TRUE(timer.set(std::chrono::system_clock::now() + 300ms));
    timer.cancel();
    EXPECT_FALSE(timer.wait_for(900ms)) << "fired after it was cancelled";

    ASSERT_TRUE(timer.set(std::chrono::system_clock::now() + 300ms));
    ASSERT_TRUE(timer.set(std::chrono::system_clock::now() + 1h));
    EXPECT_FALSE(timer.wait_for(900ms)) << "the earlier moment outlived its replacement";

    power::StayAwake awake("osvenka test");
#ifdef _WIN32
    // Wine keeps no power requests; real Windows (7 and later) does.
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_TRUE(awake.held());
    }
#endif
}

}  // namespace
