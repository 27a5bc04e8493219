#include "common_data.h"
#include "main.h"
#include "pass_record.h"
#include "settings_file.h"
#include "window.h"
#include "run_shared.h"
#include "platform/process.h"
#include "test_env.h"
#include "case_name.h"

#include <ostream>

#include <QApplication>
#include <QLayout>
#include <QTranslator>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testenv::ToolTest;

std::string text_of(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text().toStdString();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
    return {};
}

std::vector<std::string> label_texts(QWidget* parent) {
    std::vector<std::string> out;
    for (auto* l : parent->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
}

class WindowTest : public ToolTest {};

TEST_F(WindowTest, TextsAndInitialStates) {
    EXPECT_EQ(common_data.frm_main->windowTitle().toStdString(), "Osvenka");
    EXPECT_EQ(text_of(common_data.frm_user), "アカウント設定");
    EXPECT_EQ(text_of(common_data.frm_now), "今すぐ再出品する");
    EXPECT_EQ(text_of(common_data.frm_sch), "毎日決まった時刻に再出品する");
    EXPECT_EQ(text_of(common_data.frm_status), "ステータス");
    EXPECT_EQ(label_texts(common_data.frm_user),
              (std::vector<std::string>{"ログイン ID1", "password1", "ログイン ID2", "password2", "ログイン ID3",
                                        "password3", "ログイン ID4", "password4", "即決価格"}));
    EXPECT_EQ(text_of(common_data.Btn_now), "処理開始");
    EXPECT_EQ(text_of(common_data.Btn_sch), "処理開始");
    EXPECT_EQ(text_of(common_data.Btn_stop), "処理停止");
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_EQ(status_color(), "") << "the first status uses the default colour";

    for (int a = 0; a < 4; ++a) {
        EXPECT_FALSE(common_data.Cb_account[a]->isChecked());
        EXPECT_TRUE(common_data.Cb_account[a]->text().isEmpty());
        EXPECT_TRUE(common_data.Cb_account[a]->isEnabled());
        EXPECT_TRUE(common_data.Ent_login_id[a]->isEnabled());
        EXPECT_TRUE(common_data.Ent_login_pass[a]->isEnabled());
        EXPECT_EQ(common_data.Ent_login_pass[a]->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(common_data.Ent_login_id[a]->text().isEmpty());
        EXPECT_TRUE(common_data.Ent_login_pass[a]->text().isEmpty());
    }
    for (QWidget* w : {static_cast<QWidget*>(common_data.Opt_hour), static_cast<QWidget*>(common_data.Opt_minute),
                       static_cast<QWidget*>(common_data.Btn_now), static_cast<QWidget*>(common_data.Btn_sch),
                       static_cast<QWidget*>(common_data.Btn_stop)})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(common_data.Ent_price_sokketsu->text().toStdString(), "800");
    EXPECT_FALSE(common_data.Ent_price_sokketsu->isEnabled());
}

// Each field shows its number of characters whole, and not many more:
// an ID of 30 digits, a password of 20, a price of 10.
// Qt's own dialogs and buttons speak the sellers' language too.
// A failure told in the title goes once the seller has seen it: a click in
// the window that stayed in front all along, or the next run's start.
TEST_F(WindowTest, TheTitlesFailureTextGoesOnceSeen) {
    common_data.frm_main->show();
    const QString plain = QString::fromUtf8(window_title());
    show_notice("アカウント1: 定期実行の再出品処理に失敗しました。", true);
    ASSERT_NE(common_data.frm_main->windowTitle(), plain);
    QTest::mouseClick(common_data.Cb_account[2], Qt::LeftButton);
    EXPECT_EQ(common_data.frm_main->windowTitle(), plain) << "a click in the window";
    common_data.Cb_account[2]->setChecked(false);

    show_notice("アカウント1: 定期実行の再出品処理に失敗しました。", true);
    ASSERT_NE(common_data.frm_main->windowTitle(), plain);
    begin_run();  // as a press of 処理開始 begins one
    EXPECT_EQ(common_data.frm_main->windowTitle(), plain) << "the next run";
}

TEST_F(WindowTest, QtsOwnTextsAreJapanese) {
    QTranslator japanese;
    ASSERT_TRUE(load_qt_japanese(japanese)) << "Qt's Japanese translations were not found";
    ASSERT_TRUE(QCoreApplication::installTranslator(&japanese));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "キャンセル");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:").toStdString(), "ファイル名(&N):");
    QCoreApplication::removeTranslator(&japanese);
}

TEST_F(WindowTest, FieldsShowTheirCharactersWhole) {
    common_data.frm_main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(common_data.frm_main));
    // True when the text, its cursor at the end, is not scrolled. A field
    // scrolls as it paints, so it is painted before it is asked; characters
    // are counted as digits, also where the field hides them behind dots.
    const auto shows_whole = [](QLineEdit* field, int chars) {
        const QString saved = field->text();
        const auto echo = field->echoMode();
        field->setEchoMode(QLineEdit::Normal);
        field->setText(QString());
        field->repaint();
        const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        const QString text(chars, QLatin1Char('0'));
        field->setText(text);
        field->setCursorPosition(chars);
        field->repaint();
        const int end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        field->setText(saved);
        field->setEchoMode(echo);
        return end - start == field->fontMetrics().horizontalAdvance(text);
    };
    const struct {
        const char* name;
        QLineEdit* field;
        int chars;
    } fields[] = {{"id", common_data.Ent_login_id[0], 30},
                  {"password", common_data.Ent_login_pass[0], 20},
                  {"price", common_data.Ent_price_sokketsu, 10}};
    for (const auto& f : fields) {
        EXPECT_TRUE(shows_whole(f.field, f.chars)) << f.name;
        EXPECT_FALSE(shows_whole(f.field, f.chars + 3)) << f.name << " is wider than its characters";
    }
}

