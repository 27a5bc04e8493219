// The schedule kept across a restart: its own small file and the log-on
// entry, made and removed together; the checks and lines of the next start.
#include "kept_schedule.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/system.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace {

// Keeps a daily schedule on disk together with a log-on entry, so that the next start can arm it
// again. Keeping writes the file first and the entry second, and takes the file back when the
// entry fails; forgetting removes both. The functions that change the pair hold
// common_data.kept_mutex while they do it. For the next start, kept_schedule reads the schedule
// back, why_not_resumable checks it against the current logins, and missed_moment finds a job
// whose time passed meanwhile.
const std::string no_resume = "パソコンを再起動したときは、定期実行を再開しません。";

// The keys here are the ones from_text requires, and armed goes out as a bare tick count that
// from_text takes as seconds since the epoch, so the two functions must change together.
std::string to_text(const history::KeptSchedule& k) {
    auto accounts = nlohmann::json::array();
    for (const auto& [account, id] : k.accounts) accounts.push_back({{"account", account}, {"login_id", id}});
    return nlohmann::json{{"hour", k.hour},   {"minute", k.minute},  {"price", k.price},
                          {"armed", static_cast<long long>(k.armed.time_since_epoch().count())},
                          {"accounts", accounts}}
               .dump(2) +
           "\n";
}

std::optional<history::KeptSchedule> from_text(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value instead of a throw; the first
    // at() on it then throws a json exception, so bad syntax, a missing key and a wrong type all
    // end in the catch below.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    try {
        history::KeptSchedule k;
        k.hour = j.at("hour").get<int>();
        k.minute = j.at("minute").get<int>();
        k.price = j.at("price").get<std::string>();
        k.armed = history::Seconds(std::chrono::seconds(j.at("armed").get<long long>()));
        for (const auto& a : j.at("accounts")) k.accounts.emplace_back(a.at("account").get<int>(), a.at("login_id").get<std::string>());
        // 23:59 is the latest time accepted. Account numbers and an empty account list pass
        // through here; why_not_resumable refuses those.
        if (k.hour < 0 || k.hour > 23 || k.minute < 0 || k.minute > 59) return std::nullopt;
        return k;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool write_kept(const history::KeptSchedule& schedule) {
    const auto& file = common_data.kept_schedule_file;
    std::string error;
    // The folder has to exist before the file is written. An empty path or a folder that cannot be
    // made leaves error empty, and the line below then goes without its bracketed reason.
    if (!file.empty() && files::create_private_folders(file.parent_path()) &&
        files::write_private_atomic(file, to_text(schedule), error))
        return true;
    print_line("定期実行の設定を保存できなかったため、" + no_resume + (error.empty() ? "" : "（" + error + "）"));
    return false;
}

void erase_kept() {
    std::error_code failed;
    // The error_code overload does not throw, and a file that is already absent is no error, so
    // forgetting twice prints nothing here.
    if (!common_data.kept_schedule_file.empty()) std::filesystem::remove(common_data.kept_schedule_file, failed);
    if (failed)
        print_line("保存した定期実行の設定（" + sys::utf8(common_data.kept_schedule_file) + "）を消せませんでした（" +
                   failed.message() + "）。");
}

// The entry names the program that runs now, by its full path: a desktop
// starts it from its own folder, not from where the seller's shell stood.
void write_entry() {
    // An autostart::Error passes through to the caller: keep_for_restart then erases the file,
    // while renew_logon_entry only reports it.
    autostart::add(common_data.autostart_name, sys::u8path(sys::absolute_program_path(common_data.argv0)),
                   {logon_argument});
}

}  // namespace

bool keep_for_restart(const history::KeptSchedule& schedule, const std::atomic<bool>& stopped, std::string* warning) {
    // Stop forgets under the same lock after it has signalled: a schedule
    // is either kept before Stop forgets it, or never.
    std::lock_guard keeping(common_data.kept_mutex);
    if (stopped) return false;
    if (!write_kept(schedule)) return false;
    try {
        write_entry();
        // Switched off by the seller in the system's settings: kept, but
        // the system will not start the tool; the seller learns it now.
        if (const auto how = autostart::switched_off(common_data.autostart_name)) {
            const std::string text = "ログオンしたときに Osvenka を起動する設定が、パソコンの設定で無効になっています。"
                                     "このままでは、パソコンを起動しても定期実行は再開しません。" + *how;
            print_line(text);
            if (warning) *warning = text;
        }
        return true;
    } catch (const autostart::Error& e) {
        print_line("ログオンしたときに Osvenka を起動する設定（" + autostart::place(common_data.autostart_name) +
                   "）を書き込めなかったため、" + no_resume + "（" + e.what() + "）");
    }
    // Reached only from the catch. The file is already written by then, and left in place it would
    // be found by the next start although the caller is told false.
    erase_kept();
    return false;
}

