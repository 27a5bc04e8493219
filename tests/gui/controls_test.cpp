/*
 * Drives the window's free functions and gui::call from the GUI thread and from worker threads,
 * and reads the outcome back from the widgets held in common_data. The worker tests share one
 * shape: a std::thread makes the call and sets an atomic, the test's own thread stays in
 * wait_until until it sees the change, then joins. That order matters, because the work lands on
 * the GUI thread, which is the test's own; joining first would block the thread the worker is
 * waiting for.
 */
#include "common_data.h"
#include "main.h"
#include "window.h"
#include "platform/gui_call.h"
#include "test_env.h"
#include "case_name.h"

#include <ostream>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <future>
#include <future>
#include <thread>

namespace {

using testenv::ToolTest;
using testenv::wait_until;
using namespace std::chrono_literals;

class ControlsTest : public ToolTest {};

struct SwitchCase {
    const char* name;
    bool from_worker;
};
// Names the case in test listings.
inline void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class LockUnlock : public ControlsTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LockUnlock, SwitchesExactlyTheSet) {
    // Runs f on the thread the case names. The worker branch waits before it joins, since f
    // changes widgets and needs the GUI thread free. The lambda returns void in both branches, as
    // ASSERT_TRUE demands.
    auto in_context = [&](auto f) {
        if (!GetParam().from_worker) return f();
        std::atomic<bool> done{false};
        std::thread t([&] {
            f();
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done.load(); }, 5s));
        t.join();
    };
    in_context([] { dis_all(); });
    for (QWidget* w : testenv::switched_controls()) EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // The price field is disabled after dis_all and stays so after ena_all, unlike the controls in
    // the loops.
    EXPECT_FALSE(common_data.Ent_price_sokketsu->isEnabled());
    in_context([] { ena_all(); });
    for (QWidget* w : testenv::switched_controls()) EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    EXPECT_FALSE(common_data.Ent_price_sokketsu->isEnabled()) << "the price stays locked";
    EXPECT_EQ(common_data.Ent_price_sokketsu->text().toStdString(), "800");
}

INSTANTIATE_TEST_SUITE_P(Table, LockUnlock,
                         ::testing::Values(SwitchCase{"gui_thread", false}, SwitchCase{"worker_thread", true}),
                         testenv::case_name);

TEST_F(ControlsTest, StatusShowsOnlyTheNewestTextInItsColour) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"ログイン状態をチェック中です", "red"},     {"アカウント2のログイン処理中です", "red"},
        {"アカウント2の再出品処理中です", "red"},    {"待機中です", "black"},
        {"毎日22:00に再出品処理をします", "red"},  {"待機中", "black"}};
    for (const auto& [text, color] : table) {
        update_status(text, color);
        EXPECT_EQ(status_text(), text);
        EXPECT_EQ(status_color(), "color: " + color + ";");
        // Counts the labels left under the frame after each update. A status added without
        // removing the one before would give 2 on the table's second row.
        auto labels = common_data.frm_status->findChildren<QLabel*>();
        // The failure line, the resumed schedule's line and the unfinished
        // passes' line are no status.
        labels.removeAll(common_data.Lbl_last_failure.data());
        labels.removeAll(common_data.Lbl_resumed.data());
        labels.removeAll(common_data.Lbl_stopped.data());
        EXPECT_EQ(labels.size(), 1);
    }
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // A line such as "VmRSS:   51234 kB" gives 51234: substr(6) drops the key, and stol skips the
    // blanks and stops at the unit. Without such a line the result is 0.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

TEST_F(ControlsTest, TenThousandStatusUpdatesStayFlat) {
    // Warm-up: memory that the first updates take once and keep is already in the baseline, so
    // only steady growth counts. The limit of 4096 KiB over 10000 updates leaves about 0.4 KiB for
    // each.
    for (int i = 0; i < 500; ++i) update_status("warm " + std::to_string(i), i % 2 ? "red" : "black");
    QCoreApplication::processEvents();
    const auto widgets = common_data.frm_main->findChildren<QWidget*>().size();
    [[maybe_unused]] const long before = resident_kib();
    for (int i = 0; i < 10000; ++i) update_status("アカウント" + std::to_string(i % 4 + 1) + "の再出品処理中です", "red");
    QCoreApplication::processEvents();
    EXPECT_EQ(common_data.frm_main->findChildren<QWidget*>().size(), widgets);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory back (quarantine, shadow): resident
    // memory tells nothing under them.
    EXPECT_LT(resident_kib() - before, 4 * 1024) << "memory grew by more than 4 MiB";
#endif
}