// 650 x 380, unless the fonts at hand make the frames need more: then just
// what they need, so that no control is ever cut off.
TEST_F(WindowTest, OpensAt650By380OrWhatItsFramesNeed) {
    QWidget* window = common_data.frm_main;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QSize need = window->layout()->totalMinimumSize();
    EXPECT_EQ(window->width(), std::max(650, need.width()));
    EXPECT_EQ(window->height(), std::max(380, need.height()));
    for (QWidget* f : {static_cast<QWidget*>(common_data.frm_user), static_cast<QWidget*>(common_data.frm_now),
                       static_cast<QWidget*>(common_data.frm_sch), static_cast<QWidget*>(common_data.frm_status)})
        EXPECT_TRUE(window->rect().contains(f->geometry())) << "a frame is cut off";
}

// Everything the status frame can show at once — the status, the pass's
// progress, the last failure, a resumed schedule's line and the pass a
// killed program left unfinished — stands whole inside the frame and the
// window at the opening size.
TEST_F(WindowTest, TheStatusFrameHoldsAllItsLinesWhole) {
    QWidget* window = common_data.frm_main;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // As at the start: once the window shows.
    testenv::ConsoleCapture console;
    {
        // The program before was killed in the middle of a pass.
        history::Store killed;
        killed.set_file(common_data.history->file());
        const long long pass = killed.begin(history::Mode::Daily, 2, "seller2", std::chrono::system_clock::now());
        killed.taken(pass, 1, history::Action::RelistedWithoutPrice, {{"1001", "腕時計"}},
                     {.relisted = 1, .deleted = 0, .first = 350, .remaining = 350}, std::chrono::system_clock::now());
    }
    common_data.history->set_file(common_data.history->file());
    common_data.history->open(std::chrono::system_clock::now());
    show_stopped_passes();
    ASSERT_EQ(console.lines().size(), 1u) << console.text();
    EXPECT_NE(console.text().find("前回、アカウント2（seller2）の再出品処理（定期実行、"), std::string::npos) << console.text();
    EXPECT_EQ(common_data.Lbl_stopped->text().toStdString() + "\n", console.text()) << "the console and the window say the same";
    show_stopped_passes();
    EXPECT_EQ(console.lines().size(), 1u) << "said once";
    set_status_label("アカウント1の再出品処理中です", "red");
    set_progress(0, 350, 50);
    set_failure_label("前回の定期実行（12月30日 22:00）でアカウント2の再出品処理に失敗しました。一覧の見出しのクリックに失敗しました");
    set_resumed_label("前回の起動で予約した定期実行（毎日22:00、アカウント1・アカウント2・アカウント3・アカウント4）を、"
                      "パソコンの起動に合わせて再開しました");
    QApplication::processEvents();
    QTest::qWait(50);
    QWidget* frame = common_data.frm_status;
    EXPECT_TRUE(window->rect().contains(frame->geometry())) << "the status frame is cut off by the window";
    for (QWidget* w : std::initializer_list<QWidget*>{common_data.Lbl_status_value, common_data.Prg_pass,
                                                      common_data.Lbl_last_failure, common_data.Lbl_resumed,
                                                      common_data.Lbl_stopped}) {
        ASSERT_TRUE(w && w->isVisible());
        const QRect in_frame(w->mapTo(frame, QPoint(0, 0)), w->size());
        EXPECT_TRUE(frame->contentsRect().contains(in_frame)) << w->metaObject()->className() << " sticks out";
        if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        else
            EXPECT_GE(w->height(), w->sizeHint().height()) << w->metaObject()->className() << " is squashed";
    }
}

