// The history window over a real history file: what it lists, how it
// filters and totals, and the CSV file it saves.
#include "common_data.h"
#include "main.h"
#include "window.h"
#include "test_env.h"

#include <QComboBox>
#include <QFileDialog>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testenv::wait_until;
using history::Mode;
using history::Result;

// A local time, as the sellers' clock (TZ=Asia/Tokyo) shows it.
history::Time day(int days_ago, int hour) {
    return std::chrono::floor<std::chrono::seconds>(testenv::local_day(days_ago, hour));
}

class HistoryWindowTest : public testenv::ToolTest {
protected:
    void record(history::Time start, Mode mode, int account, Result result, long long relisted, long long deleted,
                const std::string& reason = "") {
        const long long id = common_data.history.begin(mode, account, "出品者" + std::to_string(account), start);
        ASSERT_GT(id, 0);
        common_data.history.end(id, result, reason,
                                {.relisted = relisted, .deleted = deleted, .first = relisted + deleted, .remaining = 0},
                                start + 4min);
    }
    void SetUp() override {
        ToolTest::SetUp();
        record(day(2, 22), Mode::Daily, 1, Result::Completed, 120, 3);
        record(day(2, 22) + 6min, Mode::Daily, 2, Result::Failed, 5, 0, "削除しても件数が減りません");
        record(day(1, 22), Mode::Daily, 1, Result::Completed, 80, 0);
        record(day(0, 9), Mode::Now, 2, Result::CutShort, 7, 1, "プログラムを終了したため、処理の途中で終わりました");
    }
    QWidget* open() {
        QTest::mouseClick(common_data.Btn_history, Qt::LeftButton);
        QWidget* w = common_data.history_window.data();
        EXPECT_TRUE(w && w->isVisible());
        return w;
    }
    static QString cell(QTableView* v, int row, int col) {
        return v->model()->data(v->model()->index(row, col)).toString();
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
    EXPECT_EQ(cell(entries, 0, 0).toStdString(), history::local_minute(std::chrono::floor<std::chrono::seconds>(day(0, 9))));
    EXPECT_EQ(cell(entries, 0, 2).toStdString(), "今すぐ");
    EXPECT_EQ(cell(entries, 0, 5).toStdString(), "中断");
    EXPECT_EQ(cell(entries, 2, 5).toStdString(), "失敗");
    EXPECT_EQ(cell(entries, 2, 10).toStdString(), "削除しても件数が減りません");
    EXPECT_EQ(cell(entries, 3, 6).toStdString(), "120");
    EXPECT_EQ(cell(entries, 3, 4).toStdString(), "出品者1");

    ASSERT_EQ(days->model()->rowCount(), 3);
    EXPECT_EQ(cell(days, 2, 1).toStdString(), "2") << "two passes on the oldest day";
    EXPECT_EQ(cell(days, 2, 5).toStdString(), "125");
    EXPECT_EQ(cell(days, 2, 3).toStdString(), "1") << "one failed";

    account->setCurrentIndex(2);  // アカウント2
    ASSERT_EQ(entries->model()->rowCount(), 2);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(cell(entries, r, 3).toStdString(), "2");
    ASSERT_EQ(days->model()->rowCount(), 2);
    EXPECT_EQ(cell(days, 1, 5).toStdString(), "5");
    account->setCurrentIndex(0);
    EXPECT_EQ(entries->model()->rowCount(), 4);

    // A pass that ends while the window is open shows once it is opened again.
    record(day(0, 10), Mode::Now, 3, Result::Completed, 2, 0);
    open();
    ASSERT_EQ(entries->model()->rowCount(), 5);
    EXPECT_EQ(cell(entries, 0, 3).toStdString(), "3");
    EXPECT_EQ(common_data.history_window.data(), w) << "one history window, brought forward";
}

// The button stays usable while a run holds the other controls: it only reads.
TEST_F(HistoryWindowTest, OpensWhileTheControlsAreLocked) {
    switch_controls(false);
    EXPECT_TRUE(common_data.Btn_history->isEnabled());
    EXPECT_TRUE(open());
}

TEST_F(HistoryWindowTest, SavesTheListedRowsAsCsvForASpreadsheet) {
    QWidget* w = open();
    ASSERT_TRUE(w);
    w->findChild<QComboBox*>("history_account")->setCurrentIndex(1);  // アカウント1
    const auto target = state_dir.path / "書き出し" / "履歴.csv";
    std::filesystem::create_directories(target.parent_path());
    bool answered = false;
    QTimer play;
    QObject::connect(&play, &QTimer::timeout, [&] {
        auto* dialog = w->findChild<QFileDialog*>("history_save_dialog");
        if (!dialog || !dialog->isVisible() || answered) return;
        answered = true;
        // The name it offers is of today; the seller types a path of their own.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        EXPECT_TRUE(name->text().startsWith(QString::fromUtf8("osvenka-履歴-"))) << name->text().toStdString();
        name->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();  // as the 保存 button does
    });
    play.start(30);
    QTest::mouseClick(w->findChild<QPushButton*>("history_save"), Qt::LeftButton);
    play.stop();
    ASSERT_TRUE(answered);

    std::ifstream in(target, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string csv = bytes.str();
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "UTF-8 with a byte-order mark, as Excel needs";
    const QString text = QString::fromUtf8(csv.substr(3));
    const auto lines = text.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("開始,終了,実行,アカウント,ログインID,結果")));
    for (int i = 1; i < 3; ++i) {
        const auto fields = lines[i].split(',');
        ASSERT_GE(fields.size(), 11);
        EXPECT_EQ(fields[3].toStdString(), "1") << "only the rows listed";
        EXPECT_EQ(fields[4].toStdString(), "出品者1");
    }
    EXPECT_EQ(lines[1].split(',')[6].toStdString(), "80");
    EXPECT_EQ(lines[2].split(',')[7].toStdString(), "3");
}

}  // namespace
