// A window on one pass's pages: the picture, what the pass was doing, what
// went wrong and what it looked for, the page's address; back and forth
// between them, and a button that opens their folder for the page's HTML.
#include "pictures_window.h"

#include "common_data.h"
#include "common_func.h"
#include "history.h"
#include "pass_pictures.h"
#include "platform/system.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

class PicturesWindow : public QWidget {
public:
    PicturesWindow(QWidget* parent, const history::Entry& pass, std::vector<pictures::Kept> pages,
                   const std::filesystem::path& folder)
        : QWidget(parent, Qt::Window), pages_(std::move(pages)) {
        setObjectName("pictures_window");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(q("画面 — アカウント" + std::to_string(pass.account) + " " + history::local_minute(pass.started) +
                         " に始まった処理"));
        auto* layout = new QVBoxLayout(this);
        counter_ = new QLabel;
        counter_->setObjectName("pictures_counter");
        layout->addWidget(counter_);
        words_ = new QLabel;
        words_->setObjectName("pictures_words");
        words_->setWordWrap(true);
        words_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(words_);
        image_ = new QLabel;
        image_->setObjectName("pictures_image");
        image_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* scroll = new QScrollArea;
        scroll->setWidget(image_);
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll, 1);

        auto* buttons = new QHBoxLayout;
        previous_ = new QPushButton(QString::fromUtf8("前の画面"));
        previous_->setObjectName("pictures_previous");
        next_ = new QPushButton(QString::fromUtf8("次の画面"));
        next_->setObjectName("pictures_next");
        auto* open = new QPushButton(QString::fromUtf8("フォルダーを開く"));
        open->setObjectName("pictures_open_folder");
        const QString where = QDir::toNativeSeparators(q(sys::utf8(folder)));
        open->setToolTip(where);
        open->setEnabled(!pages_.empty());
        auto* close = new QPushButton(QString::fromUtf8("閉じる"));
        buttons->addWidget(previous_);
        buttons->addWidget(next_);
        buttons->addStretch(1);
        buttons->addWidget(open);
        buttons->addWidget(close);
        layout->addLayout(buttons);

        QObject::connect(previous_, &QPushButton::clicked, this, [this] { show_page(shown_ - 1); });
        QObject::connect(next_, &QPushButton::clicked, this, [this] { show_page(shown_ + 1); });
        const QUrl url = QUrl::fromLocalFile(q(sys::utf8(folder)));
        QObject::connect(open, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);
        resize(980, 720);
        show_page(0);
    }

private:
    void show_page(int index) {
        if (pages_.empty()) {
            counter_->setText(QString::fromUtf8("この処理の画面は残っていません。"));
            words_->setText(q("画面は古いものから消えます（" + std::to_string(history::kept_for.count()) +
                              " 日より前のもの、または合わせて 200 MB を超えた分）。"));
            previous_->setEnabled(false);
            next_->setEnabled(false);
            return;
        }
        shown_ = std::clamp(index, 0, static_cast<int>(pages_.size()) - 1);
        const auto& page = pages_[static_cast<std::size_t>(shown_)];
        const auto& w = page.words;
        counter_->setText(q(std::to_string(shown_ + 1) + " / " + std::to_string(pages_.size()) + " 枚目"));
        std::string text = "日時: " + format_timestamp(w.at) + "\n手順: " + w.step + "\n起きたこと: " + w.problem;
        if (!w.looked_for.empty()) text += "\n探したもの・原因: " + w.looked_for;
        if (!w.address.empty()) text += "\nページのアドレス: " + w.address;
        if (!w.no_picture.empty()) text += "\n画面: " + w.no_picture;
        words_->setText(q(text));
        QPixmap picture;
        if (!page.picture.empty()) picture.load(q(sys::utf8(page.picture)), "PNG");
        if (picture.isNull()) {
            image_->setPixmap({});
            image_->setText(QString::fromUtf8(w.no_picture.empty() ? "画面の画像を開けませんでした。"
                                                                   : "この手順の画面の画像はありません。"));
        } else {
            image_->setText({});
            image_->setPixmap(picture);
        }
        previous_->setEnabled(shown_ > 0);
        next_->setEnabled(shown_ + 1 < static_cast<int>(pages_.size()));
    }

    std::vector<pictures::Kept> pages_;
    int shown_ = 0;
    QLabel* counter_;
    QLabel* words_;
    QLabel* image_;
    QPushButton* previous_;
    QPushButton* next_;
};

}  // namespace

void open_pictures_window(QWidget* parent, const history::Entry& pass) {
    const auto root = pictures::root_beside(common_data.history->file());
    const pictures::Pass key{pass.id, pass.started};
    auto* window = new PicturesWindow(parent, pass, pictures::of_pass(root, key), pictures::folder_of(root, key));
    window->show();
    window->raise();
    window->activateWindow();
}
