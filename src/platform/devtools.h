// The browser's DevTools protocol over its WebSocket: commands from any
// thread, events on the connection's own. Knows nothing of the pages.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace devtools {

using json = nlohmann::json;

// The connection could not be made or was lost, or a reply did not come.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The browser answered a command with an error of its own.
struct CommandError : Error {
    long code;
    CommandError(long c, const std::string& what) : Error(what), code(c) {}
};

// "ws://host:port/path" split for the handshake; nullopt for anything
// else (an encrypted wss:// among it, which this client does not speak).
struct SocketAddress {
    std::string host;
    std::string port;
    std::string target;  // the path and query, "/" at least
};
std::optional<SocketAddress> socket_address(std::string_view url);

// One WebSocket to the browser. Commands may come from any thread; events
// are handed to `on_event` on the connection's own thread, which may send
// with post() but must not wait for a reply there.
class Connection {
public:
    using EventHandler = std::function<void(const std::string& method, const json& params, const std::string& session)>;
    // Throws Error when the socket cannot be opened within `timeout`.
    Connection(const std::string& url, EventHandler on_event, std::chrono::milliseconds timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a command and waits for its result; throws CommandError or Error.
    json call(const std::string& method, const json& params = json::object(), const std::string& session = {});
    // Sends a command without waiting for its result.
    void post(const std::string& method, const json& params = json::object(), const std::string& session = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devtools
