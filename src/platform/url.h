// The parts of an absolute address (scheme://host[:port][/path]), read one
// way for every layer that needs a host, a port or an origin: the driver's
// endpoint, the browser's DevTools socket, the listing site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Parts {
    std::string scheme;  // lower case
    std::string host;    // as written; an IPv6 address without its brackets
    bool bracketed = false;
    std::optional<long> port;  // 1 to 65535, where one is written
    std::string rest;          // from the first '/', '?' or '#'; may be empty

    // The port written, or the scheme's own (80 for http and ws, 443 for
    // https and wss); 0 for a scheme without one.
    long port_or_default() const;
    // "scheme://host[:port]", the host in brackets where it was.
    std::string origin() const;
};

// nullopt for anything that is not scheme://host… with a host, a port of 1
// to 65535 where one is written, and no user name or password before the
// host (an address that carries one is refused, never passed on).
std::optional<Parts> parse(std::string_view text);

}  // namespace url