TEST_F(WindowTest, EnlargingTheWindowLeavesTheFramesAsTheyAre) {
    QWidget* frames[] = {common_data.frm_user, common_data.frm_now, common_data.frm_sch, common_data.frm_status};
    const int before = common_data.frm_user->width();
    for (QWidget* f : frames) EXPECT_EQ(f->width(), before) << "every frame is as wide as the widest";
    common_data.frm_main->resize(common_data.frm_main->width() + 400, common_data.frm_main->height() + 200);
    ASSERT_TRUE(testenv::wait_until([] { return common_data.frm_main->width() > 900; }, std::chrono::seconds(5)));
    QApplication::processEvents();
    for (QWidget* f : frames) EXPECT_EQ(f->width(), before) << "the extra room stays empty";
    // No padding beyond the frames' own 2 / 10: the window's grid adds none.
    EXPECT_EQ(common_data.frm_user->mapTo(common_data.frm_main.data(), QPoint(0, 0)), QPoint(10, 2));
    EXPECT_EQ(common_data.frm_main->layout()->contentsMargins(), QMargins());
    for (QWidget* f : frames) EXPECT_EQ(f->layout()->contentsMargins(), QMargins());
}

TEST_F(WindowTest, PasswordFieldsShowStars) {
    for (int a = 0; a < 4; ++a) {
        common_data.Ent_login_pass[a]->setText("secret");
        EXPECT_EQ(common_data.Ent_login_pass[a]->displayText().toStdString(), "******") << "password" << a + 1;
        EXPECT_EQ(common_data.Ent_login_pass[a]->text().toStdString(), "secret");
    }
}

// Pixels drawn in a clear blue (the text's own colour, not its antialiased
// edges or the grey of frames and fields).
int blue_pixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.blue() > 180 && c.red() < 90 && c.green() < 90;
        }
    return n;
}

TEST_F(WindowTest, FrameCaptionsAreBlueAndNothingElseIs) {
    common_data.frm_main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(common_data.frm_main));
    for (QGroupBox* box : {common_data.frm_user.data(), common_data.frm_now.data(), common_data.frm_sch.data(),
                           common_data.frm_status.data()}) {
        const std::string title = box->title().toStdString();
        // The caption's strip at the top holds the blue, and nothing below it does.
        const int caption = box->fontMetrics().height() + 4;
        EXPECT_GT(blue_pixels(box->grab(QRect(0, 0, box->width(), caption)).toImage()), 20) << title;
        EXPECT_EQ(blue_pixels(box->grab(QRect(0, caption, box->width(), box->height() - caption)).toImage()), 0)
            << title << ": the controls keep their own colours";
    }
}

