#include "platform/line_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A console that stalls until released, and remembers what reached it.
struct StalledSink {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> lines;
    std::promise<void> first;
    bool first_told = false;

    lines::Writer::Sink sink() {
        return [this](const std::string& line) {
            {
                std::lock_guard lock(mutex);
                lines.push_back(line);
                if (!first_told) {
                    first_told = true;
                    first.set_value();
                }
            }
            released.wait();
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

std::string note(std::size_t n) { return "dropped " + std::to_string(n); }

// Whoever prints (the GUI thread pressing Stop) never waits for a console
// that stalls; once it moves, every line arrives, in order.
TEST(LineWriter, APrinterNeverWaitsForAStalledConsole) {
    StalledSink console;
    lines::Writer writer(console.sink(), 100, note);
    auto printing = std::async(std::launch::async, [&] {
        for (int i = 1; i <= 5; ++i) writer.push("line " + std::to_string(i));
    });
    ASSERT_EQ(printing.wait_for(10s), std::future_status::ready) << "a push waited for the console";
    EXPECT_FALSE(writer.drain(100ms)) << "the console is still stalled";
    console.release.set_value();
    ASSERT_TRUE(writer.drain(10s));
    EXPECT_EQ(console.seen(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4", "line 5"}));
}

// A console stalled for long keeps only the newest lines waiting, and says
// how many it left out.
TEST(LineWriter, BeyondItsLimitTheOldestWaitingLinesGiveWay) {
    StalledSink console;
    lines::Writer writer(console.sink(), 3, note);
    writer.push("first");
    ASSERT_EQ(console.first.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 2; i <= 7; ++i) writer.push("line " + std::to_string(i));
    console.release.set_value();
    ASSERT_TRUE(writer.drain(10s));
    EXPECT_EQ(console.seen(), (std::vector<std::string>{"first", "dropped 3", "line 5", "line 6", "line 7"}));
}

}  // namespace
