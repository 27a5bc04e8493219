// The schedule kept across a restart: the history's copy and the log-on
// entry, made and removed together; the checks and lines of the next start.
#include "kept_schedule.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/autostart.h"
#include "platform/system.h"

#include <cstdio>

bool keep_for_restart(const history::KeptSchedule& schedule) {
    const std::string no_resume = "パソコンを再起動したときは、定期実行を再開しません。";
    if (!common_data.history.keep_schedule(schedule, common_data.clock())) {
        print_line("定期実行の設定を保存できなかったため、" + no_resume);
        return false;
    }
    try {
        autostart::add(autostart_name, sys::u8path(common_data.argv0), {logon_argument});
        return true;
    } catch (const autostart::Error& e) {
        print_line("ログオンしたときに Osvenka を起動する設定（" + autostart::place(autostart_name) +
                   "）を書き込めなかったため、" + no_resume + "（" + e.what() + "）");
    }
    common_data.history.forget_schedule(common_data.clock());
    return false;
}

void forget_for_restart() {
    common_data.history.forget_schedule(common_data.clock());
    try {
        autostart::remove(autostart_name);
    } catch (const autostart::Error& e) {
        print_line("ログオンしたときに Osvenka を起動する設定（" + autostart::place(autostart_name) +
                   "）を消せませんでした（" + e.what() + "）。ログオンのたびに Osvenka が起動する場合は、"
                   "この設定を手で削除してください。");
    }
}

std::optional<std::string> logon_entry() { return autostart::command(autostart_name); }

std::optional<std::string> why_not_resumable(const history::KeptSchedule& kept, const std::array<Login, 4>& logins) {
    for (const auto& [account, id] : kept.accounts) {
        if (account < 1 || account > 4) return "アカウント" + std::to_string(account) + "という設定は使えません";
        const Login& now = logins[static_cast<std::size_t>(account - 1)];
        const std::string who = "アカウント" + std::to_string(account);
        if (now.id.empty()) return "default.ini に" + who + "のログインID（" + id + "）がありません";
        if (now.id != id)
            return "default.ini の" + who + "のログインIDが、前回の定期実行のとき（" + id + "）と違います（" + now.id +
                   "）";
        if (now.password.empty()) return "default.ini に" + who + "（" + id + "）のパスワードがありません";
    }
    if (kept.accounts.empty()) return "定期実行するアカウントが保存されていません";
    return std::nullopt;
}

std::string resumed_line(const history::KeptSchedule& kept) {
    char at[8];
    std::snprintf(at, sizeof at, "%02d:%02d", kept.hour, kept.minute);
    std::string accounts;
    for (const auto& [account, id] : kept.accounts)
        accounts += (accounts.empty() ? "アカウント" : "・") + std::to_string(account);
    return std::string("前回の定期実行を再開しました（毎日 ") + at + "、" + accounts + "）";
}

std::optional<sched::TimePoint> missed_moment(const history::KeptSchedule& kept, int account, sched::TimePoint now,
                                              history::Store& passes) {
    const auto last = sched::last_daily(now, kept.hour, kept.minute);
    if (last <= kept.armed) return std::nullopt;
    if (passes.completed_daily_since(account, std::chrono::floor<std::chrono::seconds>(last))) return std::nullopt;
    return last;
}
