// The history window over a real history file: what it lists, how it
// filters and totals, and the CSV file it saves.
#include "common_data.h"
#include "history_chart.h"
#include "main.h"
#include "pass_pictures.h"
#include "window.h"
#include "test_env.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QComboBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QScreen>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testenv::wait_until;
using history::Mode;
using history::Result;

using testenv::local_day;

// The tests start from the four finished passes that SetUp records and work on the window that
// open() returns. The list is newest first, so row and entries() index 0 is account 2 cut short
// today, 1 is account 1 yesterday, 2 is account 2 failed two days ago, and 3 is account 1
// completed two days ago. The tests address passes by these numbers, so a pass added to or moved
// in SetUp can shift them.
class HistoryWindowTest : public testenv::ToolTest {
protected:
    // Writes one finished pass, four minutes long, through the history's own begin and end. The
    // first count is set to relisted + deleted and the remaining count to 0, so 120 and 3 give 123
    // and 0. ASSERT_GT leaves this helper at once, so end isn't called with an id that begin did
    // not give.
    void record(history::Time start, Mode mode, int account, Result result, long long relisted, long long deleted,
                const std::string& reason = "") {
        const long long id = common_data.history->begin(mode, account, "出品者" + std::to_string(account), start);
        ASSERT_GT(id, 0);
        common_data.history->end(id, result, reason,
                                {.relisted = relisted, .deleted = deleted, .first = relisted + deleted, .remaining = 0},
                                start + 4min);
    }
    void SetUp() override {
        ToolTest::SetUp();
        record(local_day(2, 22), Mode::Daily, 1, Result::Completed, 120, 3);
        // Starts six minutes after the pass before it, which ends after four, so the two share a
        // day without overlapping and this one is listed above the other.
        record(local_day(2, 22) + 6min, Mode::Daily, 2, Result::Failed, 5, 0, "削除しても件数が減りません");
        record(local_day(1, 22), Mode::Daily, 1, Result::Completed, 80, 0);
        record(local_day(0, 9), Mode::Now, 2, Result::CutShort, 7, 1, "プログラムを終了したため、処理の途中で終わりました");
    }
    // Clicks the button as a user would and returns the window, or null if there is none. ASSERT
    // can't be used in a function that returns a value, so callers check the pointer. A second
    // call while the window is open keeps the same window and shows the history anew.
    QWidget* open() {
        QTest::mouseClick(common_data.Btn_history, Qt::LeftButton);
        QWidget* w = common_data.history_window.data();
        EXPECT_TRUE(w && w->isVisible());
        return w;
    }
    // Double-clicks a pass's row, as a seller does to see its auctions.
    static void open_pass(QWidget* w, int pass_row) {
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        auto* tabs = w->findChild<QTabWidget*>("history_tabs");
        auto* entries = w->findChild<QTableView*>("history_entries");
        ASSERT_TRUE(tabs && entries);
        tabs->setCurrentWidget(entries);
        // The column matters: a double click on the pages mark in column 10 opens the pictures
        // instead of the auctions.
        const QModelIndex row = entries->model()->index(pass_row, 0);
        // visualRect is in viewport coordinates, so the row is scrolled into view first; otherwise
        // the click could land outside the visible part.
        entries->scrollTo(row);
        const QPoint at = entries->visualRect(row).center();
        // Qt's item views report a double click only for the index that was pressed last, so a
        // single click goes before it.
        QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(entries->viewport(), Qt::LeftButton, {}, at);
    }
    // The table's column titles as the screen shows them, joined as a CSV line.
    static QString header_line(QTableView* v) {
        QStringList titles;
        for (int c = 0; c < v->model()->columnCount(); ++c)
            titles << v->model()->headerData(c, Qt::Horizontal).toString();
        return titles.join(',');
    }
    static QString cell(QTableView* v, int row, int col) {
        return v->model()->data(v->model()->index(row, col)).toString();
    }
    // Saves what the window shows through its file dialog, as a seller
    // types a path of their own over the name it offers; the file's text
    // after its byte-order mark.
    std::string save_as(QWidget* w, const std::filesystem::path& target, const QString& offered) {
        std::filesystem::create_directories(target.parent_path());
        bool answered = false;
        // The click on the save button does not return until the dialog is done, so the answer has
        // to come while the dialog is running: a 30 ms timer looks for it, fills in the path and
        // accepts it.
        QTimer play;
        QObject::connect(&play, &QTimer::timeout, [&] {
            auto* dialog = w->findChild<QFileDialog*>("history_save_dialog");
            if (!dialog || !dialog->isVisible() || answered) return;
            // Set before accept, so a later tick that still finds the dialog visible does not
            // answer twice.
            answered = true;
            // fileNameEdit is the name field inside Qt's own file dialog; a native dialog would
            // have no such child.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            EXPECT_TRUE(name->text().startsWith(offered)) << name->text().toStdString();
            name->setText(QString::fromStdString(target.string()));
            // accept is protected in QFileDialog and public in QDialog; the call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();  // as the 保存 button does
        });
        play.start(30);
        QTest::mouseClick(w->findChild<QPushButton*>("history_save"), Qt::LeftButton);
        play.stop();
        EXPECT_TRUE(answered);
        auto* note = w->findChild<QLabel*>("history_note");
        EXPECT_TRUE(note);
        if (note) {
            EXPECT_EQ(note->text().toStdString(), "CSVファイルを保存しました: " + target.string());
        }
        std::ifstream in(target, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string csv = bytes.str();
        EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "UTF-8 with a byte-order mark, as Excel needs";
        // The mark is three bytes. The size check keeps substr from throwing on a shorter file,
        // which has then already failed the expectation above.
        return csv.size() >= 3 ? csv.substr(3) : csv;
    }
};

TEST_F(HistoryWindowTest, ListsNewestFirstFiltersByAccountAndTotalsByDay) {
    QWidget* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle().toStdString(), "履歴 - Osvenka");
    auto* entries = w->findChild<QTableView*>("history_entries");
    auto* days = w->findChild<QTableView*>("history_days");
    auto* account = w->findChild<QComboBox*>("history_account");
    ASSERT_TRUE(entries && days && account);