TEST_F(WindowTest, MenusOfferEveryHourAndMinute) {
    auto entries = [](QComboBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    };
    const auto hours = entries(common_data.Opt_hour);
    const auto minutes = entries(common_data.Opt_minute);
    ASSERT_EQ(hours.size(), 24u);
    ASSERT_EQ(minutes.size(), 60u);
    EXPECT_EQ(hours.front(), "00時");
    EXPECT_EQ(hours.back(), "23時");
    EXPECT_EQ(minutes[7], "07分");
    EXPECT_EQ(minutes.back(), "59分");
    EXPECT_EQ(common_data.Opt_hour->currentText().toStdString(), "22時");
    EXPECT_EQ(common_data.Opt_minute->currentText().toStdString(), "00分");
    EXPECT_EQ(common_data.SV_hour, "22時");
    EXPECT_EQ(common_data.SV_minute, "00分");
    for (QComboBox* menu : {common_data.Opt_hour.data(), common_data.Opt_minute.data()}) {
        EXPECT_EQ(menu->font().family().toStdString(), "Helvetica");
        EXPECT_EQ(menu->font().pointSize(), 12);
    }
    common_data.Opt_minute->setCurrentIndex(37);
    EXPECT_EQ(common_data.SV_minute, "37分") << "the selection is bound";
}

TEST_F(WindowTest, PriceCannotBeTyped) {
    QTest::keyClicks(common_data.Ent_price_sokketsu, "123");
    EXPECT_EQ(common_data.Ent_price_sokketsu->text().toStdString(), "800");
}

TEST_F(WindowTest, CheckBoxesAreBound) {
    QTest::mouseClick(common_data.Cb_account[2], Qt::LeftButton);
    EXPECT_TRUE(common_data.BV_account[2]);
    EXPECT_FALSE(common_data.BV_account[1]);
}

// ------------------------------------------------------------ settings file

class SettingsTest : public ToolTest {
protected:
    testenv::TempDir temp{"settings"};
    const fs::path dir = temp.path;
    std::string saved_argv0;
    void SetUp() override {
        ToolTest::SetUp();
        saved_argv0 = common_data.argv0;
        common_data.argv0 = (dir / "osvenka").string();
    }
    void TearDown() override {
        common_data.argv0 = saved_argv0;
        ToolTest::TearDown();
    }
    void write(const std::string& text) { std::ofstream(dir / "default.ini", std::ios::binary) << text; }
    std::string field(QPointer<QLineEdit> f) { return f->text().toStdString(); }
};

TEST_F(SettingsTest, FillsTheFourRows) {
    write("; accounts\n[LOGIN]\nid1 = shop:main\npassword1 = 50%%off\nid2 = two\npassword2 = pw2\n"
          "ID3 = THREE\npassword3 = pw3\nid4 =\npassword4 = pw4\n");
    common_data.flag_end = true;
    read_inifile();
    EXPECT_EQ(common_data.path_inifile, (dir / "default.ini").string());
    EXPECT_EQ(field(common_data.Ent_login_id[0]), "shop:main");
    EXPECT_EQ(field(common_data.Ent_login_pass[0]), "50%off");
    EXPECT_EQ(field(common_data.Ent_login_id[1]), "two");
    EXPECT_EQ(field(common_data.Ent_login_id[2]), "THREE");
    EXPECT_EQ(field(common_data.Ent_login_pass[2]), "pw3");
    EXPECT_EQ(field(common_data.Ent_login_id[3]), "");
    EXPECT_EQ(field(common_data.Ent_login_pass[3]), "pw4");
    EXPECT_FALSE(common_data.flag_end);
    EXPECT_EQ(common_data.webdriver_url, "") << "without [WEBDRIVER] the tool starts its own driver";
}

