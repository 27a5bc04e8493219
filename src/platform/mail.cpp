/*
 * Sends one plain-text message over SMTP through libcurl and throws an Error, sorted by kind, when
 * that fails. send checks the server name and certificate file, has wire_text build the whole
 * message in memory, and then lets libcurl draw that text through read_part during the transfer.
 * The text and the recipient list belong to send and must live until curl_easy_perform returns,
 * because libcurl holds only pointers to them.
 */
#include "platform/mail.h"

#include "platform/http.h"
#include "platform/system.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <memory>

namespace mail {

namespace {

std::string base64(const std::string& in) {
    static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise spread its
        // sign over the other bits.
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        // 24 bits leave as four characters of six bits, highest first: "Man" is 0x4D616E and gives
        // "TWFu".
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    // One or two bytes may be left over, and padding fills the group to four characters: "M" gives
    // "TQ==", "Ma" gives "TWE=".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A header value as it may travel: plain where it is printable ASCII,
// else RFC 2047 encoded words of whole UTF-8 characters.
std::string header_text(const std::string& text) {
    // Control characters fail this test as well, so a line break in a subject travels inside
    // base64 and cannot begin a new header.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (plain) return text;
    std::string out, chunk;
    const auto flush = [&] {
        if (chunk.empty()) return;
        // Each further word goes on a folded line; the reader of the mail drops the white space
        // between neighbouring encoded words.
        out += (out.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + base64(chunk) + "?=";
        chunk.clear();
    };
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        // 45 bytes become 60 base64 characters, and with the 12 around them a word has 72, within
        // RFC 2047's limit of 75. Flushing before the append keeps a character from being split
        // between two words.
        if (chunk.size() + n > 45) flush();
        chunk.append(text, i, n);
        i += n;
    }
    flush();
    return out;
}

// An address given in a setting: no line breaks or angle brackets, which
// could add headers or recipients.
std::string address(const std::string& a) {
    if (a.empty() || a.find_first_of("\r\n<>,; ") != std::string::npos)
        throw Error(Error::Kind::Refused, "the address \"" + a + "\" cannot be used");
    return a;
}

// The address as SMTP's envelope takes it, in angle brackets. Appended,
// not joined with +: GCC 12 at -O3 warns (-Wrestrict) on "<" + string.
std::string bracketed(const std::string& a) {
    std::string out(1, '<');
    out += address(a);
    out += '>';
    return out;
}

// The message text and how much of it has been handed out. The position never passes the end, so
// the subtraction in read_part cannot wrap.
struct Reader {
    std::string text;
    size_t at = 0;
};

// libcurl calls this again and again for at most size * count bytes; the 0 returned once the text
// is used up tells it that the message is complete.
size_t read_part(char* buffer, size_t size, size_t count, void* user) {
    auto* r = static_cast<Reader*>(user);
    const size_t n = std::min(size * count, r->text.size() - r->at);
    std::memcpy(buffer, r->text.data() + r->at, n);
    r->at += n;
    return n;
}

Error::Kind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return Error::Kind::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Error::Kind::Certificate;
    case CURLE_SSL_CACERT_BADFILE:
        return Error::Kind::CaFile;
    // Also the result when the server offers no STARTTLS, since send insists on TLS.
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        return Error::Kind::Tls;
    case CURLE_LOGIN_DENIED:
        return Error::Kind::Login;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UPLOAD_FAILED:
        return Error::Kind::Refused;
    default:
        return Error::Kind::Other;
    }
}

}  // namespace

std::string wire_text(const Message& m, std::chrono::system_clock::time_point date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order.
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char when[64];
    std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::string body;
    for (char c : m.body) {
        // A bare "\n" gains a "\r" and an existing "\r\n" stays as it is: "a\nb\r\n" becomes
        // "a\r\nb\r\n". This has to come before the encoding, which hides line ends from the
        // transfer.
        if (c == '\n' && (body.empty() || body.back() != '\r')) body += '\r';
        body += c;
    }
    std::string encoded = base64(body), lines;
    // MIME allows at most 76 characters on an encoded line. An empty body gives no lines at all.
    for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
    return "Date: " + std::string(when) + "\r\nFrom: <" + address(m.from) + ">\r\nTo: <" + address(m.to) +
           ">\r\nSubject: " + header_text(m.subject) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           lines;
}

void send(const Server& server, const Message& message) {
    http::global_init();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Error(Error::Kind::Other, "cannot start libcurl");
    // The name is pasted into a URL, where "/" or "@" would shift its parts: "a@b" would be read
    // as user a on server b.
    if (server.host.empty() || server.host.find_first_of("/@ \r\n") != std::string::npos)
        throw Error(Error::Kind::Connect, "the server name \"" + server.host + "\" cannot be used");
    // Some TLS libraries take a missing file for an empty list of
    // authorities, and the cause would come back as an untrusted server.
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as no file instead of
    // throwing a filesystem error.
    if (!server.ca_file.empty() && !std::filesystem::is_regular_file(sys::u8path(server.ca_file), ec))
        throw Error(Error::Kind::CaFile, "no certificate file at " + server.ca_file);
    Reader reader{wire_text(message, std::chrono::system_clock::now())};
    const std::string url = std::string(server.implicit_tls ? "smtps://" : "smtp://") + server.host + ":" +
                            std::to_string(server.port);
    curl_slist* to = curl_slist_append(nullptr, bracketed(message.to).c_str());
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(to, curl_slist_free_all);
    const std::string from = bracketed(message.from);
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // The server is verified before the password goes, on every platform,
    // as for HTTPS.
    http::verify_server(c, server.ca_file);
    // Without a user name no login is set up, for servers that take mail without one.
    if (!server.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_part);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    // Makes libcurl send a mail; without it the SMTP transfer would issue a command such as VRFY
    // instead.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // Counted in seconds over the whole transfer, connecting included; libcurl takes 0 as no
    // limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(server.timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) return;
    // Stays 0 when no reply code came from the server, and the message then names none.
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    // The buffer holds the more exact text, but libcurl may leave it empty; the general text for
    // the code then stands in.
    const std::string said = *error ? error : curl_easy_strerror(code);
    throw Error(kind_of(code), said + (reply ? " (SMTP " + std::to_string(reply) + ")" : ""));
}

}  // namespace mail
