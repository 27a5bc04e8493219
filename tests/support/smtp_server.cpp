/*
 * Runs a Python SMTP server as a child process and reads back what it leaves on disk. The
 * constructor makes a certificate, starts the script and learns the port from a file; logins() and
 * mails() then read the same mail folder afresh on every call. The child is stopped before the
 * folder goes, because a destructor's body runs ahead of the members' destructors.
 */
#include "smtp_server.h"

#include "test_env.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace testenv {

using namespace std::chrono_literals;

SmtpServer::SmtpServer(const std::string& user, const std::string& password) : user_(user) {
    // -nodes leaves the key without a passphrase, so it can be loaded unattended. The
    // subjectAltName entry lets a client that connects to the bare IP address match the
    // certificate.
    const auto made = proc::run_capture({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                         (dir_.path / "key.pem").string(), "-out", certificate().string(), "-days", "2",
                                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                        60s);
    if (made.exit_code != 0) throw std::runtime_error("openssl could not make the test certificate");
    std::filesystem::create_directories(dir_.path / "mail");
    process_ = proc::ChildProcess::spawn({"/usr/bin/python3", OSVENKA_SMTP_SERVER_SCRIPT, (dir_.path / "mail").string(),
                                          certificate().string(), (dir_.path / "key.pem").string(), user, password});
    const auto port_file = dir_.path / "mail" / "port";
    // The wait also ends when the child exits, so a script that fails early does not use up the 60
    // s.
    if (!wait_until([&] { return std::filesystem::exists(port_file) || !process_.running(); }, 60s) ||
        !std::filesystem::exists(port_file))
        throw std::runtime_error("the test SMTP server did not start (is python3-aiosmtpd installed?)");
    std::ifstream(port_file) >> port;
}

SmtpServer::~SmtpServer() { process_.stop(); }

mail::Server SmtpServer::server(const std::string& password) const {
    mail::Server s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = user_;
    s.password = password;
    s.ca_file = certificate().string();
    s.timeout = 30s;
    return s;
}

int SmtpServer::logins() const {
    std::ifstream in(dir_.path / "mail" / "logins");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

std::vector<ReceivedMail> SmtpServer::mails() const {
    std::vector<ReceivedMail> out;
    // Numbers run from 1, as in mail-001.eml.json; the first one that does not open ends the list.
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "mail-%03d.eml.json", n);
        std::ifstream in(dir_.path / "mail" / name);
        if (!in) return out;
        const auto j = nlohmann::json::parse(in);
        out.push_back({j.at("from"), j.at("to").get<std::vector<std::string>>(), j.at("subject"), j.at("body"),
                       j.at("tls"), j.at("logged_in")});
    }
}

}  // namespace testenv