// [MAIL] as the tool takes it: the port follows the security where it is
// not written, the password stays as written, and no section means no mail.
TEST_F(SettingsTest, MailSettingsAreTakenAsWritten) {
    const std::string login = "[LOGIN]\nid1 = a\npassword1 = a\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n";
    // The file read again, as at a new start: the fields it fills empty first.
    const auto read_anew = [&](const std::string& text) {
        for (int a = 0; a < 4; ++a) {
            common_data.Ent_login_id[a]->clear();
            common_data.Ent_login_pass[a]->clear();
        }
        write(text);
        read_inifile();
    };
    write(login + "[MAIL]\nserver = smtp.example.jp\nsecurity = ssl\nuser = a@example.jp\npassword = 50%%:off\n"
                  "from = a@example.jp\nto = b@example.jp\nsummary = yes\n");
    read_inifile();
    ASSERT_TRUE(common_data.mail);
    EXPECT_EQ(common_data.mail->server.host, "smtp.example.jp");
    EXPECT_EQ(common_data.mail->server.port, 465);
    EXPECT_TRUE(common_data.mail->server.implicit_tls);
    EXPECT_EQ(common_data.mail->server.password, "50%:off");
    EXPECT_EQ(common_data.mail->to, "b@example.jp");
    EXPECT_TRUE(common_data.mail->summary);
    read_anew(login + "[MAIL]\nserver = smtp.example.jp\nfrom = a@example.jp\nto = a@example.jp\n");
    ASSERT_TRUE(common_data.mail);
    EXPECT_EQ(common_data.mail->server.port, 587);
    EXPECT_FALSE(common_data.mail->server.implicit_tls) << "STARTTLS, never in the clear";
    EXPECT_FALSE(common_data.mail->summary);
    // A certificate file named without a folder is the one beside default.ini,
    // wherever the tool was started from.
    std::ofstream(dir / "company-ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    read_anew(login + "[MAIL]\nserver = smtp.example.jp\nca_file = company-ca.pem\nfrom = a@example.jp\nto = a@example.jp\n");
    ASSERT_TRUE(common_data.mail);
    EXPECT_EQ(fs::path(common_data.mail->server.ca_file), fs::absolute(dir / "company-ca.pem").lexically_normal());
    write(login);
    read_inifile();
    EXPECT_FALSE(common_data.mail);
}

// The [WEBDRIVER] url as the tool takes it. Passwords typed into the
// site's pages travel to the endpoint: plain http:// to another computer
// is told once, a local or encrypted one not.
struct EndpointCase {
    const char* name;
    const char* url;       // as written
    const char* taken;     // as the tool uses it ("": the tool's own driver)
    bool told_in_clear;
};

inline void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }

class EndpointSetting : public SettingsTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointSetting, IsTakenAndToldWhenInClear) {
    const auto& c = GetParam();
    const std::string login = "[LOGIN]\nid1 = a\npassword1 = a\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n";
    const std::string warning = "暗号化されない http:// で別のコンピューターを指しています";
    testenv::ConsoleCapture console;
    write(login + "[WEBDRIVER]\nurl = " + c.url + "\n");
    common_data.webdriver_url = "http://127.0.0.1:1";  // what a reading before left
    read_inifile();
    EXPECT_EQ(common_data.webdriver_url, c.taken);
    const auto lines = console.lines();
    const auto n = std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(warning) != std::string::npos; });
    EXPECT_EQ(n, c.told_in_clear ? 1 : 0) << console.text();
    EXPECT_EQ(console.text().find("password1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointSetting,
    ::testing::Values(EndpointCase{"local_driver", "http://127.0.0.1:9515/", "http://127.0.0.1:9515", false},
                      EndpointCase{"empty_is_off", "", "", false},
                      EndpointCase{"hub_in_clear", "http://selenium_hub:4444/wd/hub", "http://selenium_hub:4444/wd/hub", true},
                      EndpointCase{"localhost", "http://localhost:4444", "http://localhost:4444", false},
                      EndpointCase{"encrypted", "https://grid.example/wd/hub", "https://grid.example/wd/hub", false}),
    testenv::case_name);

// What lies at the settings file's path.
enum class Shape { Text, Folder, Fifo, DeviceLink, Huge };

struct BadFile {
    const char* name;
    const char* text;  // nullptr: no file at all
    const char* says;  // part of the message
    Shape shape = Shape::Text;
    const char* never_says = nullptr;  // a hint that would break a right line
};
// Names the case in test listings.
inline void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class BadSettings : public SettingsTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettings, ToldClearlyWithThePathAndNoPassword) {
    const fs::path file = dir / "default.ini";
    switch (GetParam().shape) {
    case Shape::Text:
        if (GetParam().text) write(GetParam().text);
        break;
    case Shape::Folder:
        fs::create_directory(file);
        break;
    case Shape::Fifo:  // opening it for reading would wait for a writer for ever
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
    case Shape::DeviceLink:  // reading it would never end
        fs::create_symlink("/dev/zero", file);
        break;
    case Shape::Huge: {
        std::ofstream out(file, std::ios::binary);
        out << "[LOGIN]\nid1 = a\npassword1 = hunter2\n";
        for (int i = 0; i < 20000; ++i) out << "; " << std::string(60, 'x') << "\n";
        break;
    }
    }
    try {
        read_inifile();
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find((dir / "default.ini").string()), std::string::npos) << msg;
        EXPECT_NE(msg.find(GetParam().says), std::string::npos) << msg;
        if (GetParam().never_says) {
            EXPECT_EQ(msg.find(GetParam().never_says), std::string::npos) << msg;
        }
        EXPECT_EQ(msg.find("hunter2"), std::string::npos) << msg;
    }
    for (int a = 0; a < 4; ++a) EXPECT_TRUE(common_data.Ent_login_pass[a]->text().isEmpty());
}