    ASSERT_EQ(entries->model()->rowCount(), 4);
    // Columns of the passes' table, as the other tests use them too: 0 start, 2 kind of run, 3
    // account, 4 login ID, 5 result, 6 relisted, 7 deleted, 10 pages kept, 11 reason.
    EXPECT_EQ(cell(entries, 0, 0).toStdString(), history::local_minute(std::chrono::floor<std::chrono::seconds>(local_day(0, 9))));
    EXPECT_EQ(cell(entries, 0, 2).toStdString(), "今すぐ");
    EXPECT_EQ(cell(entries, 0, 5).toStdString(), "中断");
    EXPECT_EQ(cell(entries, 2, 5).toStdString(), "失敗");
    EXPECT_EQ(cell(entries, 2, 11).toStdString(), "削除しても件数が減りません");
    EXPECT_EQ(cell(entries, 3, 6).toStdString(), "120");
    EXPECT_EQ(cell(entries, 3, 4).toStdString(), "出品者1");

    ASSERT_EQ(days->model()->rowCount(), 3);
    EXPECT_EQ(cell(days, 2, 1).toStdString(), "2") << "two passes on the oldest day";
    // The day's total adds up both accounts: 120 from the completed pass and 5 from the failed
    // one.
    EXPECT_EQ(cell(days, 2, 5).toStdString(), "125");
    EXPECT_EQ(cell(days, 2, 3).toStdString(), "1") << "one failed";

    account->setCurrentIndex(2);  // アカウント2
    ASSERT_EQ(entries->model()->rowCount(), 2);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(cell(entries, r, 3).toStdString(), "2");
    // Days without a pass of the chosen account have no row here: yesterday had only account 1, so
    // two days are left, and row 1 is two days ago with account 2's 5 alone.
    ASSERT_EQ(days->model()->rowCount(), 2);
    EXPECT_EQ(cell(days, 1, 5).toStdString(), "5");
    account->setCurrentIndex(0);
    EXPECT_EQ(entries->model()->rowCount(), 4);

