// Sending one e-mail through an SMTP server over TLS (STARTTLS on the
// submission port, or TLS from the first byte), with a login, by libcurl.
// Knows nothing of what is sent or why.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace mail {

struct Server {
    std::string host;
    int port = 587;
    // true: TLS from the first byte (smtps, usually port 465); false:
    // STARTTLS, which must succeed: the login never goes out in the clear.
    bool implicit_tls = false;
    std::string user;
    std::string password;
    std::string ca_file;  // empty: the system's trusted certificates
    std::chrono::seconds timeout{30};
};

struct Message {
    std::string from, to;
    std::string subject, body;  // UTF-8
};

struct Error : std::runtime_error {
    enum class Kind {
        Connect,   // the server could not be reached
        Tls,       // the encrypted connection failed (handshake, no STARTTLS)
        Certificate,  // the server's certificate is not one this computer trusts
        CaFile,    // the ca_file named is not there or holds no certificate
        Login,     // the server refused the user name or password
        Refused,   // the server refused the sender, a recipient or the message
        Other,
    };
    Kind kind;
    Error(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

// The message as it goes on the wire: headers (the subject encoded for
// 7-bit transport), a blank line, the body in base64, CRLF line ends.
std::string wire_text(const Message& message, std::chrono::system_clock::time_point date);

// Sends the message; throws Error. The password is never part of what().
void send(const Server& server, const Message& message);

}  // namespace mail
