#include "child_env.h"

#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win_text.h"
#include <windows.h>
#include <shellapi.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using childenv::child_path;

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

long read_pid(const std::filesystem::path& file) {
    long pid = -1;
    childenv::wait_for([&] { return std::filesystem::exists(file); }, 20s);
    std::ifstream(file) >> pid;
    return pid;
}

// Every argument reaches the child byte for byte: the command line a child
// on Windows splits by itself must quote exactly, and no shell may read it.
TEST(ChildArguments, ArriveIntact) {
    const std::vector<std::string> sent = {
        "plain",
        "two words",
        "",
        "quote\"inside",
        "\"",
        "trailing backslash\\",
        "C:\\Program Files\\",
        "back\\\\slashes\\\\\"quote",
        "\\\\server\\share",
        " leading and trailing ",
        "tab\there",
        "日本語の 引数",
        "%PATH% $HOME `id`",
        "a&b|c<d>e^f;g",
        "--user-data-dir=C:\\Users\\出品者\\AppData\\Local\\Temp\\x y",
    };
    std::vector<std::string> argv = {child_path(), "args"};
    argv.insert(argv.end(), sent.begin(), sent.end());
    const auto r = proc::run_capture(argv, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto got = lines_of(r.output);
    ASSERT_EQ(got.size(), sent.size()) << r.output;
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(unhex(got[i]), sent[i]) << "argument " << i;
}

// The entry that starts a program when the user logs on, read back the way
// the system reads it (Windows: the Run key's command line, split as the
// program's C runtime splits it; elsewhere: the autostart file, started by
// GLib as a desktop session starts it): the program in a folder with a
// Japanese name and a space, and each argument, arrive as they were given.
// A second entry of the same name replaces the first; removing it leaves
// none, and removing it again is no error.
TEST(Autostart, TheSystemStartsTheProgramWithItsArgumentsAsGiven) {
    childenv::TempDir dir("自動 起動");
    const auto program = dir.path / sys::u8path("出品 者") / sys::u8path(child_path()).filename();
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(sys::u8path(child_path()), program);
#ifndef _WIN32
    childenv::set_env("XDG_CONFIG_HOME", sys::utf8(dir.path / "config"));
#endif
    const std::string name = "osvenka-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::vector<std::string> sent = {"args", "--at-logon", "two words", "quote\"inside", "100%",
                                           "%PATH% $HOME `id`", "trailing backslash\\", "日本語"};
    ASSERT_FALSE(autostart::command(name)) << "no entry before one is written";
    autostart::add(name, program, {"args", "old"});
    autostart::add(name, program, sent);
    const auto line = autostart::command(name);
    ASSERT_TRUE(line);
    std::vector<std::string> got;
#ifdef _WIN32
    // Read as the system reads it, not through the module.
    wchar_t value[4096] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", sys::widen(name).c_str(),
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(sys::narrow(value), *line);
    int n = 0;
    LPWSTR* split = CommandLineToArgvW(value, &n);
    ASSERT_NE(split, nullptr) << *line;
    for (int i = 0; i < n; ++i) got.push_back(sys::narrow(split[i]));
    LocalFree(split);
    ASSERT_FALSE(got.empty()) << *line;
    EXPECT_EQ(sys::u8path(got[0]), program) << *line;
    got.erase(got.begin(), got.begin() + 2);  // the program and "args"
#else
    const auto r = proc::run_capture({"gio", "launch", autostart::place(name)}, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const auto& l : lines_of(r.output)) got.push_back(unhex(l));
#endif
    EXPECT_EQ(got, std::vector<std::string>(sent.begin() + 1, sent.end())) << *line;

    autostart::remove(name);
    EXPECT_FALSE(autostart::command(name));
    EXPECT_NO_THROW(autostart::remove(name));
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(sys::u8path(autostart::place(name))));
#endif
}