    // A pass that ends while the window is open shows once it is opened again.
    record(local_day(0, 10), Mode::Now, 3, Result::Completed, 2, 0);
    open();
    // The model found after the first open() is still the one in use, so the old entries pointer
    // shows the new pass on top.
    ASSERT_EQ(entries->model()->rowCount(), 5);
    EXPECT_EQ(cell(entries, 0, 3).toStdString(), "3");
    EXPECT_EQ(common_data.history_window.data(), w) << "one history window, brought forward";
}

// Pixels of exactly that colour inside the rectangle of the picture.
int pixels(const QImage& image, const QRect& area, const QColor& color) {
    int n = 0;
    // QRect's bottom and right are the last pixels inside it, hence <=. Points outside the picture
    // are skipped, and blended edge pixels don't count, as the colour must match exactly.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.valid(x, y) && image.pixelColor(x, y).rgb() == color.rgb()) ++n;
    return n;
}

// The month at a glance, the window's first tab: thirty local days, each
// day's bars and marks drawn where that day is, its numbers where the
// pointer rests; one account or all.
TEST_F(HistoryWindowTest, ChartShowsTheMonthAndADaysNumbersUnderThePointer) {
    QWidget* w = open();
    ASSERT_TRUE(w);
    auto* chart = w->findChild<DayChart*>("history_chart");
    auto* account = w->findChild<QComboBox*>("history_account");
    ASSERT_TRUE(chart && account);
    EXPECT_TRUE(chart->isVisible()) << "the chart is what the window shows first";
    ASSERT_EQ(chart->days().size(), 30u);
    const auto& days = chart->days();
    // The last of the thirty days is today, so index 29 - n is n days ago: 27 is the day with two
    // passes. substr(0, 10) cuts the time off and leaves the date.
    EXPECT_EQ(days[27].day, history::local_minute(std::chrono::floor<std::chrono::seconds>(local_day(2, 12))).substr(0, 10));
    EXPECT_EQ(days[27].relisted, 125);
    EXPECT_EQ(days[27].deleted, 3);
    EXPECT_EQ(days[27].failed, 1);
    EXPECT_EQ(days[28].relisted, 80);
    EXPECT_EQ(days[29].cut_short, 1);

    // These must be the exact colours the chart paints with; pixels() finds nothing for a near
    // shade.
    const QColor blue(66, 133, 244), orange(245, 140, 0), red(Qt::red), grey(128, 128, 128);
    const QImage image = chart->grab().toImage();
    struct Drawn {
        int day;
        bool relisted, deleted, failed, cut_short;
    };
    // The flags follow SetUp: day 27 has 125 relisted, 3 deleted and a failure, day 29 has 7
    // relisted, 1 deleted and a pass cut short. Day 10 has no pass, so a chart that painted these
    // colours on empty days would fail.
    for (const Drawn d : {Drawn{27, true, true, true, false}, Drawn{28, true, false, false, false},
                          Drawn{29, true, true, false, true}, Drawn{10, false, false, false, false}}) {
        const QRect area = chart->day_rect(d.day);
        EXPECT_EQ(pixels(image, area, blue) > 0, d.relisted) << "day " << d.day;
        EXPECT_EQ(pixels(image, area, orange) > 0, d.deleted) << "day " << d.day;
        EXPECT_EQ(pixels(image, area, red) > 0, d.failed) << "day " << d.day;
        EXPECT_EQ(pixels(image, area, grey) > 0, d.cut_short) << "day " << d.day;
    }
    EXPECT_GT(pixels(image, chart->day_rect(27), blue), pixels(image, chart->day_rect(28), blue))
        << "125 rows stand taller than 80";

    const QPoint at = chart->day_rect(27).center();
    // The help event is sent by hand instead of resting the pointer there; sendEvent returns after
    // the chart has handled it, so the tooltip's text can be read at once.
    QHelpEvent hover(QEvent::ToolTip, at, chart->mapToGlobal(at));
    QApplication::sendEvent(chart, &hover);
    const std::string shown = QToolTip::text().toStdString();
    EXPECT_EQ(shown, days[27].day + "\n再出品 125 件、削除 3 件\n処理 2 回（完了 1、失敗 1、中断 0）");

    account->setCurrentIndex(2);  // アカウント2
    // Days without a pass keep their place in the chart, unlike in the table of days, so the
    // indexes still hold after the switch: day 27 falls from 125 to account 2's 5, and day 28,
    // which had account 1 alone, falls to 0.
    EXPECT_EQ(chart->days()[27].relisted, 5);
    EXPECT_EQ(chart->days()[28].relisted, 0);
    EXPECT_EQ(DayChart::day_text(chart->days()[28]).toStdString(),
              chart->days()[28].day + "\n再出品 0 件、削除 0 件\n処理はありません");
}

