// The history window's tables: the columns of each, as the seller reads them.
#include "history_tables.h"

#include <QHeaderView>

namespace history_view {

namespace {

// An absent count leaves the cell blank while a count of 0 shows as 0, so the two stay distinct.
QString count_text(std::optional<long long> n) { return n ? QString::number(*n) : QString(); }

}  // namespace



// The position of each column counts: pages_column in the header is 10, which is 画面 when counted
// from 開始 as 0. A column added or moved before it needs that constant changed too, or a double
// click opens the pages from the wrong cell. The CSV of passes keeps its own list of headings and
// leaves 画面 out.
Entries* new_entries(QObject* parent, std::function<int(const history::Entry&)> pages) {
    using E = history::Entry;
    return new Entries(
        {
            {"開始", [](const E& e) { return q(history::local_minute(e.started)); }},
            {"終了", [](const E& e) { return e.ended ? q(history::local_minute(*e.ended)) : QString(); }},
            {"実行", [](const E& e) { return q(history::mode_text(e.mode)); }},
            {"アカウント", [](const E& e) { return QString::number(e.account); }, true},
            {"ログインID", [](const E& e) { return q(e.login_id); }},
            {"結果", [](const E& e) { return q(history::result_text(e.result)); }},
            {"再出品", [](const E& e) { return QString::number(e.counts.relisted); }, true},
            {"削除", [](const E& e) { return QString::number(e.counts.deleted); }, true},
            {"最初の件数", [](const E& e) { return count_text(e.counts.first); }, true},
            {"残り", [](const E& e) { return q(history::remaining_text(e)); }, true},
            {"画面", [pages](const E& e) {
                 // The function is kept by the model and called again each time the cell's text or
                 // tooltip is asked for, so whatever it captures must live as long as the model.
                 // An empty function counts as 0 pages, which shows blank.
                 const int n = pages ? pages(e) : 0;
                 return n > 0 ? QString::number(n) + QString::fromUtf8("枚") : QString();
             }, true},
            {"理由", [](const E& e) { return q(history::reason_text(e)); }},
        },
        parent);
}

// A pass still running is in 回数 but in none of the three results, so those may add up to less than
// 回数.
Days* new_days(QObject* parent) {
    using D = history::DayTotal;
    return new Days(
        {
            {"日付", [](const D& d) { return q(d.day); }},
            {"回数", [](const D& d) { return QString::number(d.passes); }, true},
            {"完了", [](const D& d) { return QString::number(d.completed); }, true},
            {"失敗", [](const D& d) { return QString::number(d.failed); }, true},
            {"中断", [](const D& d) { return QString::number(d.cut_short); }, true},
            {"再出品", [](const D& d) { return QString::number(d.relisted); }, true},
            {"削除", [](const D& d) { return QString::number(d.deleted); }, true},
        },
        parent);
}

// The CSV of auctions repeats this order by hand; a column changed here must be changed there as
// well.
Auctions* new_auctions(QObject* parent) {
    using T = history::Touched;
    return new Auctions(
        {
            {"日時", [](const T& t) { return q(history::local_minute(t.at)); }},
            {"アカウント", [](const T& t) { return QString::number(t.account); }, true},
            {"ログインID", [](const T& t) { return q(t.login_id); }},
            {"操作", [](const T& t) { return q(history::action_text(t.action)); }},
            {"サイトの応答", [](const T& t) { return q(history::answer_text(t.answer)); }},
            {"オークションID", [](const T& t) { return q(t.auction.id); }},
            {"処理の開始", [](const T& t) { return q(history::local_minute(t.pass_started)); }},
            {"ラウンド", [](const T& t) { return QString::number(t.round); }, true},
            {"商品名", [](const T& t) { return q(t.auction.title); }},
        },
        parent);
}

// The view is made without a parent and does not own the model, so the caller has to place it in a
// layout or a tab.
QTableView* new_view(QAbstractItemModel* model) {
    auto* view = new QTableView;
    // This also creates the view's selection model, which the window connects to as soon as it has
    // the view.
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    // Fixed row heights: measuring each of thousands of rows would slow the opening.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

}  // namespace history_view
