// The mail's TLS as the Windows build makes it, with libcurl over Windows'
// own Schannel, under Wine: a real SMTP server on this computer (started
// by tests/support/with_smtp_server.sh) whose certificate nothing trusts.
// The server must be checked before the password goes, whether or not
// ca_file names its certificate.
#include "platform/mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

std::string setting(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Logins the server was given, and mails it took, so far.
int logins() {
    std::ifstream in(std::filesystem::path(setting("OSVENKA_SMTP_FOLDER")) / "logins");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}
int mails() {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(setting("OSVENKA_SMTP_FOLDER")))
        if (e.path().extension() == ".eml") ++count;
    return count;
}

struct TlsCase {
    const char* name;
    bool names_the_certificate;  // ca_file set to the server's certificate
    bool sent;
};

inline void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class MailTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(MailTls, TheServerIsCheckedBeforeThePasswordGoes) {
    const auto& c = GetParam();
    ASSERT_FALSE(setting("OSVENKA_SMTP_PORT").empty()) << "run through tests/support/with_smtp_server.sh";
    mail::Server server;
    server.host = "localhost";
    server.port = std::atoi(setting("OSVENKA_SMTP_PORT").c_str());
    server.user = setting("OSVENKA_SMTP_USER");
    server.password = setting("OSVENKA_SMTP_PASSWORD");
    if (c.names_the_certificate) server.ca_file = setting("OSVENKA_SMTP_CA");
    const int logins_before = logins(), mails_before = mails();
    try {
        mail::send(server, {"shop@example.jp", "seller@example.jp", "テスト", "本文"});
        EXPECT_TRUE(c.sent) << "a server whose certificate nothing trusts was taken";
    } catch (const mail::Error& e) {
        EXPECT_FALSE(c.sent) << e.what();
        EXPECT_EQ(e.kind, mail::Error::Kind::Certificate) << e.what();
    }
    EXPECT_EQ(logins() - logins_before, c.sent ? 1 : 0) << "the password went to the server";
    EXPECT_EQ(mails() - mails_before, c.sent ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MailTls,
                         ::testing::Values(TlsCase{"without_ca_file_refused", false, false},
                                           TlsCase{"with_ca_file_naming_it_sent", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