const char* const full_rest = "id2 = b\npassword2 = hunter2\nid3 = c\npassword3 = c\nid4 = d\npassword4 = d\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BadSettings,
    ::testing::Values(
        BadFile{"missing_file", nullptr, "ファイルが見つかりません"},
        BadFile{"no_login_section", "[LOGON]\nid1 = a\npassword1 = hunter2\n", "セクション [LOGIN] がありません"},
        // What was probably meant: a section in other case, a key a letter away.
        BadFile{"login_section_in_lower_case", "[login]\nid1 = a\npassword1 = hunter2\n",
                "セクション [LOGIN] がありません。[login] と書かれたセクションがありますが、セクション名は大文字と小文字を"
                "区別します。[LOGIN] と書いてください。"},
        BadFile{"misspelled_key", "[LOGIN]\nid1 = a\npasword1 = hunter2\n",
                "セクション [LOGIN] にキー「password1」がありません。3 行目の「pasword1」のことでしたら、「password1」と"
                "書き直してください。"},
        BadFile{"missing_key", "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 = b\n",
                "キー「password2」「id3」「password3」「id4」「password4」がありません"},
        // A hint names only a line whose key the file does not need.
        BadFile{"key_with_a_word_before_it",
                "[LOGIN]\nloginid1 = seller1\npassword1 = hunter2\nid2 = b\npassword2 = b\nid3 = c\npassword3 = c\n"
                "id4 = d\npassword4 = d\n",
                "セクション [LOGIN] にキー「id1」がありません。2 行目の「loginid1」のことでしたら、「id1」と書き直してください。",
                Shape::Text, "「id2」"},
        BadFile{"misspelled_key_of_account_two",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 = b\npasword2 = b\nid3 = c\npassword3 = c\n"
                "id4 = d\npassword4 = d\n",
                "5 行目の「pasword2」のことでしたら、「password2」と書き直してください。", Shape::Text, "3 行目"},
        BadFile{"accounts_left_out", "[LOGIN]\nid1 = a\npassword1 = hunter2\n",
                "セクション [LOGIN] にキー「id2」「password2」「id3」「password3」「id4」「password4」がありません。"
                "使わないアカウントの行も消さずに、「id2 =」のように = のあとを空けて書いてください。",
                Shape::Text, "のことでしたら"},
        BadFile{"lone_percent", "[LOGIN]\nid1 = a\npassword1 = hunter2%\nid2 = b\npassword2 = x\nid3 = c\n"
                                "password3 = c\nid4 = d\npassword4 = d\n",
                "「%%」"},
        BadFile{"reference_into_password", "[LOGIN]\nid1 = a\npassword1 = %(hunter2)s\nid2 = b\npassword2 = x\n"
                                           "id3 = c\npassword3 = c\nid4 = d\npassword4 = d\n",
                "キー「password1」"},
        BadFile{"duplicate_key", "[LOGIN]\nid1 = a\npassword1 = hunter2\nID1 = again\n", "4行目"},
        BadFile{"duplicate_section", "[LOGIN]\nid1 = a\n[LOGIN]\npassword1 = hunter2\n", "3行目"},
        BadFile{"byte_order_mark", "\xEF\xBB\xBF[LOGIN]\nid1 = a\npassword1 = hunter2\n", "BOM なしの UTF-8"},
        BadFile{"invalid_utf8", "[LOGIN]\nid1 = a\npassword1 = hunter2\xff\n", "3行目: 文字コードが UTF-8 ではありません"},
        BadFile{"unreadable_line", "[LOGIN]\nid1 = a\nhunter2\n", "3行目: この行を読み取れません"},
        BadFile{"unreadable_line_after_cr_line_ends", "[LOGIN]\rid1 = a\r\npassword1 = x\rhunter2\n",
                "4行目: この行を読み取れません"},
        BadFile{"invalid_utf8_after_cr_line_ends", "[LOGIN]\rid1 = a\rpassword1 = hunter2\xff\n",
                "3行目: 文字コードが UTF-8 ではありません"},
        BadFile{"references_without_end",
                "[LOGIN]\nid1 = %(k0)s\npassword1 = hunter2\nid2 = b\npassword2 = b\nid3 = c\npassword3 = c\n"
                "id4 = d\npassword4 = d\n"
                "k0 = %(k1)s%(k1)s%(k1)s%(k1)s%(k1)s%(k1)s%(k1)s%(k1)s%(k1)s%(k1)s\n"
                "k1 = %(k2)s%(k2)s%(k2)s%(k2)s%(k2)s%(k2)s%(k2)s%(k2)s%(k2)s%(k2)s\n"
                "k2 = %(k3)s%(k3)s%(k3)s%(k3)s%(k3)s%(k3)s%(k3)s%(k3)s%(k3)s%(k3)s\n"
                "k3 = %(k4)s%(k4)s%(k4)s%(k4)s%(k4)s%(k4)s%(k4)s%(k4)s%(k4)s%(k4)s\n"
                "k4 = %(k5)s%(k5)s%(k5)s%(k5)s%(k5)s%(k5)s%(k5)s%(k5)s%(k5)s%(k5)s\n"
                "k5 = %(k6)s%(k6)s%(k6)s%(k6)s%(k6)s%(k6)s%(k6)s%(k6)s%(k6)s%(k6)s\n"
                "k6 = %(k7)s%(k7)s%(k7)s%(k7)s%(k7)s%(k7)s%(k7)s%(k7)s%(k7)s%(k7)s\n"
                "k7 = %(k8)s%(k8)s%(k8)s%(k8)s%(k8)s%(k8)s%(k8)s%(k8)s%(k8)s%(k8)s\n"
                "k8 =\n",
                "キー「id1」の値は、「%(名前)s」による参照を展開すると長くなりすぎます"},
        BadFile{"webdriver_url_not_http",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\n" "id2 = b\npassword2 = b\nid3 = c\npassword3 = c\nid4 = d\n"
                "password4 = d\n[WEBDRIVER]\nurl = 127.0.0.1:9515\n",
                "[WEBDRIVER] の url は WebDriver の接続先として使えません"},
        BadFile{"webdriver_url_with_a_password",
                "[LOGIN]\nid1 = a\npassword1 = a\nid2 = b\npassword2 = b\nid3 = c\npassword3 = c\nid4 = d\n"
                "password4 = d\n[WEBDRIVER]\nurl = http://me:hunter2@grid.example:4444\n",
                "[WEBDRIVER] の url は WebDriver の接続先として使えません"},
        BadFile{"webdriver_section_without_url", "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 = b\npassword2 = b\n"
                "id3 = c\npassword3 = c\nid4 = d\npassword4 = d\n[WEBDRIVER]\nuri = http://127.0.0.1:9515\n",
                "キー「url」がありません"},
        // Mail settings that could not send a mail are said at start, not on the night.
        BadFile{"mail_without_a_recipient",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nuser = a@example.jp\npassword = hunter2\nfrom = a@example.jp\n",
                "[MAIL] に「to」がありません"},
        BadFile{"mail_port_not_a_number",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nport = 58x\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] の port は 587 のような数字で書いてください"},
        BadFile{"mail_port_out_of_range",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nport = 99999\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] の port「99999」はポート番号の範囲（1～65535）を外れています"},
        BadFile{"mail_port_zero",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nport = 0\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] の port「0」はポート番号の範囲（1～65535）を外れています"},
        BadFile{"mail_port_465_with_starttls",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nport = 465\nsecurity = starttls\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] の port 465 と security starttls の組み合わせでは接続できません。465 番ポートには security = ssl と"
                "書いてください。"},
        // Left out, security is starttls, which no server on 465 speaks.
        BadFile{"mail_port_465_without_security",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nport = 465\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] に security = ssl の行を書き加えてください"},
        BadFile{"mail_ca_file_not_there",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nca_file = company-ca.pem\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] の ca_file に書かれた証明書のファイルが見つかりません。"},
        BadFile{"mail_port_587_with_ssl",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nport = 587\nsecurity = ssl\nfrom = a@example.jp\nto = a@example.jp\n",
                "587 番ポートには security = starttls と書いてください。"},
        BadFile{"mail_security_unknown",
                "[LOGIN]\nid1 = a\npassword1 = hunter2\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n"
                "[MAIL]\nserver = smtp.example.jp\nsecurity = none\nfrom = a@example.jp\nto = a@example.jp\n",
                "[MAIL] の security は starttls（587 番ポート）か ssl（465 番ポート）と書いてください"},
        BadFile{"folder", nullptr, "ふつうのファイルではありません", Shape::Folder},
        BadFile{"fifo", nullptr, "ふつうのファイルではありません", Shape::Fifo},
        BadFile{"link_to_a_device", nullptr, "ふつうのファイルではありません", Shape::DeviceLink},
        BadFile{"larger_than_a_megabyte", nullptr, "ファイルが大きすぎます", Shape::Huge}),
    testenv::case_name);

