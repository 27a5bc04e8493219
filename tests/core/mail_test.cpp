// Mail to the seller, sent to a real SMTP server on loopback with STARTTLS
// and a login: what arrives, as a mail program shows it; and what the
// seller is told when the settings or the server are wrong.
#include "mail_notice.h"
#include "common_data.h"
#include "case_name.h"
#include "smtp_server.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

const char* const password = "p@ss:ワード%";

class MailTest : public ::testing::Test {
protected:
    testenv::SmtpServer smtp{"seller@example.jp", password};
    testenv::ConsoleCapture console;
    void TearDown() override { common_data.mail.reset(); }
    void use(mail::Server server, bool summary = false) {
        common_data.mail = MailSettings{std::move(server), "osvenka@example.jp", "seller@example.jp", summary};
    }
};

TEST_F(MailTest, AFailedNightArrivesEncryptedWithItsJapaneseIntact) {
    use(smtp.server(password));
    const std::string text = "アカウント2: 定期実行の再出品処理に失敗しました。一覧の見出しのクリックに失敗しました";
    mail_job_end(text, true);
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u) << console.text();
    EXPECT_TRUE(mails[0].tls) << "the login and the mail went over TLS";
    EXPECT_TRUE(mails[0].logged_in);
    EXPECT_EQ(mails[0].from, "osvenka@example.jp");
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"seller@example.jp"});
    EXPECT_EQ(mails[0].subject, "Osvenka: 定期実行の再出品処理に失敗しました");
    // Lines end in CRLF, as text in a mail must.
    EXPECT_TRUE(mails[0].body.starts_with(text + "\r\n\r\n")) << mails[0].body;
    EXPECT_NE(mails[0].body.find("このメールは Osvenka が自動で送信しました"), std::string::npos);
    EXPECT_EQ(console.count_ending("結果をメールで seller@example.jp に送りました。"), 1) << console.text();
    EXPECT_EQ(console.text().find(password), std::string::npos);
}

// A night that went through is mailed only when the seller asked for it.
TEST_F(MailTest, ANightThatWentThroughOnlyWhenASummaryIsAskedFor) {
    use(smtp.server(password));
    mail_job_end("アカウント1: 120件を再出品、3件を削除しました", false);
    EXPECT_TRUE(smtp.mails().empty());
    use(smtp.server(password), true);
    mail_job_end("アカウント1: 120件を再出品、3件を削除しました", false);
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u) << console.text();
    EXPECT_EQ(mails[0].subject, "Osvenka: 定期実行の再出品処理の結果");
}

TEST_F(MailTest, TheTestMailSaysWhereItWent) {
    use(smtp.server(password));
    const auto [sent, text] = send_test_mail();
    EXPECT_TRUE(sent) << text;
    EXPECT_EQ(text, "テストメールを seller@example.jp に送りました。届いているか確かめてください。");
    ASSERT_EQ(smtp.mails().size(), 1u);
    EXPECT_EQ(smtp.mails()[0].subject, "Osvenka: テストメール");
    common_data.mail.reset();
    EXPECT_FALSE(send_test_mail().first);
}

// What goes wrong is said in the seller's words, naming what to check in
// default.ini, and never with the password; nothing arrives.
struct ProblemCase {
    const char* name;
    std::function<mail::Server(const testenv::SmtpServer&)> server;
    mail::Error::Kind kind;
    const char* says;
    bool password_reaches_the_server = false;  // only where it is the password that is wrong
};
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class MailProblem : public MailTest, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(MailProblem, IsSaidPlainlyAndNothingIsSent) {
    const auto server = GetParam().server(smtp);
    try {
        mail::send(server, {"osvenka@example.jp", "seller@example.jp", "件名", "本文"});
        FAIL() << "sent";
    } catch (const mail::Error& e) {
        EXPECT_EQ(e.kind, GetParam().kind) << e.what();
        EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
    }
    use(server);
    const auto [sent, text] = send_test_mail();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(text.starts_with("テストメールを送れませんでした。メールサーバー（127.0.0.1:")) << text;
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_TRUE(smtp.mails().empty());
    EXPECT_EQ(smtp.logins(), GetParam().password_reaches_the_server ? 2 : 0) << "a login went to the server";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailProblem,
    ::testing::Values(
        ProblemCase{"wrong_password",
                    [](const testenv::SmtpServer& s) { return s.server("not-the-password"); }, mail::Error::Kind::Login,
                    "[MAIL] の user と password を確かめてください", true},
        // A certificate the system does not trust: never sent in the clear instead.
        ProblemCase{"untrusted_certificate",
                    [](const testenv::SmtpServer& s) {
                        auto server = s.server(password);
                        server.ca_file.clear();
                        return server;
                    },
                    mail::Error::Kind::Certificate, "[MAIL] の ca_file に書いてください"},
        // A ca_file that is not there, or not a certificate, is told as such,
        // not as a server this computer does not trust.
        ProblemCase{"ca_file_not_there",
                    [](const testenv::SmtpServer& s) {
                        auto server = s.server(password);
                        server.ca_file = (fs::path(server.ca_file).parent_path() / "no-such-ca.pem").string();
                        return server;
                    },
                    mail::Error::Kind::CaFile, "no-such-ca.pem）を確かめてください"},
        ProblemCase{"ca_file_not_a_certificate",
                    [](const testenv::SmtpServer& s) {
                        auto server = s.server(password);
                        const fs::path junk = fs::path(server.ca_file).parent_path() / "not-a-certificate.pem";
                        std::ofstream(junk) << "this is not a certificate\n";
                        server.ca_file = junk.string();
                        return server;
                    },
                    mail::Error::Kind::CaFile, "証明書として読み取れませんでした"},
        // The port of a server that speaks TLS from the first byte, where there is none.
        ProblemCase{"tls_from_the_first_byte_where_the_server_starts_in_clear",
                    [](const testenv::SmtpServer& s) {
                        auto server = s.server(password);
                        server.implicit_tls = true;
                        return server;
                    },
                    mail::Error::Kind::Tls, "security（587 番なら starttls、465 番なら ssl）"},
        ProblemCase{"nothing_listening",
                    [](const testenv::SmtpServer& s) {
                        auto server = s.server(password);
                        server.port = proc::free_loopback_port();
                        return server;
                    },
                    mail::Error::Kind::Connect, "[MAIL] の server と port"}),
    testenv::case_name);

}  // namespace
