// The immediate run: one worker that prepares and relists every ticked
// account in turn, records each pass, and gives the window back.
#include "run_now.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/gui_call.h"
#include "relist.h"
#include "window.h"

#include <algorithm>
#include <thread>

void start_now() {
    // Locked here, before the worker exists, so a second press cannot start
    // a second worker on the same browsers.
    dis_all();
    std::thread worker(thread_now, begin_run());
    common_data.thread1 = worker.get_id();
    worker.detach();
}

void thread_now(RunSignal run) {
    try {
        log_line("今すぐ 処理開始ボタン押下");
        run_controls(run, false);
        {
            auto sessions = use_sessions(run);
            std::vector<int> told = accounts_without_credentials();
            tell_left_out(run, told);
            for (int a = 0; a < common_data.num_account; ++a) {
                if (closing()) return;
                if (!ticked(a)) continue;
                // Ticked since the run began, without its ID or password.
                if (!missing_credentials(a).empty()) {
                    if (std::find(told.begin(), told.end(), a) == told.end()) tell_left_out(run, {a});
                    continue;
                }
                PassRecord record(history::Mode::Now, a);
                std::string why;
                if (!prepare_account(run, a, &why)) {
                    if (!why.empty()) record.failed(why);
                    return;
                }
                run_status(run, "アカウント" + n_of(a) + "の再出品処理中です", "red");
                // One account's trouble must not keep the others from running.
                try {
                    relist_with_recovery(a, record);
                    record.completed();
                } catch (const PassError& e) {
                    if (closing()) return;
                    record.failed(e.problem);
                    print_line(e.what());
                    run_message(run, "アカウント" + n_of(a) + "の再出品処理を途中で中止しました。\n" + e.problem +
                                         "。ブラウザーやサイトの状態を確認してから、もう一度お試しください。");
                } catch (const BrowserStartError& e) {
                    if (closing()) return;
                    print_line("アカウント" + n_of(a) + ": " + (e.site_side ? e.problem : "ブラウザーを開き直せませんでした") +
                               "（" + e.what() + "）");
                    record.failed(e.reason);
                    quit_session(a);
                    run_message(run, "アカウント" + n_of(a) + "の再出品処理を途中で中止しました。\n" + e.reason);
                }
            }
        }
        if (closing()) return;
        // Once the browsers are free: a start pressed the moment the
        // controls come back begins at once.
        run_status(run, "待機中です", "black");
        run_controls(run, true);
    } catch (const gui::GuiGone&) {
        // the window is gone; nothing is left to report to
    } catch (const std::exception& e) {
        report_worker_failure(run, std::string("再出品処理を中止しました（") + e.what() + "）",
                              "再出品処理を中止しました。もう一度お試しください。");
    }
}