// An entry the user switched off in the system's settings (Task Manager's
// Startup apps; a desktop's autostart settings) is told, with how to switch
// it on; one that is on, or none at all, is not.
TEST(Autostart, AnEntrySwitchedOffByTheUserIsTold) {
    childenv::TempDir dir("自動 起動");
#ifndef _WIN32
    childenv::set_env("XDG_CONFIG_HOME", sys::utf8(dir.path / "config"));
#endif
    const std::string name = "osvenka-off-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    EXPECT_FALSE(autostart::switched_off(name));
    autostart::add(name, dir.path / "osvenka", {"--at-logon"});
    EXPECT_FALSE(autostart::switched_off(name));
    const auto switch_to = [&](bool on) {
#ifdef _WIN32
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", 0,
                                  nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const BYTE state[12] = {static_cast<BYTE>(on ? 2 : 3)};
        ASSERT_EQ(RegSetValueExW(key, sys::widen(name).c_str(), 0, REG_BINARY, state, sizeof state), ERROR_SUCCESS);
        RegCloseKey(key);
#else
        const auto file = sys::u8path(autostart::place(name));
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (!on) text += "X-GNOME-Autostart-enabled=false\n";
        else text = text.substr(0, text.find("X-GNOME-Autostart-enabled=false\n"));
        std::ofstream(file, std::ios::trunc) << text;
#endif
    };
    switch_to(false);
    const auto how = autostart::switched_off(name);
    ASSERT_TRUE(how);
    EXPECT_NE(how->find(name), std::string::npos) << *how;
    switch_to(true);
    EXPECT_FALSE(autostart::switched_off(name));
    autostart::remove(name);
}

TEST(ChildRun, ExitStatusAndPathLookup) {
    EXPECT_EQ(proc::run_capture({child_path(), "exit", "7"}, 30s).exit_code, 7);

    // A bare name is looked up in PATH.
    const auto file = sys::u8path(child_path());
    childenv::set_env("PATH", sys::utf8(file.parent_path()) + sys::path_list_separator() + sys::env("PATH"));
    const auto r = proc::run_capture({sys::utf8(file.stem()), "--version"}, 30s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("TestChild 1.2.3.4"), std::string::npos) << r.output;

    EXPECT_THROW(proc::ChildProcess::spawn({sys::utf8(file.parent_path() / "no-such-program")}), proc::SpawnError);
    EXPECT_THROW(proc::run_capture({"osvenka-no-such-program"}, 5s), proc::SpawnError);
}

#ifdef _WIN32
// PATH entries may be quoted; a batch file is never run, neither by path
// nor found in PATH, since cmd.exe would parse its arguments anew.
TEST(ChildRun, QuotedPathEntriesAndNoBatchFiles) {
    childenv::TempDir dir("with space ツール");
    const std::filesystem::path copy = dir.path / "quoted-child.exe";
    std::filesystem::copy_file(sys::u8path(child_path()), copy);
    std::ofstream(dir.path / "helper.bat") << "@echo ran> \"%~dp0ran.txt\"\r\n";
    std::ofstream(dir.path / "helper2.cmd") << "@echo ran> \"%~dp0ran.txt\"\r\n";
    const std::string saved = sys::env("PATH");
    childenv::set_env("PATH", "\"" + sys::utf8(dir.path) + "\"" + sys::path_list_separator() + saved);
    const auto r = proc::run_capture({"quoted-child", "--version"}, 30s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("TestChild 1.2.3.4"), std::string::npos) << r.output;
    EXPECT_THROW(proc::run_capture({"helper.bat"}, 10s), proc::SpawnError);
    EXPECT_THROW(proc::run_capture({"HELPER2.CMD"}, 10s), proc::SpawnError);
    EXPECT_THROW(proc::ChildProcess::spawn({sys::utf8(dir.path / "helper.bat")}), proc::SpawnError);
    childenv::set_env("PATH", saved);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "ran.txt")) << "a batch file ran";
}
#endif

TEST(ChildRun, TimeoutEndsTheChild) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = proc::run_capture({child_path(), "sleep"}, 1500ms);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// The test child in `mode`, started as the program starts its drivers, and
// the pid of the process it started in turn.
class ChildGroup : public ::testing::Test {
protected:
    long start(const char* mode) {
        child = proc::ChildProcess::spawn({child_path(), mode, sys::utf8(dir.path / "pid")});
        return read_pid(dir.path / "pid");
    }
    childenv::TempDir dir{"osvenka-group"};
    proc::ChildProcess child;
};

// Stopping a child stops what it started, even what it started the plain way.
TEST_F(ChildGroup, StopEndsTheGrandchild) {
    const long grandchild = start("grandchild");
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(childenv::alive(grandchild));
    EXPECT_TRUE(child.running());
    child.stop();
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(childenv::wait_for([&] { return !childenv::alive(grandchild); }, 10s));
}

// A program killed outright cannot stop its children: the system (a job on
// Windows) or the watchdog (elsewhere) must.
TEST_F(ChildGroup, ChildrenOfAKilledProgramEnd) {
    const long grandchild = start("parent");
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(childenv::alive(grandchild));
    childenv::kill_hard(child.pid());
    EXPECT_TRUE(childenv::wait_for([&] { return !childenv::alive(grandchild); }, 10s));
}

}  // namespace
