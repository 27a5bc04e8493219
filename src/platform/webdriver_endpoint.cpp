/*
 * Decides which addresses are acceptable or local, and finds the browser's DevTools socket for a
 * session. The public functions parse an address with url::parse and judge its parts with the
 * small predicates above them. devtools_socket_url works from the capabilities stored by
 * new_session, and may ask the browser itself over HTTP.
 */
#include "platform/webdriver_endpoint.h"

#include "platform/ascii.h"
#include "platform/url.h"

#include <regex>

namespace wd {

namespace {

// Compares plain ASCII ranges, so the locale plays no part and bytes of non-ASCII letters are
// refused. An empty text passes; callers that need content must test for it.
bool all_of(std::string_view text, std::string_view allowed_punctuation) {
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && allowed_punctuation.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Host names (with "_", as the service names of container setups have),
// IPv4 and bracketed IPv6 addresses.
bool plain_host(const url::Parts& p) {
    return p.bracketed ? all_of(p.host, ":.") && !p.host.empty() : all_of(p.host, "._-");
}

bool web_scheme(const url::Parts& p) { return p.scheme == "http" || p.scheme == "https"; }

// Names are not resolved: apart from localhost and the literal loopback addresses, a host counts
// as remote even if it leads back here.
bool loopback_host(const url::Parts& p) {
    static const std::regex v4(R"(^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$)");
    static const std::regex v6(R"(^(::1|0*:0*:0*:0*:0*:0*:0*:0*1)$)");
    const std::string host = ascii::lower(p.host);
    return p.bracketed ? std::regex_match(host, v6) : host == "localhost" || std::regex_match(host, v4);
}

}  // namespace

std::optional<std::string> endpoint_url(std::string_view text) {
    const auto p = url::parse(text);
    if (!p || !web_scheme(*p) || !plain_host(*p)) return std::nullopt;
    // Neither ? nor # is in the list, so /wd/hub passes and /wd/hub?x=1 does not.
    if (!p->rest.empty() && (p->rest.front() != '/' || !all_of(p->rest, "._~!$&'()*+,;=:@%/-"))) return std::nullopt;
    std::string out(text);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

bool sends_in_clear(std::string_view endpoint) {
    const auto p = url::parse(endpoint);
    return p && p->scheme == "http" && !loopback_host(*p);
}

std::optional<std::string> devtools_socket_url(const Session& s, std::chrono::milliseconds timeout) {
    const json& caps = s.capabilities;
    if (!caps.is_object()) return std::nullopt;
    // A grid relays the protocol itself, on its own address.
    if (caps.contains("se:cdp") && caps["se:cdp"].is_string()) {
        const std::string url = caps["se:cdp"].get<std::string>();
        if (url.rfind("ws://", 0) == 0) return url;
        return std::nullopt;
    }
    // The driver's own address for the browser is one on the driver's
    // computer: of use only where that is this one.
    const auto driver = url::parse(s.base_url);
    if (!driver || !web_scheme(*driver) || !loopback_host(*driver)) return std::nullopt;
    const json options = caps.value("goog:chromeOptions", json::object());
    if (!options.is_object() || !options.contains("debuggerAddress") || !options["debuggerAddress"].is_string())
        return std::nullopt;
    const std::string address = options["debuggerAddress"].get<std::string>();
    // The reported address is a bare host and port, such as localhost:9222; a scheme is put before
    // it so that url::parse can take it apart.
    const auto browser = url::parse("http://" + address);
    if (!browser || !browser->port || !browser->rest.empty() || !loopback_host(*browser)) return std::nullopt;
    http::Client client;
    http::Request request;
    request.url = "http://" + address + "/json/version";
    request.timeout = timeout;
    try {
        const http::Response answer = client.send(request);
        // With exceptions off, a body that is not JSON gives a discarded value, which the
        // is_object() test below turns away.
        const json version = json::parse(answer.body, nullptr, false);
        if (answer.status != 200 || !version.is_object() || !version.contains("webSocketDebuggerUrl") ||
            !version["webSocketDebuggerUrl"].is_string())
            return std::nullopt;
        return version["webSocketDebuggerUrl"].get<std::string>();
    } catch (const http::TransportError&) {
        return std::nullopt;
    }
}

}  // namespace wd
