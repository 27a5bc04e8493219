// A small HTTP client over libcurl: one easy handle per client, so one
// connection that stays open between requests. A client is used by one
// thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Sets up libcurl, once per process; the first handle does it, so calling
// it is needed only to pay the cost at a moment of one's choosing.
void global_init();

// Has the libcurl handle `curl` check the server it reaches before it
// sends anything: its certificate and its name, against `ca_file` where
// one is named, else against the authorities this computer trusts;
// revocation as best effort.
void verify_server(void* curl, const std::string& ca_file);

struct Response {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Every value of a header, case-insensitive name, in arrival order.
    std::vector<std::string> header_values(std::string_view name) const;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> body;                 // sent as JSON when set
    std::chrono::milliseconds timeout{0};            // whole request; 0: none
};

// The peer could not be reached or the exchange broke off.
struct TransportError : std::runtime_error {
    int curl_code;
    TransportError(int code, const std::string& what) : std::runtime_error(what), curl_code(code) {}
    // True when the peer refused or dropped the connection: nobody is listening.
    bool peer_gone() const;
    // True when the encrypted connection failed: a certificate that is not
    // trusted or does not fit, or a handshake that broke off, as happens
    // where security software or a proxy inspects HTTPS.
    bool tls_failed() const;
};

struct ClientOptions {
    std::string ca_bundle;                           // empty: the system's
    std::chrono::milliseconds connect_timeout{10000};
    size_t max_body = 512u * 1024u * 1024u;
    // Honour the user's proxy settings (https_proxy, all_proxy, no_proxy…),
    // as a download from the internet must behind a company proxy.
    bool proxy_from_environment = false;
};

// Owns a CURL easy handle; not copyable, movable.
class CurlHandle {
public:
    CurlHandle();
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CurlHandle(CurlHandle&& other) noexcept;
    CurlHandle& operator=(CurlHandle&& other) noexcept;
    void* get() const { return handle_; }

private:
    void* handle_;
};

class Client {
public:
    explicit Client(ClientOptions options = {});
    Response send(const Request& request);

private:
    ClientOptions options_;
    CurlHandle curl_;
};

}  // namespace http
