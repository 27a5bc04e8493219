/*
 * Splits an absolute address into its parts and builds the origin back from them. parse cuts off
 * the scheme, then the authority up to the path, query or fragment, and last divides the authority
 * into host and port. The first part that breaks a rule refuses the whole address, so a caller
 * never sees half-filled Parts.
 */
#include "platform/url.h"

#include "platform/ascii.h"

namespace url {

namespace {

bool scheme_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

}  // namespace

long Parts::port_or_default() const {
    if (port) return *port;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return 0;
}

std::string Parts::origin() const {
    // Appended, not joined with +: GCC 12 warns (-Wrestrict) on ":" + string.
    std::string out = scheme + "://";
    if (bracketed) out += '[';
    out += host;
    if (bracketed) out += ']';
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

std::optional<Parts> parse(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i)
        if (!scheme_char(text[i], i == 0)) return std::nullopt;
    Parts p;
    // port_or_default compares with lower-case names, so "HTTPS" must be lowered here.
    p.scheme = ascii::lower(text.substr(0, colon));
    const std::string_view after = text.substr(colon + 3);
    const auto end = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, end);
    p.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
    // Only the authority is searched; an '@' in the path or query is allowed.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view port;
    // The brackets keep an IPv6 address's colons apart from the port's: "[::1]:8080" gives host
    // "::1" and port 8080.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        p.host = std::string(authority.substr(1, close - 1));
        p.bracketed = true;
        const std::string_view tail = authority.substr(close + 1);
        if (!tail.empty() && tail.front() != ':') return std::nullopt;
        if (!tail.empty()) port = tail.substr(1);
        if (tail.size() == 1) return std::nullopt;
    } else {
        // The first colon ends the host, so "a:1:2" leaves "1:2" as the port, which the digit
        // check refuses.
        const auto at = authority.find(':');
        p.host = std::string(authority.substr(0, at));
        if (at != std::string_view::npos) {
            port = authority.substr(at + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (p.host.empty()) return std::nullopt;
    if (!port.empty()) {
        // Five digits keep n at 99999 or less, so it cannot overflow before the range check.
        if (port.size() > 5) return std::nullopt;
        long n = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 65535) return std::nullopt;
        p.port = n;
    }
    return p;
}

}  // namespace url
