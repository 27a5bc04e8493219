// One daily job of the schedule: late starts said, failures kept for a
// fresh login next time, and its end told.
#include "daily_job.h"

#include "common_data.h"
#include "common_func.h"
#include "pass_record.h"
#include "platform/gui_call.h"
#include "relist.h"
#include "run_shared.h"
#include "window.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// A job that starts later than this after its time says so.
constexpr auto late_margin = std::chrono::minutes(5);
// A job found due long after its time (the computer was off or asleep)
// still runs, once: listings left unlisted until the next night sell
// nothing, and the seller learns from the line and the window that it ran
// late, and by how much. Counted from when the scheduler found it due, not
// from when it started: jobs of the same time run one after another.
void tell_if_late(int account, int hour, int minute, sched::TimePoint started) {
    const auto late = std::chrono::duration_cast<std::chrono::minutes>(common_data.schedule.lateness());
    if (late <= late_margin) return;
    const auto h = late.count() / 60, m = late.count() % 60;
    const std::string by = (h > 0 ? std::to_string(h) + "時間" : "") + std::to_string(m) + "分";
    char planned[8];
    std::snprintf(planned, sizeof planned, "%02d:%02d", hour, minute);
    print_line("アカウント" + n_of(account) + ": " + planned + " の定期実行は、パソコンが停止またはスリープしていたため、" +
               by + "遅れて始まりました。");
    std::string at = format_timestamp(std::chrono::floor<std::chrono::seconds>(started));
    at = at.substr(0, at.size() - 3);  // to the minute
    gui::call_unless_gone(gui_thread(), [&] {
        set_failure_label("遅れて始まった定期実行: アカウント" + n_of(account) + "（予定 " + planned + "、開始 " + at +
                          "、" + by + "遅れ）");
    });
}

}  // namespace

// A daily job relists straight away, as long as the account's last job
// went well; after a failed one it starts from a fresh browser and login.
// It never shows a message box and never lets anything escape: nobody may
// be at the computer, and the schedule must go on for every account and day.
void run_daily_job(int account, int hour, int minute) {
    if (closing()) return;
    auto sessions = use_sessions(nullptr);
    // Stop while this job waited for the browsers: it does not run.
    if (common_data.flag_end || closing()) return;
    const auto started = common_data.clock();
    const std::string prefix = "アカウント" + n_of(account) + ": ";
    tell_if_late(account, hour, minute, started);
    const std::string next_time = "次回の実行では、ブラウザーを開き直してログインからやり直します。";
    std::string why;
    PassRecord record(history::Mode::Daily, account);
    try {
        if (common_data.needs_prepare[account]) fresh_login(account);
        relist_with_recovery(account, record);
        record.completed();
        common_data.needs_prepare[account] = false;
        tell_job_end(job_done_text(account, record.tally), false);
        return;
    } catch (const gui::GuiGone&) {
        return;
    } catch (const BrowserStartError& e) {
        if (closing()) return;
        if (e.site_side)
            print_line(prefix + e.reason + "今回の再出品処理は行いませんでした（" + e.what() + "）。" + next_time);
        else
            print_line(prefix + "ブラウザーの準備に失敗したため、今回の再出品処理を行いませんでした（" + e.what() + "）。" +
                       next_time);
        why = e.problem;
    } catch (const PassError& e) {
        if (closing()) return;
        print_line(std::string(e.what()) + "。" + next_time);
        why = e.problem;
    } catch (const std::exception& e) {
        if (closing()) return;
        print_line(prefix + "予期しないエラーのため、今回の再出品処理を中止しました（" + e.what() + "）。" + next_time);
        why = "予期しないエラーが起きました";
    } catch (...) {
        if (closing()) return;
        print_line(prefix + "予期しないエラーのため、今回の再出品処理を中止しました。" + next_time);
        why = "予期しないエラーが起きました";
    }
    common_data.needs_prepare[account] = true;
    record.failed(why);
    show_failed_job(account, started, why);
    tell_job_end(prefix + "定期実行の再出品処理に失敗しました。" + why, true, record.pages_text());
}
