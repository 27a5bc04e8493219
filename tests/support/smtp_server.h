// A real SMTP server for the tests (Python's aiosmtpd, from Debian): on
// loopback, STARTTLS before the login, with a certificate made for the
// test; what it takes is read back as a mail program would show it.
#pragma once

#include "platform/mail.h"
#include "platform/process.h"
#include "temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testenv {

struct ReceivedMail {
    std::string from;
    std::vector<std::string> to;
    std::string subject, body;  // decoded
    bool tls = false, logged_in = false;
};

class SmtpServer {
public:
    SmtpServer(const std::string& user, const std::string& password);
    ~SmtpServer();
    // The server as the tool's settings would name it, trusting the
    // test's certificate.
    mail::Server server(const std::string& password) const;
    std::filesystem::path certificate() const { return dir_.path / "cert.pem"; }
    // The mails taken so far, in order.
    std::vector<ReceivedMail> mails() const;
    // The logins the server was given so far, taken or not.
    int logins() const;
    int port = 0;

private:
    TempDir dir_{"smtp"};
    std::string user_;
    proc::ChildProcess process_;
};

}  // namespace testenv
