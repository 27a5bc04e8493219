// The start-up benchmark's baseline: a bare Qt window with the same widgets,
// texts and sizes as the tool's first window, and nothing else: no style
// sheets, no settings file, no helper process, no work before it shows.
// Built twice: alone, and linked against the libraries the tool loads at
// start (libcurl, OpenSSL, libzip).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Osvenka baseline");
    window.resize(650, 380);
    auto* grid = new QGridLayout(&window);
    const auto frame = [&](int row, const char* caption) {
        auto* box = new QGroupBox(QString::fromUtf8(caption));
        grid->addWidget(box, row, 0, Qt::AlignTop);
        return new QGridLayout(box);
    };
    const auto field = [](int chars) {
        auto* f = new QLineEdit;
        f->setFixedWidth(f->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars);
        return f;
    };
    auto* user = frame(0, "アカウント設定");
    for (int a = 0; a < 4; ++a) {
        user->addWidget(new QCheckBox, a, 0);
        user->addWidget(new QLabel(QString::fromUtf8("ログイン ID") + QString::number(a + 1)), a, 1);
        user->addWidget(field(30), a, 2);
        user->addWidget(new QLabel("password" + QString::number(a + 1)), a, 3);
        auto* pass = field(20);
        pass->setEchoMode(QLineEdit::Password);
        user->addWidget(pass, a, 4);
    }
    user->addWidget(new QLabel(QString::fromUtf8("即決価格")), 0, 5);
    auto* price = field(10);
    price->setText("800");
    price->setEnabled(false);
    user->addWidget(price, 0, 6);
    frame(1, "今すぐ再出品する")->addWidget(new QPushButton(QString::fromUtf8("処理開始")), 0, 0);
    auto* sch = frame(2, "毎日決まった時刻に再出品する");
    int col = 0;
    for (const int n : {24, 60}) {
        auto* menu = new QComboBox;
        menu->setFont(QFont("Helvetica", 12));
        for (int i = 0; i < n; ++i)
            menu->addItem(QString::number(i).rightJustified(2, '0') + QString::fromUtf8(n == 24 ? "時" : "分"));
        sch->addWidget(menu, 0, col++);
    }
    sch->addWidget(new QPushButton(QString::fromUtf8("処理開始")), 1, 0);
    sch->addWidget(new QPushButton(QString::fromUtf8("処理停止")), 1, 1);
    frame(3, "ステータス")->addWidget(new QLabel(QString::fromUtf8("待機中")), 0, 0);
    window.show();
    return app.exec();
}
