// The desktop notice of a daily job through a real system tray: an X
// display of its own with a tray, and the window's code on Qt's X11 path.
#include "common_data.h"
#include "window.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

// Xlib's macros after Qt's headers, which they would break.
#include "program_env.h"

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using testenv::wait_until;

const char* const done_text = "アカウント2: 120件を再出品、3件を削除しました";
const char* const failed_text = "アカウント2: 定期実行の再出品処理に失敗しました。削除しても件数が減りません";

// The visible notice balloon that says `text`, if one does.
QWidget* balloon_saying(const char* text) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w == common_data.frm_main.data()) continue;
        for (auto* label : w->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(text)) return w;
    }
    return nullptr;
}

class TrayChild : public testenv::ToolTest {};

// Run as a child by the test below, never by CTest: Qt on the X display
// that has a tray.
TEST_F(TrayChild, DISABLED_Notices) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    show_notice(done_text, false);
    ASSERT_TRUE(common_data.tray);
    EXPECT_TRUE(common_data.tray->isVisible());
    EXPECT_TRUE(wait_until([] { return balloon_saying(done_text) != nullptr; }, 5s)) << "the notice shows";
    EXPECT_EQ(common_data.frm_main->windowTitle().toStdString(), std::string("Osvenka - ") + done_text);
    EXPECT_EQ(common_data.tray->toolTip().toStdString(), "Osvenka");

    // A plain notice goes by itself; a failure outlasts it, and stays on
    // the icon until clicked.
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([] { return balloon_saying(done_text) == nullptr; }, 30s)) << "a plain notice stayed";
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown);
    show_notice(failed_text, true);
    EXPECT_TRUE(wait_until([] { return balloon_saying(failed_text) != nullptr; }, 5s));
    wait_until([] { return false; }, lasted + 2s);
    QWidget* balloon = balloon_saying(failed_text);
    ASSERT_TRUE(balloon) << "a failure notice went as a plain one goes";
    EXPECT_EQ(common_data.tray->toolTip().toStdString(), std::string("Osvenka\n") + failed_text);
    QTest::mouseClick(balloon, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(wait_until([] { return balloon_saying(failed_text) == nullptr; }, 5s));
    EXPECT_TRUE(wait_until([] { return common_data.tray->toolTip() == "Osvenka"; }, 5s))
        << "clicked: the icon is plain again";
}

class TrayNotice : public testenv::ProgramTest {
protected:
    TrayNotice() : ProgramTest({.source = OSVENKA_BINARY, .file_name = "osvenka", .launcher = {}}) {}
};

TEST_F(TrayNotice, FailureStaysUntilClicked) {
    // A tray, as far as a program can tell: the owner of the display's
    // system tray selection.
    testenv::Display x(display);
    ASSERT_TRUE(x.dpy);
    const Window tray = XCreateSimpleWindow(x.dpy, DefaultRootWindow(x.dpy), 0, 0, 200, 30, 0, 0, 0);
    const Atom selection = XInternAtom(x.dpy, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(x.dpy, selection, tray, CurrentTime);
    ASSERT_EQ(XGetSelectionOwner(x.dpy, selection), tray);
    XFlush(x.dpy);

    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", display.c_str(), 1);
    const auto result = proc::run_capture({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=TrayChild.DISABLED_Notices"},
                                          60s);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DISPLAY", previous.c_str(), 1);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    XDestroyWindow(x.dpy, tray);
}

}  // namespace
