// What the window and the console say of the history, and the CSV a
// spreadsheet reads: words for modes, results and actions, local times,
// the totals of each day.
#include "history.h"

#include "platform/system.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace history {

std::string mode_text(Mode mode) { return mode == Mode::Daily ? "定期実行" : "今すぐ"; }

// Running leaves the switch and shares the last return with a value outside the enum.
std::string result_text(Result result) {
    switch (result) {
    case Result::Completed: return "完了";
    case Result::Failed: return "失敗";
    case Result::CutShort: return "中断";
    case Result::Running: break;
    }
    return "実行中";
}

// The date is the first ten characters, which callers cut off with substr(0, 10) as the key of a
// day. Zero padding keeps the width fixed, as in 2024-03-05 07:09, so the texts sort in order of
// time; seconds are dropped.
std::string local_minute(Seconds t) {
    const std::tm tm = sys::local_tm(std::chrono::system_clock::to_time_t(t));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
}

// A pass belongs wholly to the local day it began: one from 23:50 to 00:20 counts on the first day
// only. The map's reversed order puts the newest day first, and days without a pass get no row.
std::vector<DayTotal> day_totals(const std::vector<Entry>& entries) {
    std::map<std::string, DayTotal, std::greater<>> days;
    for (const auto& e : entries) {
        const std::string day = local_minute(e.started).substr(0, 10);
        auto& d = days[day];
        d.day = day;
        ++d.passes;
        if (e.result == Result::Completed) ++d.completed;
        if (e.result == Result::Failed) ++d.failed;
        if (e.result == Result::CutShort) ++d.cut_short;
        d.relisted += e.counts.relisted;
        d.deleted += e.counts.deleted;
    }
    std::vector<DayTotal> out;
    for (auto& [day, total] : days) out.push_back(total);
    return out;
}

// Gives exactly count days, oldest first and ending with today: 30 runs back from 29 to 0. The
// order of totals does not matter, and a count of 0 gives an empty list.
std::vector<DayTotal> recent_days(const std::vector<DayTotal>& totals, Seconds today, int count) {
    std::map<std::string, const DayTotal*> by_day;
    // The map points into totals, so it holds only while that vector is unchanged.
    for (const auto& d : totals) by_day[d.day] = &d;
    const std::tm now = sys::local_tm(std::chrono::system_clock::to_time_t(today));
    std::vector<DayTotal> out;
    for (int back = count - 1; back >= 0; --back) {
        // Counted in calendar days at noon, clear of any hour a clock change skips.
        std::tm at = now;
        // The day may fall to 0 or below; mktime carries it into the month before. On 3 March, 5
        // days back is day -2, which becomes 26 February in a common year.
        at.tm_mday -= back;
        at.tm_hour = 12;
        at.tm_min = at.tm_sec = 0;
        // Today's daylight saving flag may not hold on the earlier day, so mktime is left to work
        // it out.
        at.tm_isdst = -1;
        const std::string day = local_minute(Seconds(std::chrono::seconds(std::mktime(&at)))).substr(0, 10);
        const auto found = by_day.find(day);
        // A day without passes goes in with zeros, so the days have no gaps.
        out.push_back(found != by_day.end() ? *found->second : DayTotal{.day = day});
    }
    return out;
}

namespace {

// A cell a spreadsheet takes as it stands: quoted where it holds a comma,
// a quote or a line break, and never read as a formula.
std::string cell(const std::string& text) {
    std::string value = text;
    // This comes before the quoting, so the apostrophe ends up inside the quotes: =A1,B1 becomes
    // "'=A1,B1".
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
        value.insert(0, 1, '\'');
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        // A quote inside a quoted cell is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string number(std::optional<long long> n) { return n ? std::to_string(*n) : std::string(); }

}  // namespace

std::string to_csv(const std::vector<Entry>& entries) {
    // The UTF-8 byte order mark lets a spreadsheet recognise the encoding; without it the Japanese
    // text may be read in another one.
    std::string out = "\xEF\xBB\xBF";
    out += "開始,終了,実行,アカウント,ログインID,結果,再出品,削除,最初の件数,残り,理由\r\n";
    for (const auto& e : entries) {
        out += local_minute(e.started) + ',' + (e.ended ? local_minute(*e.ended) : "") + ',' + mode_text(e.mode) + ',' +
               std::to_string(e.account) + ',' + cell(e.login_id) + ',' + result_text(e.result) + ',' +
               std::to_string(e.counts.relisted) + ',' + std::to_string(e.counts.deleted) + ',' +
               number(e.counts.first) + ',' + remaining_text(e) + ',' + cell(reason_text(e)) + "\r\n";
    }
    return out;
}

// NFKC folds full-width and half-width forms together, so ＡＢＣ and abc give the same key. Two texts
// compare properly only when both have been through here.
std::string search_key(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_KC).toLower().toStdString();
}

