#include "child_env.h"

#include "platform/process.h"
#include "platform/system.h"

#include <gtest/gtest.h>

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
