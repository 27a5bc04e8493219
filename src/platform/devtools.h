// The browser's DevTools protocol over its WebSocket, and a hold on one
// tab's requests at the browser's network layer: where a page's own
// scripts cannot reach, whatever they patch or save before anyone else.
// Knows nothing of the pages it watches.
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

// A request the tab is about to send, as the network layer holds it.
struct Request {
    std::string method;
    std::string url;
    std::string resource_type;  // the protocol's: "Document", "XHR", "Fetch", "Ping", "Image", …
    std::string content_type;   // of the body, as its header says; empty without one
    std::string body;
    bool body_known = true;     // false where a body was sent that the browser does not hand over
    std::string frame_id;       // the frame that sends it; a page's main frame has its target's id
};

// What becomes of a held request.
enum class Verdict {
    Go,
    Watch,  // goes, and its answer is told to `answered`
    Stop,   // never reaches the server; a navigation leaves the page as it is
};

struct HoldHooks {
    // Judges each request before it may leave; runs on the connection's
    // thread, and an exception from it stops the request.
    std::function<Verdict(const Request&)> judge;
    // The status of the answer to a request judged Watch (0: none came);
    // a redirect's own status counts.
    std::function<void(const Request&, int status)> answered;
};

// While it lives, every request of the tab `target_id` — its frames, those
// in processes of their own, its workers, and the windows it opens (every
// other page of the browser) — waits at the network layer
// for `judge`; the redirects of a request that went follow unjudged, as
// the server's answer. Throws Error when the tab cannot be held. Ending it lets the
// tab's requests go unjudged again.
class RequestHold {
public:
    RequestHold(const std::string& browser_url, const std::string& target_id, HoldHooks hooks,
                std::chrono::milliseconds timeout);
    ~RequestHold();
    RequestHold(const RequestHold&) = delete;
    RequestHold& operator=(const RequestHold&) = delete;

    struct State;  // shared with the connection's thread

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Connection> connection_;
    std::string session_;
};

// A body's bytes from the protocol's base64.
std::string base64_decode(std::string_view text);

}  // namespace devtools
