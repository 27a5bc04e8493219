#include "platform/http.h"

#include "platform/ascii.h"
#include "platform/system.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace http {

void global_init() {
    // Once, by whichever thread first needs it; callers that come meanwhile
    // wait. Setting up the TLS library takes megabytes, which a program that
    // has not yet spoken HTTP need not hold.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void verify_server(void* curl, const std::string& ca_file) {
    CURL* c = static_cast<CURL*>(curl);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Where the TLS library checks revocation itself (Windows' Schannel), a
    // certificate that is revoked is refused, but one whose revocation
    // cannot be checked is not: security software and company proxies that
    // inspect HTTPS issue certificates without a reachable revocation list.
    // Elsewhere the option changes nothing.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        return;
    }
    // Given the authorities, libcurl checks the chain itself: Schannel left
    // to check on its own was seen (under Wine) letting a self-signed
    // certificate through, and the password after it.
    const std::string roots = sys::trusted_roots_pem();
    if (roots.empty()) return;
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
}

namespace {

struct Sink {
    Response* response;
    size_t max_body;
    bool overflow = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->response->body.size() + n > sink->max_body) {
        sink->overflow = true;
        return 0;
    }
    sink->response->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear();  // a new response after a redirect or 100-continue
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        return s;
    };
    response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    return n;
}

bool proxy_variable_set() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (!sys::env(name).empty()) return true;
    return false;
}

}  // namespace

std::vector<std::string> Response::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (ascii::iequals(k, name)) out.push_back(v);
    return out;
}

bool TransportError::peer_gone() const {
    return curl_code == CURLE_COULDNT_CONNECT || curl_code == CURLE_GOT_NOTHING || curl_code == CURLE_RECV_ERROR ||
           curl_code == CURLE_SEND_ERROR || curl_code == CURLE_PARTIAL_FILE;
}

bool TransportError::tls_failed() const {
    return curl_code == CURLE_PEER_FAILED_VERIFICATION || curl_code == CURLE_SSL_CONNECT_ERROR ||
           curl_code == CURLE_SSL_CERTPROBLEM || curl_code == CURLE_SSL_CACERT_BADFILE ||
           curl_code == CURLE_SSL_INVALIDCERTSTATUS || curl_code == CURLE_SSL_ISSUER_ERROR ||
           curl_code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

CurlHandle::CurlHandle() : handle_((global_init(), curl_easy_init())) {
    if (!handle_) throw std::runtime_error("curl_easy_init failed");
}

CurlHandle::~CurlHandle() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

CurlHandle::CurlHandle(CurlHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

CurlHandle& CurlHandle::operator=(CurlHandle&& other) noexcept {
    if (this != &other) {
        if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
    CURL* c = static_cast<CURL*>(curl_.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // Without a proxy from the environment the request goes straight to its
    // peer: a driver on loopback must never be reached through a proxy.
    // With it, libcurl reads https_proxy, HTTPS_PROXY, all_proxy and
    // no_proxy as it always does.
    if (!options_.proxy_from_environment) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else if (!proxy_variable_set()) {
        // Where the system keeps the user's proxy rather than variables
        // (Windows), that one, as a browser on the machine would use it.
        const auto proxy = sys::system_proxy();
        if (!proxy.url.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXY, proxy.url.c_str());
            curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.bypass.c_str());
        }
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    verify_server(c, options_.ca_bundle);
}

Response Client::send(const Request& request) {
    CURL* c = static_cast<CURL*>(curl_.get());
    Response response;
    Sink sink{&response, options_.max_body};
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // A request that starts encrypted never follows a redirect to plain HTTP.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.url.rfind("https://", 0) == 0 ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

    struct curl_slist* headers = nullptr;
    struct SlistGuard {
        curl_slist*& list;
        ~SlistGuard() { curl_slist_free_all(list); }
    } guard{headers};

    // The handle keeps the last request's body and method; every request
    // first goes back to a plain GET and then becomes what it is.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    const bool posts = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
        // Without this curl would wait a second for a "100 Continue" on larger bodies.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    } else if (posts) {
        // A post without content still says it has none; no content type,
        // since libcurl's default (a web form) is not what was sent.
        headers = curl_slist_append(headers, "Content-Type:");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, "");
    }
    // A DELETE goes out bare: a browser grid refuses one that claims a form
    // body, and would keep the session it was asked to end.
    if (request.method != "GET" && request.method != "HEAD")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (sink.overflow) throw TransportError(CURLE_WRITE_ERROR, "response body too large: " + request.url);
    if (rc != CURLE_OK) {
        std::string msg = error[0] ? error : curl_easy_strerror(rc);
        throw TransportError(rc, msg);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace http
