// The endpoint a seller writes for the driver, and what it says of the
// connection: whether it crosses the network in the clear, and where the
// browser's DevTools socket is.
#pragma once

#include "platform/webdriver.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wd {

// A WebDriver endpoint as a user writes it ("http://127.0.0.1:9515",
// "https://grid.example/wd/hub/"): http or https, a host, an optional port
// and path; no user name, query or fragment. Returns it without the
// trailing slash, or nullopt when it is not such an address.
std::optional<std::string> endpoint_url(std::string_view text);
// True for an endpoint of plain http:// on another computer: what is sent
// to it, passwords typed into pages among it, crosses the network readable.
bool sends_in_clear(std::string_view endpoint);
// The WebSocket of the browser's DevTools protocol: the grid's relay
// ("se:cdp"), or the debugger address ChromeDriver reports where the
// endpoint runs on this computer. nullopt where the session gives none
// that can be reached.
std::optional<std::string> devtools_socket_url(const Session& s, std::chrono::milliseconds timeout);

}  // namespace wd