// The real program, started by full path from another folder, reads the
// file beside itself: a bad file there is reported although the current
// folder holds a good one.
TEST(Startup, ReadsTheFileBesideTheExecutable) {
    testenv::TempDir temp("startup");
    const fs::path& dir = temp.path;
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "elsewhere");
    fs::copy_file(OSVENKA_BINARY, dir / "app/osvenka");
    std::ofstream(dir / "app/default.ini") << "\xEF\xBB\xBF[LOGIN]\nid1 = a\n";
    std::ofstream(dir / "elsewhere/default.ini") << "[LOGIN]\nid1 = a\n";
    // The box waits for a user who never comes: timeout ends the program
    // with SIGTERM after ten seconds (status 124), or, should that not end
    // it, with SIGKILL five seconds later (status 137).
    // Its log and lock in the test's folder, never the user's own.
    const std::string cmd = "cd " + (dir / "elsewhere").string() + " && XDG_STATE_HOME=" + (dir / "state").string() +
                            " QT_QPA_PLATFORM=offscreen timeout -k 5 10 " + (dir / "app/osvenka").string();
    const auto result = proc::run_capture({"/bin/sh", "-c", cmd}, std::chrono::seconds(30));
    EXPECT_EQ(result.exit_code, 124) << "the box did not wait, or SIGTERM did not end the program: " << result.output;
    EXPECT_NE(result.output.find((dir / "app/default.ini").string()), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("BOM"), std::string::npos) << result.output;
    fs::remove_all(dir);
}