TEST_F(ControlsTest, WorkerCallReturnsTheGuiSideValue) {
    common_data.Ent_login_id[1]->setText("from the window");
    std::string got;
    std::atomic<bool> done{false};
    std::thread t([&] {
        got = gui::call(common_data.gui_context.data(), [] {
            EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
            return common_data.Ent_login_id[1]->text().toStdString();
        });
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done.load(); }, 5s));
    t.join();
    // got is a plain string: the worker writes it before it ends, and the join makes that write
    // visible here.
    EXPECT_EQ(got, "from the window");
}

TEST_F(ControlsTest, GuiThreadCallRunsDirectlyWithoutDeadlock) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        // Looks every 10 ms for up to 500 rounds, about 5 s. A deadlocked GUI thread would never
        // reach the join below, so the watchdog ends the whole process instead of only failing the
        // test.
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
        if (!done) {
            ADD_FAILURE() << "deadlock";
            std::_Exit(1);
        }
    });
    const int v = gui::call(common_data.gui_context.data(), [] { return 42; });
    done = true;
    watchdog.join();
    EXPECT_EQ(v, 42);
}

TEST_F(ControlsTest, ExceptionsReachTheWorkerNotTheEventLoop) {
    std::atomic<bool> caught{false};
    std::thread t([&] {
        try {
            gui::call(common_data.gui_context.data(), []() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    ASSERT_TRUE(wait_until([&] { return caught.load(); }, 5s));
    t.join();
}

TEST_F(ControlsTest, WorkerWaitingOnAClosedWindowIsReleased) {
    std::atomic<int> outcome{0};
    std::promise<void> closed;
    // The promise holds the worker between its two updates until quit_all has run, so "x" meets a
    // living window and "y" a closed one. Outcome 1 means the second call returned normally, 2
    // that it threw GuiGone, 0 that neither has happened yet.
    std::thread t([&, window_gone = closed.get_future()] {
        try {
            update_status("x", "red");
            window_gone.wait();
            update_status("y", "red");
            outcome = 1;
        } catch (const gui::GuiGone&) {
            outcome = 2;
        }
    });
    ASSERT_TRUE(wait_until([this] { return status_text() == "x"; }, 5s));
    quit_all();
    closed.set_value();
    ASSERT_TRUE(wait_until([&] { return outcome.load() != 0; }, 5s)) << "the worker hangs after the window closed";
    t.join();
    EXPECT_EQ(outcome, 2);
}

TEST_F(ControlsTest, MessageBoxWaitsForTheUser) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        show_message("定期実行時刻は現在時刻より10分以上先を指定してください。");
        done = true;
    });
    // The box stays up for ten looks, a third of a second; the worker must
    // be waiting at every one of them, and go on only once OK is pressed.
    int looks = 0;
    bool waited = true;
    std::string seen;
    testenv::MessageBoxWatcher user([&](QMessageBox* box) {
        if (looks == 10) return;
        seen = box->windowTitle().toStdString() + "|" + box->text().toStdString();
        // One look that finds done already set leaves waited false for good.
        waited = waited && !done;
        if (++looks == 10) box->button(QMessageBox::Ok)->click();
    });
    ASSERT_TRUE(wait_until([&] { return done.load(); }, 10s));
    t.join();
    EXPECT_EQ(looks, 10);
    EXPECT_TRUE(waited) << "the worker went on while the box was still open";
    EXPECT_EQ(seen, "確認|定期実行時刻は現在時刻より10分以上先を指定してください。");
}

TEST_F(ControlsTest, ClosingWithNoBrowserEndsQuietly) {
    testenv::ConsoleCapture console;
    common_data.frm_main->close();
    // frm_main reads null once the window object is destroyed, which may come after close()
    // returns, so the test waits for it.
    EXPECT_TRUE(wait_until([] { return common_data.frm_main.isNull(); }, 2s));
    EXPECT_TRUE(console.lines().empty());
}

}  // namespace
