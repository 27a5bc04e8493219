// A pass's record: the history row from the account's turn to its end,
// the progress bar, the line of the last failed daily job, and the notice
// that tells the desktop how a daily job ended.
#include "pass_record.h"

#include "account_browser.h"
#include "common_data.h"
#include "common_func.h"
#include "mail_notice.h"
#include "pass_pictures.h"
#include "page_scripts.h"
#include "platform/gui_call.h"
#include "platform/system.h"
#include "window.h"

namespace {

std::string failure_line(int account, history::Seconds when, const std::string& why) {
    return "前回失敗した定期実行: アカウント" + std::to_string(account) + "（" + history::local_minute(when) + "）" + why;
}

}  // namespace

PassRecord::PassRecord(history::Mode mode, int account) : account_(account) {
    const std::string login_id = field_text(common_data.Ent_login_id[account]);
    const auto now = common_data.clock();
    started_ = std::chrono::floor<std::chrono::seconds>(now);
    id_ = common_data.history->begin(mode, account + 1, login_id, now);
}

PassRecord::~PassRecord() {
    if (id_ && !ended_)
        common_data.history->end(id_, history::Result::CutShort,
                                closing() ? closed_pass_reason : "予期しないエラーのため、処理の途中で終わりました", tally,
                                common_data.clock());
    if (shown_) gui::call_unless_gone(gui_thread(), [] { hide_progress(); });
}

PassEvents PassRecord::events() {
    PassEvents e;
    e.looked = [this](const PassTally& now, int round, const std::vector<history::Auction>& stayed) {
        tally = now;
        if (round) common_data.history->settled(id_, round, stayed, tally);
        else common_data.history->update(id_, tally);
        shown_ = true;
        gui::call_unless_gone(gui_thread(), [&] { set_progress(account_, tally.first, tally.remaining); });
    };
    e.sending = [this](history::Action action, long long rows) { common_data.history->sending(id_, action, rows); };
    e.taken = [this](const PassTally& now, int round, history::Action action,
                     const std::vector<history::Auction>& auctions) {
        tally = now;
        common_data.history->taken(id_, round, action, auctions, tally, common_data.clock());
    };
    e.not_taken = [this] { common_data.history->not_taken(id_); };
    e.failing = [this](const std::string& step, const std::string& problem, const std::string& looked_for) {
        keep_page(step, problem, looked_for);
    };
    return e;
}

// The page goes beside the history, tied to this pass; without a history
// there is no pass to tie it to. The browser's own picture shows a password
// as dots; the HTML drops what password fields hold, and the seller's
// password is taken out wherever else the page may have put it.
void PassRecord::keep_page(const std::string& step, const std::string& problem, const std::string& looked_for) {
    const auto root = pictures::root_beside(common_data.history->file());
    if (!id_ || root.empty()) return;
    const auto now = common_data.clock();
    pictures::Words words{std::chrono::floor<std::chrono::seconds>(now), account_ + 1, step, problem, looked_for, {}, {}};
    std::string png, html;
    std::string password = field_text(common_data.Ent_login_pass[account_]);
    try {
        auto holder = live_session(account_);
        wd::Session& s = holder->session();
        png = wd::screenshot_png(s);
        const auto page = wd::execute_script(s, page::page_as_seen);
        if (page.is_object() && page.value("html", wd::json()).is_string()) {
            html = pictures::without_secret(page["html"].get<std::string>(), password);
            words.address = pictures::without_secret(page.value("address", std::string()), password);
        }
    } catch (const std::exception& e) {
        words.no_picture = std::string("ブラウザーから画面を受け取れませんでした（") + e.what() + "）";
    }
    std::fill(password.begin(), password.end(), '\0');
    std::string unsaved;
    try {
        const auto kept = pictures::keep(root, {id_, started_}, words, png, html);
        if (!kept.empty()) {
            last_page_ = kept;
            ++pages_;
        } else {
            unsaved = "書き込めません";
        }
        pictures::prune(root, now);
    } catch (const std::exception& e) {
        unsaved = e.what();
    }
    // Said once a pass: the seller learns why the history shows no page.
    if (!unsaved.empty() && !told_unsaved_) {
        told_unsaved_ = true;
        print_line("アカウント" + n_of(account_) + ": 失敗したときの画面を " + sys::utf8(root.lexically_normal()) +
                   " に保存できませんでした（" + unsaved + "）。フォルダーに書き込めるか、ディスクの空きを確かめてください。");
    }
}

std::string PassRecord::pages_text() const {
    if (last_page_.empty()) return {};
    std::string text = "失敗したときの画面: " + sys::utf8(last_page_.lexically_normal());
    if (pages_ > 1)
        text += "\n（この処理で残した画面は " + std::to_string(pages_) + " 枚で、同じフォルダーにあります。履歴の「処理ごと」で"
                "この処理を選び、「画面を見る」を押しても見られます。）";
    else
        text += "\n（履歴の「処理ごと」でこの処理を選び、「画面を見る」を押しても見られます。）";
    return text;
}

void PassRecord::end(history::Result result, const std::string& reason) {
    ended_ = true;
    common_data.history->end(id_, result, reason, tally, common_data.clock());
}

// Shows the last daily job that failed in the window: a seller who comes
// back the next morning, or has no console to read, sees which account
// failed, when, and why. Read back from the history, which a seller can
// open for the whole story; the job's own words where no history is kept.
// Shown whichever run the window shows now.
void show_failed_job(int account, std::chrono::system_clock::time_point when, const std::string& why) {
    const std::string fallback = failure_line(account + 1, std::chrono::floor<std::chrono::seconds>(when), why);
    gui::call_unless_gone(gui_thread(), [&] {
        if (!show_last_failed_job()) set_failure_label(fallback);
    });
}

// What a daily job's notice says of a pass that went through.
std::string job_done_text(int account, const history::Counts& counts) {
    const std::string who = "アカウント" + n_of(account) + ": ";
    if (counts.relisted == 0 && counts.deleted == 0) return who + "終了（未落札）の品はありませんでした";
    if (counts.deleted == 0) return who + std::to_string(counts.relisted) + "件を再出品しました";
    if (counts.relisted == 0) return who + std::to_string(counts.deleted) + "件を削除しました";
    return who + std::to_string(counts.relisted) + "件を再出品、" + std::to_string(counts.deleted) + "件を削除しました";
}

// What happened, on the desktop: nobody may have watched the window.
void tell_job_end(const std::string& text, bool failure, const std::string& more) {
    if (!gui::call_unless_gone(gui_thread(), [&] { show_notice(text, failure); })) return;
    mail_job_end(more.empty() ? text : text + "\n\n" + more, failure);
}

bool show_last_failed_job() {
    const auto e = common_data.history->last_failed_daily();
    if (e) set_failure_label(failure_line(e->account, e->started, e->reason));
    return e.has_value();
}

void show_stopped_passes() {
    std::string lines;
    for (const auto& pass : common_data.history->take_stopped()) {
        const std::string text = history::stopped_text(pass);
        print_line(text);
        lines += (lines.empty() ? "" : "\n") + text;
    }
    if (!lines.empty()) set_stopped_label(lines);
}
