// The run history's window: the last thirty days as a chart, every pass
// newest first, one account or all, the totals of each day, the auctions
// the passes relisted and deleted (searched by id or any part of a title,
// or those of one pass), and what is shown saved as CSV for a spreadsheet.
// It reads the history; it changes nothing.
#include "window.h"

#include "history_chart.h"
#include "history_tables.h"
#include "pass_pictures.h"
#include "pictures_window.h"

#include "common_data.h"
#include "common_func.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace history_view;

// The most auctions one search shows, newest first.
constexpr std::size_t shown_at_most = 1000;

class HistoryWindow : public QWidget {
public:
    explicit HistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
        setWindowTitle(QString::fromUtf8("履歴 - ") + window_title());
        setObjectName("history_window");
        resize(900, 480);
        auto* layout = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel(QString::fromUtf8("表示するアカウント:")));
        account_ = new QComboBox;
        account_->setObjectName("history_account");
        account_->addItem(QString::fromUtf8("すべて"));
        for (int a = 0; a < common_data.num_account; ++a) account_->addItem(q("アカウント" + n_of(a)));
        top->addWidget(account_);
        top->addStretch(1);
        pages_button_ = new QPushButton(QString::fromUtf8("画面を見る"));
        pages_button_->setObjectName("history_pages");
        pages_button_->setToolTip(QString::fromUtf8("「処理ごと」で選んだ処理が、失敗したときに残した画面を表示します。"));
        pages_button_->setEnabled(false);
        top->addWidget(pages_button_);
        auto* save = new QPushButton(QString::fromUtf8("CSVファイルに保存"));
        save->setObjectName("history_save");
        top->addWidget(save);
        layout->addLayout(top);

        entries_ = new_entries(this, [this](const history::Entry& e) {
            const auto found = pages_.find({e.id, e.started});
            return found != pages_.end() ? found->second : 0;
        });
        days_ = new_days(this);
        auto* tabs = new QTabWidget;
        tabs->setObjectName("history_tabs");
        // The picture first: whether the month went well, at a glance.
        chart_ = new DayChart;
        tabs->addTab(chart_, QString::fromUtf8("直近30日"));
        auto* entries_view = new_view(entries_);
        entries_view->setObjectName("history_entries");
        tabs->addTab(entries_view, QString::fromUtf8("処理ごと"));
        auto* days_view = new_view(days_);
        days_view->setObjectName("history_days");
        tabs->addTab(days_view, QString::fromUtf8("日ごとの合計"));
        tabs->addTab(new_search_tab(), QString::fromUtf8("商品を探す"));
        tabs_ = tabs;
        layout->addWidget(tabs, 1);
        note_ = new QLabel;
        note_->setObjectName("history_note");
        note_->setWordWrap(true);
        layout->addWidget(note_);

        QObject::connect(account_, &QComboBox::currentIndexChanged, this, [this] {
            reload();
            if (!pass_shown_) search();
        });
        QObject::connect(save, &QPushButton::clicked, this, [this] { save_csv(); });
        // From a pass's row, the auctions it touched; from its mark, the
        // pages it kept.
        QObject::connect(entries_view, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
            if (!index.isValid()) return;
            const auto& pass = entries_->rows()[static_cast<std::size_t>(index.row())];
            if (index.column() == pages_column && pages_.contains({pass.id, pass.started})) open_pictures_window(this, pass);
            else show_pass(pass);
        });
        entries_view->setToolTip(QString::fromUtf8("行をダブルクリックすると、その処理で再出品・削除した商品を表示します。"
                                                   "「画面」の欄をダブルクリックすると、失敗したときの画面を表示します。"));
        entries_view_ = entries_view;
        QObject::connect(entries_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                         [this] { pages_button_->setEnabled(selected_pass_with_pages() != nullptr); });
        QObject::connect(pages_button_, &QPushButton::clicked, this, [this] {
            if (const auto* pass = selected_pass_with_pages()) open_pictures_window(this, *pass);
        });
        reload();
        // Measured on the rows in view, so as quick with thousands of rows;
        // the reason takes the room that is left.
        entries_view->resizeColumnsToContents();
        days_view->resizeColumnsToContents();
        views_ = {entries_view, days_view, findChild<QTableView*>("history_auctions")};
    }

    // Wide enough for every column of every table, as far as the screen
    // allows, and wholly on the screen the main window is on.
    void fit_into_screen() {
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
        if (!screen) return;
        const QRect room = screen->availableGeometry();
        int wanted = 900;
        for (const QTableView* view : views_) {
            if (!view) continue;
            const int scroll_bar = view->verticalScrollBar()->sizeHint().width();
            const int margins = layout()->contentsMargins().left() + layout()->contentsMargins().right();
            wanted = std::max(wanted, view->horizontalHeader()->length() + 2 * view->frameWidth() + scroll_bar + margins + 24);
        }
        // The window's frame lies outside its geometry; leave it room.
        const int frame = 16, title = 40;
        resize(std::min(wanted, room.width() - frame), std::min(480, room.height() - title));
        QRect placed(QPoint(), size() + QSize(frame, title));
        placed.moveCenter(parentWidget() ? parentWidget()->frameGeometry().center() : room.center());
        placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() - placed.width() + 1));
        placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() - placed.height() + 1));
        move(placed.topLeft());
        // Where the screen is narrower than the columns, the widest give way
        // (their whole text stays in the tooltip), so that every column is
        // in view and the last, the title, keeps room of its own.
        for (QTableView* view : views_) {
            if (!view) continue;
            const int scroll_bar = view->verticalScrollBar()->sizeHint().width();
            const int margins = layout()->contentsMargins().left() + layout()->contentsMargins().right();
            const int room_for_columns = width() - margins - 2 * view->frameWidth() - scroll_bar - 24;
            QHeaderView* header = view->horizontalHeader();
            const int last = header->count() - 1;
            const int title_room = 120;
            for (int guard = 0; guard < header->count() * 4; ++guard) {
                int total = title_room, widest = -1;
                for (int c = 0; c < last; ++c) {
                    total += header->sectionSize(c);
                    if (widest < 0 || header->sectionSize(c) > header->sectionSize(widest)) widest = c;
                }
                const int over = total - room_for_columns;
                if (over <= 0 || widest < 0) break;
                const QString title = view->model()->headerData(widest, Qt::Horizontal).toString();
                const int floor = std::max(60, header->fontMetrics().horizontalAdvance(title) + 16);
                const int shrunk = std::max(floor, header->sectionSize(widest) - over);
                if (shrunk == header->sectionSize(widest)) break;
                header->resizeSection(widest, shrunk);
            }
        }
    }

    // The auctions whose id or title holds the search field's text.
    void search() {
        pass_shown_ = false;
        const int index = account_->currentIndex();
        const std::string text = query_->text().trimmed().toStdString();
        auto found = common_data.history->search(text, shown_at_most,
                                                index > 0 ? std::optional<int>(index) : std::nullopt);
        std::string said;
        if (found.empty())
            said = text.empty() ? "まだ再出品・削除した商品の記録はありません。"
                                : "「" + text + "」を含むオークションID・商品名の記録はありません。";
        else if (found.size() == shown_at_most)
            said = "新しいものから " + std::to_string(shown_at_most) + " 件を表示しています。言葉を足すと絞り込めます。";
        else
            said = text.empty() ? "再出品・削除した商品の記録を、新しい順に " + std::to_string(found.size()) + " 件表示しています。"
                                : std::to_string(found.size()) + " 件見つかりました（新しい順）。";
        found_note_->setText(q(said));
        auctions_->set_rows(std::move(found));
    }
    // The auctions one pass touched, in the order it touched them.
    void show_pass(const history::Entry& pass) {
        pass_shown_ = true;
        // The search's words do not apply to what is listed now.
        query_->clear();
        auto touched = common_data.history->touched_by(pass.id);
        const std::string which = history::local_minute(pass.started) + " に始まったアカウント" +
                                  std::to_string(pass.account) + "の処理";
        // An auction relisted, refused and relisted again has a row each time:
        // the count is of auctions, the rows are said beside it.
        std::set<std::string> auctions;
        for (const auto& t : touched) auctions.insert(t.auction.id);
        const std::string rows = auctions.size() == touched.size()
                                     ? "（処理した順）。"
                                     : "（記録 " + std::to_string(touched.size()) + " 行、処理した順）。";
        found_note_->setText(q(touched.empty() ? which + "で、サイトが受け付けた再出品・削除はありません。"
                                               : which + "で再出品・削除した " + std::to_string(auctions.size()) +
                                                     " 件" + rows));
        auctions_->set_rows(std::move(touched));
        tabs_->setCurrentWidget(search_tab_);
    }

    // Read again whenever the window comes forward: a pass may have ended.
    void reload() {
        const int index = account_->currentIndex();
        auto rows = common_data.history->entries(index > 0 ? std::optional<int>(index) : std::nullopt);
        pages_.clear();
        for (const auto& [pass, count] : pictures::passes_with_pages(pictures::root_beside(common_data.history->file())))
            pages_.emplace(std::pair{pass.id, pass.started}, count);
        auto days = history::day_totals(rows);
        chart_->set_days(history::recent_days(
            days, std::chrono::floor<std::chrono::seconds>(common_data.clock()), 30));
        days_->set_rows(std::move(days));
        entries_->set_rows(std::move(rows));
        pages_button_->setEnabled(selected_pass_with_pages() != nullptr);
        // A file just saved stays said: the window comes forward again as
        // the file dialog closes, and reloads.
        if (!saved_.isEmpty())
            note_->setText(saved_);
        else if (common_data.history->file().empty())
            note_->setText(QString::fromUtf8("ユーザーのフォルダーの場所が分からないため、履歴は記録されていません。"));
        else if (entries_->rows().empty())
            note_->setText(QString::fromUtf8("まだ記録された処理はありません。"));
        else
            note_->setText(q("履歴は最長 " + std::to_string(history::kept_for.count()) + " 日分を保存します。"));
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && loaded_once_) {
            reload();
            if (!pass_shown_) search();
        }
        loaded_once_ = true;
        return QWidget::event(e);
    }