// The button stays usable while a run holds the other controls: it only reads.
TEST_F(HistoryWindowTest, OpensWhileTheControlsAreLocked) {
    switch_controls(false);
    EXPECT_TRUE(common_data.Btn_history->isEnabled());
    // A click has no effect on a disabled button, so a locked one would leave no window for open()
    // to return and fail here too.
    EXPECT_TRUE(open());
}

TEST_F(HistoryWindowTest, SavesTheListedRowsAsCsvForASpreadsheet) {
    QWidget* w = open();
    ASSERT_TRUE(w);
    w->findChild<QComboBox*>("history_account")->setCurrentIndex(1);  // アカウント1
    const QString text =
        QString::fromUtf8(save_as(w, state_dir.path / "書き出し" / "履歴.csv", QString::fromUtf8("osvenka-履歴-")));
    // Account 1 has two passes, which with the header makes three lines; SkipEmptyParts drops the
    // empty piece after the last line end.
    const auto lines = text.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("開始,終了,実行,アカウント,ログインID,結果")));
    // The columns in the screen's order, less the mark of the pages kept:
    // the file's columns stay where a seller's spreadsheet found them.
    EXPECT_EQ(lines[0], header_line(w->findChild<QTableView*>("history_entries")).remove(QString::fromUtf8(",画面")))
        << "the columns in the screen's order";
    // The window comes forward again as the file dialog closes: what was
    // saved, and where, stays said.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(w, &activate);
    EXPECT_EQ(w->findChild<QLabel*>("history_note")->text().toStdString(),
              "CSVファイルを保存しました: " + (state_dir.path / "書き出し" / "履歴.csv").string());
    for (int i = 1; i < 3; ++i) {
        const auto fields = lines[i].split(',');
        // The screen's columns 0 to 11 less the mark at 10 leave eleven; split keeps empty fields,
        // so an empty reason still counts. Columns 0 to 9 have the same numbers in the file as on
        // the screen.
        ASSERT_GE(fields.size(), 11);
        EXPECT_EQ(fields[3].toStdString(), "1") << "only the rows listed";
        EXPECT_EQ(fields[4].toStdString(), "出品者1");
    }
    EXPECT_EQ(lines[1].split(',')[6].toStdString(), "80");
    EXPECT_EQ(lines[2].split(',')[7].toStdString(), "3");
}