void forget_for_restart() {
    std::lock_guard keeping(common_data.kept_mutex);
    erase_kept();
    // The entry is removed even when the file could not be erased; each failure prints its own
    // line.
    try {
        autostart::remove(common_data.autostart_name);
    } catch (const autostart::Error& e) {
        print_line("ログオンしたときに Osvenka を起動する設定（" + autostart::place(common_data.autostart_name) +
                   "）を消せませんでした（" + e.what() + "）。ログオンのたびに Osvenka が起動する場合は、"
                   "この設定を手で削除してください。");
    }
}

std::optional<history::KeptSchedule> kept_schedule() {
    std::lock_guard keeping(common_data.kept_mutex);
    const auto& file = common_data.kept_schedule_file;
    if (file.empty()) return std::nullopt;
    try {
        if (auto kept = from_text(files::read_regular(sys::utf8(file), 64 * 1024))) return kept;
        print_line("保存した定期実行の設定（" + sys::utf8(file) + "）が読めない形になっているため、定期実行を再開しません。"
                   "もう一度「処理開始」を押してください。");
        return std::nullopt;
    } catch (const files::ReadError& e) {
        if (e.kind != files::ReadError::Kind::Missing) {
            print_line("保存した定期実行の設定（" + sys::utf8(file) + "）を読めないため、定期実行を再開しません（" +
                       e.what() + "）。");
            return std::nullopt;
        }
    }
    // Kept by an earlier version in the history's file: moved here once.
    auto legacy = common_data.history->take_kept_schedule(common_data.clock());
    if (legacy) write_kept(*legacy);
    return legacy;
}

std::optional<std::string> logon_entry() { return autostart::command(common_data.autostart_name); }

void renew_logon_entry() {
    std::lock_guard keeping(common_data.kept_mutex);
    // Read before the entry is rewritten, for the comparison at the end.
    const auto before = autostart::command(common_data.autostart_name);
    if (!before) return;  // taken away by hand: not put back behind the seller's back
    try {
        write_entry();
    } catch (const autostart::Error& e) {
        print_line("ログオンしたときに Osvenka を起動する設定（" + autostart::place(common_data.autostart_name) +
                   "）を書き直せませんでした（" + e.what() + "）。");
        return;
    }
    // Read back rather than built here, so both sides of the comparison come from
    // autostart::command. An entry that already named this program is rewritten without a line.
    const auto now = autostart::command(common_data.autostart_name);
    if (now && *before != *now)
        print_line("ログオンしたときに起動するプログラムを、いま動いているプログラム（" +
                   sys::absolute_program_path(common_data.argv0) + "）に書き直しました。");
}

std::optional<std::string> why_not_resumable(const history::KeptSchedule& kept, const std::array<Login, 4>& logins) {
    for (const auto& [account, id] : kept.accounts) {
        // Must come before the lookup: accounts 1 to 4 use logins 0 to 3, and a kept 0 or 5 would
        // index outside the array.
        if (account < 1 || account > 4) return "アカウント" + std::to_string(account) + "という設定は使えません";
        const Login& now = logins[static_cast<std::size_t>(account - 1)];
        const std::string who = "アカウント" + std::to_string(account);
        if (now.id.empty()) return "default.ini に" + who + "のログインID（" + id + "）がありません";
        if (now.id != id)
            return "default.ini の" + who + "のログインIDが、前回の定期実行のとき（" + id + "）と違います（" + now.id +
                   "）";
        if (now.password.empty()) return "default.ini に" + who + "（" + id + "）のパスワードがありません";
    }
    // With no accounts the loop finds nothing to object to, so without this check an empty list
    // would count as resumable.
    if (kept.accounts.empty()) return "定期実行するアカウントが保存されていません";
    return std::nullopt;
}

std::string resumed_line(const history::KeptSchedule& kept) {
    char at[8];
    std::snprintf(at, sizeof at, "%02d:%02d", kept.hour, kept.minute);
    std::string accounts;
    // Accounts 1 and 2 build "アカウント1" and then "アカウント1・2": the word goes before the first number
    // only.
    for (const auto& [account, id] : kept.accounts)
        accounts += (accounts.empty() ? "アカウント" : "・") + std::to_string(account);
    return std::string("前回の定期実行を再開しました（毎日 ") + at + "、" + accounts + "）";
}

std::optional<sched::TimePoint> missed_moment(const history::KeptSchedule& kept, int account, sched::TimePoint now,
                                              history::Store& passes) {
    const auto last = sched::last_daily(now, kept.hour, kept.minute);
    // With a 22:00 schedule and a start on Tuesday at 08:00, last is Monday 22:00. Armed on Monday
    // at 21:00, that job was missed; armed at 23:00, it was never due. Only the latest moment is
    // looked at, so several days off give one job, not one for each day.
    if (last <= kept.armed) return std::nullopt;
    if (passes.completed_daily_since(account, std::chrono::floor<std::chrono::seconds>(last))) return std::nullopt;
    return last;
}