// The progress bar as a pass sets it: busy before a count is known, rows
// worked off against the first count, never below nothing done nor past
// everything, and in thousandths where the count is too long for the bar.
struct ProgressCase {
    const char* name;
    std::optional<long long> first, remaining;
    const char* format;
    int value, maximum;
};

inline void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressBar : public ToolTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressBar, ShowsTheRowsWorkedOff) {
    const auto& c = GetParam();
    common_data.frm_main->show();
    set_progress(1, c.first, c.remaining);
    QProgressBar* bar = common_data.Prg_pass.data();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->format().toStdString(), c.format);
    EXPECT_EQ(bar->toolTip(), bar->format());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), c.maximum);
    // A range of 0 to 0 is Qt's busy bar, which shows no value.
    if (c.maximum > 0) {
        EXPECT_EQ(bar->value(), c.value);
    }
    hide_progress();
    EXPECT_FALSE(bar->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressBar,
    ::testing::Values(ProgressCase{"count_not_known_yet", std::nullopt, std::nullopt, "アカウント2: 件数を確認しています", 0, 0},
                      ProgressCase{"part_done", 320, 120, "アカウント2: 残り 120 / 320 件", 200, 320},
                      ProgressCase{"all_done", 320, 0, "アカウント2: 残り 0 / 320 件", 320, 320},
                      ProgressCase{"list_grew_past_its_first_count", 100, 150, "アカウント2: 残り 150 / 100 件", 0, 100},
                      ProgressCase{"empty_from_the_start", 0, 0, "アカウント2: 残り 0 / 0 件", 0, 1},
                      ProgressCase{"too_long_for_the_bar", 3000000, 1000000, "アカウント2: 残り 1000000 / 3000000 件", 666,
                                   1000}),
    testenv::case_name);

}  // namespace
