// A hold on one tab's requests at the browser's network layer: where a
// page's own scripts cannot reach, whatever they patch or save before
// anyone else. Knows nothing of the pages it watches.
#pragma once

#include "platform/devtools.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace devtools {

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

}  // namespace devtools
