#include "check_now.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/gui_call.h"
#include "site_check.h"
#include "site_check_window.h"
#include "window.h"

#include <thread>

void start_check() {
    // Locked before the worker exists, as a run's start locks them.
    dis_all();
    std::thread worker(thread_check, begin_run());
    worker.detach();
}

void thread_check(RunSignal run) {
    try {
        log_line("サイトの確認ボタン押下");
        run_controls(run, false);
        std::vector<int> accounts;
        for (int a = 0; a < common_data.num_account; ++a)
            if (ticked(a)) accounts.push_back(a);
        if (accounts.empty()) {
            run_message(run, "確認するアカウントにチェックを入れてから、もう一度「サイトの確認」を押してください。");
        } else {
            SiteCheckResult result;
            {
                // The browsers are the check's while it runs.
                auto sessions = use_sessions(run);
                run_status(run, "サイトを確認しています（ログインのほかは何も送信しません）", "red");
                result = check_site(accounts, false, site_check_folder());
            }
            if (closing()) return;
            gui::call_unless_gone(gui_thread(), [&] { show_site_check(result); });
        }
        if (closing()) return;
        run_status(run, "待機中です", "black");
        run_controls(run, true);
    } catch (const gui::GuiGone&) {
        // the window is gone; nothing is left to report to
    } catch (const std::exception& e) {
        report_worker_failure(run, std::string("サイトの確認を中止しました（") + e.what() + "）",
                              "サイトの確認を中止しました。もう一度お試しください。");
    }
}