private:
    // The pass selected in its table, where it kept pages.
    const history::Entry* selected_pass_with_pages() const {
        if (!entries_view_) return nullptr;
        const QModelIndex current = entries_view_->selectionModel()->currentIndex();
        if (!current.isValid() || current.row() >= static_cast<int>(entries_->rows().size())) return nullptr;
        const auto& pass = entries_->rows()[static_cast<std::size_t>(current.row())];
        return pages_.contains({pass.id, pass.started}) ? &pass : nullptr;
    }

    QWidget* new_search_tab() {
        search_tab_ = new QWidget;
        search_tab_->setObjectName("history_search_tab");
        auto* column = new QVBoxLayout(search_tab_);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QString::fromUtf8("オークションID・商品名の一部:")));
        query_ = new QLineEdit;
        query_->setObjectName("history_search");
        query_->setPlaceholderText(QString::fromUtf8("例: 腕時計"));
        query_->setClearButtonEnabled(true);
        row->addWidget(query_, 1);
        auto* go = new QPushButton(QString::fromUtf8("検索"));
        go->setObjectName("history_search_button");
        row->addWidget(go);
        column->addLayout(row);
        auctions_ = new_auctions(this);
        auto* view = new_view(auctions_);
        view->setObjectName("history_auctions");
        column->addWidget(view, 1);
        found_note_ = new QLabel;
        found_note_->setObjectName("history_found");
        found_note_->setWordWrap(true);
        column->addWidget(found_note_);
        QObject::connect(query_, &QLineEdit::returnPressed, this, [this] { search(); });
        QObject::connect(go, &QPushButton::clicked, this, [this] { search(); });
        search();
        view->resizeColumnsToContents();
        return search_tab_;
    }

    void save_csv() {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        std::string day = history::local_minute(history::Seconds(now)).substr(0, 10);
        // What is shown is saved: the auctions on their tab, the passes elsewhere.
        const bool auctions = tabs_->currentWidget() == search_tab_;
        QFileDialog dialog(this, QString::fromUtf8(auctions ? "商品の記録をCSVファイルに保存" : "履歴をCSVファイルに保存"),
                           folder + (auctions ? "/osvenka-商品-" : "/osvenka-履歴-") + q(day) + ".csv",
                           QString::fromUtf8("CSV ファイル (*.csv)"));
        dialog.setObjectName("history_save_dialog");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("csv");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        const QString path = dialog.selectedFiles().front();
        const std::string csv = auctions ? history::to_csv(auctions_->rows()) : history::to_csv(entries_->rows());
        QFile file(path);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size()) &&
                             file.flush();
        if (written) {
            // Where it went, since the dialog that said so is gone.
            saved_ = q("CSVファイルを保存しました: " + QDir::toNativeSeparators(path).toStdString());
            note_->setText(saved_);
            return;
        }
        const std::string why = file.errorString().toStdString();
        file.close();
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8("確認"),
                        q("CSVファイルを保存できませんでした（" + path.toStdString() + "、" + why +
                          "）。保存する場所を変えて、もう一度お試しください。"),
                        QMessageBox::Ok, this);
        box.exec();
    }

    QComboBox* account_;
    QPushButton* pages_button_ = nullptr;
    QTableView* entries_view_ = nullptr;
    // The pages kept, by pass: its id and its start.
    std::map<std::pair<long long, history::Seconds>, int> pages_;
    QTabWidget* tabs_ = nullptr;
    QWidget* search_tab_ = nullptr;
    QLineEdit* query_ = nullptr;
    QLabel* found_note_ = nullptr;
    Auctions* auctions_ = nullptr;
    bool pass_shown_ = false;  // the auctions tab shows one pass's, not a search
    std::vector<QTableView*> views_;
    DayChart* chart_;
    Entries* entries_;
    Days* days_;
    QLabel* note_;
    QString saved_;  // where the last CSV file went
    bool loaded_once_ = false;
};

}  // namespace

void open_history_window() {
    auto* window = static_cast<HistoryWindow*>(common_data.history_window.data());
    if (!window) {
        if (!common_data.frm_main) return;
        window = new HistoryWindow(common_data.frm_main);
        common_data.history_window = window;
        window->fit_into_screen();
    } else {
        window->reload();
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
}
