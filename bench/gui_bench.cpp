// Cost of one worker-to-window round trip (a status update from a worker)
// and of locking and unlocking the controls, median over many calls, each
// beside its baseline in the same run: Qt's own blocking queued call that
// sets a label's text and colour, and the same widgets switched directly.
#include "bench_util.h"
#include "main.h"
#include "window.h"
#include "platform/http.h"
#include "test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <thread>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    build_window();
    common_data.frm_main->show();
    const int calls = 5000;
    std::vector<double> from_worker, qt_blocking_call, lock_unlock_gui, lock_unlock_worker, bare_switch;
    QLabel* bare_label = new QLabel(common_data.frm_main);
    // The GUI thread runs the real event loop, as in the tool, so the round
    // trip is the loop's own wake-up, not a polling sleep of ours.
    std::thread worker([&] {
        for (int i = 0; i < calls; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            update_status("アカウント1の再出品処理中です", i % 2 ? "red" : "black");
            from_worker.push_back(bench::seconds_since(t0) * 1e6);
        }
        for (int i = 0; i < calls; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                bare_label,
                [&] {
                    bare_label->setText(QString::fromUtf8("アカウント1の再出品処理中です"));
                    bare_label->setStyleSheet(i % 2 ? "color: red;" : "color: black;");
                },
                Qt::BlockingQueuedConnection);
            qt_blocking_call.push_back(bench::seconds_since(t0) * 1e6);
        }
        for (int i = 0; i < 1000; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            dis_all();
            ena_all();
            lock_unlock_worker.push_back(bench::seconds_since(t0) * 1e6);
        }
        // The same on the GUI thread, inside its loop: once the loop has
        // ended, the window is gone.
        QMetaObject::invokeMethod(
            &app,
            [&] {
                for (int i = 0; i < 1000; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    dis_all();
                    ena_all();
                    lock_unlock_gui.push_back(bench::seconds_since(t0) * 1e6);
                }
                const auto controls = common_data.frm_main->findChildren<QWidget*>();
                for (int i = 0; i < 1000; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    for (bool on : {false, true})
                        for (QWidget* w : controls)
                            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                qobject_cast<QComboBox*>(w))
                                w->setEnabled(on);
                    bare_switch.push_back(bench::seconds_since(t0) * 1e6);
                }
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    std::printf("update_status from a worker (round trip): median %.1f us over %d calls\n", bench::median(from_worker), calls);
    std::printf("  baseline, Qt blocking queued call setting a label: median %.1f us\n", bench::median(qt_blocking_call));
    std::printf("dis_all + ena_all from a worker: median %.1f us\n", bench::median(lock_unlock_worker));
    std::printf("dis_all + ena_all on the GUI thread: median %.1f us\n", bench::median(lock_unlock_gui));
    std::printf("  baseline, every button, field and list of the window switched off and on: median %.1f us\n",
                bench::median(bare_switch));
    std::fflush(stdout);
    std::_Exit(0);
}