// The auctions the passes touched: found by a part of a Japanese title,
// of one account, those of one pass from its row, and saved as shown.
TEST_F(HistoryWindowTest, FindsTheAuctionsAPassTouchedAndSavesThem) {
    using history::Action;
    const auto newest = common_data.history->entries();
    ASSERT_EQ(newest.size(), 4u);
    const long long cut = newest[0].id, first = newest[3].id;  // account 2 today, account 1 two days ago
    common_data.history->taken(first, 1, Action::RelistedWithPrice,
                              {{"x1001", "ヴィンテージ腕時計 自動巻き"}, {"x1002", "手編みニット帽"}}, {}, local_day(2, 22));
    // Only the first pass is settled. With empty lists its auctions count as gone from the
    // listing, while the other pass's auction stays accepted but unconfirmed; the two texts in
    // column 4 below tell them apart.
    common_data.history->settled(first, 1, {}, {});
    common_data.history->taken(cut, 2, Action::Deleted, {{"y2001", "懐中腕時計 真鍮"}}, {}, local_day(0, 9));
    QWidget* w = open();
    ASSERT_TRUE(w);
    auto* query = w->findChild<QLineEdit*>("history_search");
    auto* found = w->findChild<QTableView*>("history_auctions");
    auto* note = w->findChild<QLabel*>("history_found");
    ASSERT_TRUE(query && found && note);

    query->setText(QString::fromUtf8("腕時計"));
    QTest::keyClick(query, Qt::Key_Return);
    // The word stands inside the titles of x1001 and y2001; x1002, a knitted cap, does not match.
    // Columns of the auctions' table: 1 account, 3 action, 4 outcome, 5 auction ID, 8 title.
    ASSERT_EQ(found->model()->rowCount(), 2);
    EXPECT_EQ(cell(found, 0, 5).toStdString(), "y2001") << "newest first";
    EXPECT_EQ(cell(found, 0, 3).toStdString(), "削除");
    EXPECT_EQ(cell(found, 0, 4).toStdString(), "サイトが受け付けた（その後の一覧は未確認）");
    EXPECT_EQ(cell(found, 1, 5).toStdString(), "x1001");
    EXPECT_EQ(cell(found, 1, 1).toStdString(), "1");
    EXPECT_EQ(cell(found, 1, 8).toStdString(), "ヴィンテージ腕時計 自動巻き");
    EXPECT_EQ(cell(found, 1, 4).toStdString(), "サイトが受け付け、一覧から消えた");
    EXPECT_EQ(note->text().toStdString(), "2 件見つかりました（新しい順）。");

    w->findChild<QComboBox*>("history_account")->setCurrentIndex(2);  // アカウント2
    // Changing the account narrows the results by itself; neither Return nor the button is pressed
    // here.
    ASSERT_EQ(found->model()->rowCount(), 1);
    EXPECT_EQ(cell(found, 0, 5).toStdString(), "y2001");
    query->setText(QString::fromUtf8("ハンドバッグ"));
    QTest::mouseClick(w->findChild<QPushButton*>("history_search_button"), Qt::LeftButton);
    EXPECT_EQ(found->model()->rowCount(), 0);
    EXPECT_EQ(note->text().toStdString(), "「ハンドバッグ」を含むオークションID・商品名の記録はありません。");
    // Back to all accounts, so that row 3 is again account 1's oldest pass; under account 2 only
    // two passes would be listed.
    w->findChild<QComboBox*>("history_account")->setCurrentIndex(0);

    // From the pass's row, in the order it touched them.
    ASSERT_NO_FATAL_FAILURE(open_pass(w, 3));
    auto* tabs = w->findChild<QTabWidget*>("history_tabs");
    EXPECT_EQ(tabs->currentWidget()->objectName().toStdString(), "history_search_tab");
    EXPECT_TRUE(query->text().isEmpty()) << "the search's words stayed over one pass's auctions";
    ASSERT_EQ(found->model()->rowCount(), 2);
    EXPECT_EQ(cell(found, 0, 5).toStdString(), "x1001");
    EXPECT_EQ(cell(found, 1, 5).toStdString(), "x1002");
    EXPECT_NE(note->text().toStdString().find("再出品・削除した 2 件（処理した順）"), std::string::npos)
        << note->text().toStdString();

    const QString csv =
        QString::fromUtf8(save_as(w, state_dir.path / "書き出し" / "商品.csv", QString::fromUtf8("osvenka-商品-")));
    const auto lines = csv.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << csv.toStdString();
    EXPECT_EQ(lines[0], header_line(found)) << "the columns in the screen's order";
    EXPECT_EQ(lines[1].split(',')[5], QString::fromUtf8("x1001")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8(",ヴィンテージ腕時計 自動巻き"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2].split(',')[5], QString::fromUtf8("x1002")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QString::fromUtf8(",手編みニット帽"))) << lines[2].toStdString();
}