// With 12 remaining and 5 unsettled, an ended pass shows 7 and the note; with 3 and 5 it shows 0,
// not -2. A running pass shows the count as read, and one that never read a count shows blank.
std::string remaining_text(const Entry& pass) {
    if (!pass.counts.remaining) return "";
    // What the site took since the count was read, off that count: the list
    // was not looked at again, and the figure is said to be one worked out.
    if (pass.unsettled > 0 && pass.result != Result::Running)
        return std::to_string(std::max(0LL, *pass.counts.remaining - pass.unsettled)) + "（一覧は未確認）";
    return std::to_string(*pass.counts.remaining);
}

// Without a sending the reason stands alone. With one, the 。 is put between only if there is a
// reason before it, and both kinds of relist read as 再出品.
std::string reason_text(const Entry& pass) {
    if (!pass.sending) return pass.reason;
    return pass.reason + (pass.reason.empty() ? "" : "。") + "最後に送った" +
           (pass.sending->action == Action::Deleted ? "削除" : "再出品") + "（" + std::to_string(pass.sending->rows) +
           "件）は、サイトの応答を確かめる前に終わりました";
}

std::string action_text(Action action) {
    switch (action) {
    case Action::RelistedWithPrice: return "再出品（即決価格あり）";
    case Action::RelistedWithoutPrice: return "再出品（即決価格なし）";
    case Action::Deleted: return "削除";
    }
    return "";
}

std::string answer_text(Answer answer) {
    switch (answer) {
    case Answer::Taken: return "サイトが受け付けた（その後の一覧は未確認）";
    case Answer::Gone: return "サイトが受け付け、一覧から消えた";
    case Answer::Stayed: return "サイトは応答したが、一覧に残った";
    }
    return "";
}

// The rows keep the order they are given in. Only the login ID, auction ID and title go through
// cell(), since the other columns are numbers, times or fixed words without commas.
std::string to_csv(const std::vector<Touched>& touched) {
    std::string out = "\xEF\xBB\xBF";
    // In the order the window shows them.
    out += "日時,アカウント,ログインID,操作,サイトの応答,オークションID,処理の開始,ラウンド,商品名\r\n";
    for (const auto& t : touched) {
        out += local_minute(t.at) + ',' + std::to_string(t.account) + ',' + cell(t.login_id) + ',' +
               action_text(t.action) + ',' + answer_text(t.answer) + ',' + cell(t.auction.id) + ',' +
               local_minute(t.pass_started) + ',' + std::to_string(t.round) + ',' + cell(t.auction.title) + "\r\n";
    }
    return out;
}

// The pass's result is not checked here: the caller has to pick a pass that was stopped midway.
std::string stopped_text(const Entry& pass) {
    std::string text = "前回、アカウント" + std::to_string(pass.account) + "（" + pass.login_id + "）の再出品処理（" +
                       mode_text(pass.mode) + "、" + local_minute(pass.started) +
                       " 開始）は、途中でプログラムが止まったため（強制終了、停電など）終わっていません。";
    const auto& c = pass.counts;
    if (c.relisted == 0 && c.deleted == 0) text += "止まるまでに、サイトが受け付けた再出品・削除はありませんでした。";
    else
        text += "止まるまでに、サイトが " + std::to_string(c.relisted) + "件の再出品と " + std::to_string(c.deleted) +
                "件の削除を受け付けました。";
    // This action is told apart from the counts above, because its answer was never read.
    if (pass.sending)
        text += "最後に送った" + std::string(pass.sending->action == Action::Deleted ? "削除" : "再出品") + "（" +
                std::to_string(pass.sending->rows) + "件）は、サイトが受け付けたか確かめる前に止まりました。";
    return text + "残りの処理は行われていません。サイトの一覧を確かめ、必要なら「今すぐ再出品する」の処理開始でやり直してください。";
}

}  // namespace history