// PNG bytes of a plain picture of that size.
std::string png_of(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#c03030"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // save needs the buffer open for writing. The PNG ends up in bytes, which toStdString copies
    // whole, zero bytes included.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A failed pass's pages: marked in its row, shown one after another from
// the button or from the mark, their folder a button away; a double click
// elsewhere in the row still shows its auctions.
TEST_F(HistoryWindowTest, AFailedPassShowsThePagesItKept) {
    const auto passes = common_data.history->entries();
    ASSERT_EQ(passes.size(), 4u);
    const auto& failed = passes[2];  // account 2, two days ago
    ASSERT_EQ(failed.result, Result::Failed);
    const auto root = pictures::root_beside(common_data.history->file());
    // Pages are kept for a pass known by its id and its start together; the id alone could match a
    // pass from another history file.
    const pictures::Pass pass{failed.id, failed.started};
    const auto at = failed.started + std::chrono::minutes(3);
    ASSERT_FALSE(pictures::keep(root, pass,
                                {at, 2, "一覧の見出しのクリック", "一覧の見出しのクリックに失敗しました",
                                 "no such element: .aid.header", "http://127.0.0.1/closed?page=1", ""},
                                png_of(64, 48), "<html><body>一覧</body></html>")
                     .empty());
    // The second page has no picture and no HTML; its last field says why, and the window later
    // shows that text among the page's words.
    ASSERT_FALSE(pictures::keep(root, pass,
                                {at + std::chrono::seconds(20), 2, "再ログイン", "ログインできませんでした", "", "",
                                 "ブラウザーから画面を受け取れませんでした（invalid session id）"},
                                "", "")
                     .empty());
    // A pass of an earlier history file with the same id: not this one's.
    pictures::keep(root, {failed.id, failed.started - std::chrono::hours(30)}, {at, 2, "x", "y", "", "", ""},
                   png_of(8, 8), "");

    QWidget* w = open();
    ASSERT_TRUE(w);
    auto* entries = w->findChild<QTableView*>("history_entries");
    auto* button = w->findChild<QPushButton*>("history_pages");
    ASSERT_TRUE(entries && button);
    EXPECT_EQ(entries->model()->headerData(10, Qt::Horizontal).toString().toStdString(), "画面");
    // Row 2 counts two pages. The third one kept above has the same id but a start 30 hours
    // earlier; matched by id alone it would make this 3.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(cell(entries, r, 10).toStdString(), r == 2 ? "2枚" : "") << r;

    EXPECT_FALSE(button->isEnabled()) << "no pass selected";
    w->findChild<QTabWidget*>("history_tabs")->setCurrentWidget(entries);
    entries->selectRow(0);
    EXPECT_FALSE(button->isEnabled()) << "a pass without pages";
    entries->selectRow(2);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    auto* pages = w->findChild<QWidget*>("pictures_window");
    ASSERT_TRUE(pages && pages->isVisible());
    EXPECT_EQ(pages->windowTitle().toStdString(),
              "画面 — アカウント2 " + history::local_minute(failed.started) + " に始まった処理");
    auto* counter = pages->findChild<QLabel*>("pictures_counter");
    auto* words = pages->findChild<QLabel*>("pictures_words");
    auto* image = pages->findChild<QLabel*>("pictures_image");
    auto* previous = pages->findChild<QPushButton*>("pictures_previous");
    auto* next = pages->findChild<QPushButton*>("pictures_next");
    auto* folder = pages->findChild<QPushButton*>("pictures_open_folder");
    ASSERT_TRUE(counter && words && image && previous && next && folder);
    EXPECT_EQ(counter->text().toStdString(), "1 / 2 枚目");
    const std::string first = words->text().toStdString();
    for (const char* said : {"手順: 一覧の見出しのクリック", "起きたこと: 一覧の見出しのクリックに失敗しました",
                             "探したもの・原因: no such element: .aid.header",
                             "ページのアドレス: http://127.0.0.1/closed?page=1"})
        EXPECT_NE(first.find(said), std::string::npos) << said << "\n" << first;
    ASSERT_FALSE(image->pixmap().isNull());
    EXPECT_EQ(image->pixmap().size(), QSize(64, 48));
    EXPECT_FALSE(previous->isEnabled());
    ASSERT_TRUE(next->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(counter->text().toStdString(), "2 / 2 枚目");
    EXPECT_NE(words->text().toStdString().find("画面: ブラウザーから画面を受け取れませんでした"), std::string::npos)
        << words->text().toStdString();
    // Moving on must also clear the picture of the page before, since this page has none.
    EXPECT_TRUE(image->pixmap().isNull());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());
    EXPECT_EQ(folder->toolTip(), QDir::toNativeSeparators(QString::fromStdString(pictures::folder_of(root, pass).string())));
    pages->close();
    // findChild also finds hidden widgets, so waiting for null means the closed window is gone as
    // an object. Otherwise the later lookups could return this old one.
    ASSERT_TRUE(wait_until([&] { return w->findChild<QWidget*>("pictures_window") == nullptr; }, 10s));

    // From the mark itself, and from elsewhere in the row its auctions.
    const QModelIndex mark = entries->model()->index(2, 10);
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, entries->visualRect(mark).center());
    QTest::mouseDClick(entries->viewport(), Qt::LeftButton, {}, entries->visualRect(mark).center());
    pages = w->findChild<QWidget*>("pictures_window");
    ASSERT_TRUE(pages && pages->isVisible());
    pages->close();
    ASSERT_TRUE(wait_until([&] { return w->findChild<QWidget*>("pictures_window") == nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(open_pass(w, 2));
    EXPECT_EQ(w->findChild<QWidget*>("pictures_window"), nullptr);
    EXPECT_EQ(w->findChild<QTabWidget*>("history_tabs")->currentWidget()->objectName().toStdString(),
              "history_search_tab");
}

// An auction relisted with the price, refused, and relisted without it has
// two rows; the pass's count is of its auctions.
TEST_F(HistoryWindowTest, APassCountsItsAuctionsNotItsRows) {
    using history::Action;
    const long long pass = common_data.history->entries()[3].id;
    common_data.history->taken(pass, 1, Action::RelistedWithPrice, {{"x1", "腕時計"}, {"x2", "ニット帽"}}, {}, local_day(2, 22));
    // Recording x1 a second time for the same pass adds a row instead of replacing the first: x1,
    // x2 and x1 again make 3 rows for 2 auctions.
    common_data.history->taken(pass, 2, Action::RelistedWithoutPrice, {{"x1", "腕時計"}}, {}, local_day(2, 22) + 1min);
    QWidget* w = open();
    ASSERT_TRUE(w);
    ASSERT_NO_FATAL_FAILURE(open_pass(w, 3));
    EXPECT_EQ(w->findChild<QTableView*>("history_auctions")->model()->rowCount(), 3);
    EXPECT_NE(w->findChild<QLabel*>("history_found")->text().toStdString().find("再出品・削除した 2 件（記録 3 行、処理した順）"),
              std::string::npos)
        << w->findChild<QLabel*>("history_found")->text().toStdString();
}

// The window opens wholly on the screen, wide enough that every column of
// the auctions' table shows, its title last.
TEST_F(HistoryWindowTest, OpensOnTheScreenWithEveryColumnInView) {
    using history::Action;
    const long long pass = common_data.history->entries()[0].id;
    common_data.history->taken(pass, 1, Action::Deleted,
                              {{"x1001", "ヴィンテージ腕時計 自動巻き 日本製 美品 箱付き"}}, {}, local_day(0, 9));
    common_data.frm_main->move(600, 300);  // towards the screen's corner
    QWidget* w = open();
    ASSERT_TRUE(w);
    const QRect room = w->screen()->availableGeometry();
    // The upper left corner is taken with the frame, so the title bar must be on the screen; the
    // lower right corner is the content's, without the frame's border.
    EXPECT_TRUE(room.contains(w->frameGeometry().topLeft()) && room.contains(w->geometry().bottomRight()))
        << "window at " << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height()
        << " on a screen of " << room.width() << "x" << room.height();
    auto* tabs = w->findChild<QTabWidget*>("history_tabs");
    tabs->setCurrentWidget(w->findChild<QWidget*>("history_search_tab"));
    auto* view = w->findChild<QTableView*>("history_auctions");
    // Switching the tab can leave layout and resize events waiting; the column positions are
    // measured after those have been handled.
    QApplication::processEvents();
    const int last = view->model()->columnCount() - 1;
    // A column is in view when its right edge is within the viewport: one at 300 that is 80 wide
    // needs at least 380 pixels. The last column is left to the check below, which asks for at
    // least 60 pixels for the title.
    for (int c = 0; c < last; ++c)
        EXPECT_LE(view->columnViewportPosition(c) + view->columnWidth(c), view->viewport()->width())
            << view->model()->headerData(c, Qt::Horizontal).toString().toStdString() << " is out of sight";
    EXPECT_GE(view->viewport()->width() - view->columnViewportPosition(last), 60) << "the title has no room";
}

}  // namespace
