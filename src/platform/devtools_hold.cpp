#include "platform/devtools_hold.h"

#include "platform/ascii.h"
#include "platform/base64.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace devtools {

// What the hold shares with the connection's thread.
struct RequestHold::State {
    HoldHooks hooks;
    std::mutex mutex;
    // Requests judged Watch, by session and interception id, until their
    // answer is held.
    std::map<std::pair<std::string, std::string>, Request> watched;
    bool ending = false;  // from here on every request is stopped
    Connection* connection = nullptr;
    std::string tab;          // the tab's target
    std::string tab_session;  // its session, once attached
    std::condition_variable attached;
};

namespace {

std::string header_value(const json& headers, std::string_view name) {
    if (!headers.is_object()) return {};
    for (const auto& [key, value] : headers.items()) {
        if (value.is_string() && ascii::iequals(key, name)) return value.get<std::string>();
    }
    return {};
}

Request request_of(const json& params) {
    const json& r = params.value("request", json::object());
    Request out;
    out.method = r.value("method", std::string("GET"));
    out.url = r.value("url", std::string()) + r.value("urlFragment", std::string());
    out.resource_type = params.value("resourceType", std::string());
    out.frame_id = params.value("frameId", std::string());
    out.content_type = header_value(r.value("headers", json::object()), "Content-Type");
    if (r.contains("postData") && r["postData"].is_string()) {
        out.body = r["postData"].get<std::string>();
    } else if (r.contains("postDataEntries") && r["postDataEntries"].is_array()) {
        for (const auto& entry : r["postDataEntries"]) {
            if (entry.contains("bytes") && entry["bytes"].is_string()) out.body += base64::decode(entry["bytes"].get<std::string>());
            else out.body_known = false;  // a file the browser reads itself
        }
    } else if (r.value("hasPostData", false)) {
        out.body_known = false;
    }
    return out;
}

// Every session of the tab is held the same way: its requests paused, its
// frames and workers held before they run. The
// tab's own waits for each acknowledgement, so that nothing it sends once
// the hold exists leaves unjudged; a frame's or a worker's is sent from
// the connection's thread, which may not wait, and ahead of the command
// that lets it run.
void hold_session(Connection& c, const std::string& session, bool acknowledged) {
    const auto send = [&](const char* method, const json& params) {
        if (acknowledged) c.call(method, params, session);
        else c.post(method, params, session);
    };
    send("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}});
    send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
}

void on_event(RequestHold::State& st, const std::string& method, const json& params, const std::string& session) {
    Connection& c = *st.connection;
    if (method == "Fetch.requestPaused") {
        const std::string id = params.value("requestId", std::string());
        // The answer to a watched request, held before the page has it.
        if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
            std::optional<Request> went;
            {
                std::lock_guard lock(st.mutex);
                if (const auto it = st.watched.find({session, id}); it != st.watched.end()) {
                    went = it->second;
                    st.watched.erase(it);
                }
            }
            c.post("Fetch.continueRequest", {{"requestId", id}}, session);
            if (went && st.hooks.answered) st.hooks.answered(*went, params.value("responseStatusCode", 0));
            return;
        }
        // Following a redirect is the server's answer to a request that
        // was judged already, and sends nothing of the page's.
        if (params.contains("redirectedRequestId")) {
            c.post("Fetch.continueRequest", {{"requestId", id}}, session);
            return;
        }
        const Request request = request_of(params);
        Verdict verdict = Verdict::Stop;
        bool ending;
        {
            std::lock_guard lock(st.mutex);
            ending = st.ending;
        }
        if (!ending) {
            try {
                verdict = st.hooks.judge ? st.hooks.judge(request) : Verdict::Go;
            } catch (...) {
                verdict = Verdict::Stop;
            }
        }
        if (verdict == Verdict::Watch) {
            {
                std::lock_guard lock(st.mutex);
                st.watched.emplace(std::make_pair(session, id), request);
            }
            c.post("Fetch.continueRequest", {{"requestId", id}, {"interceptResponse", true}}, session);
        } else if (verdict == Verdict::Go) {
            c.post("Fetch.continueRequest", {{"requestId", id}}, session);
        } else if (request.resource_type == "Document") {
            // A navigation answered "no content" leaves the page where it
            // is, as a failed one would not: the tool reads it on.
            c.post("Fetch.fulfillRequest", {{"requestId", id}, {"responseCode", 204}, {"responseHeaders", json::array()}},
                   session);
        } else {
            c.post("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
        }
    } else if (method == "Target.attachedToTarget") {
        const std::string child = params.value("sessionId", std::string());
        if (child.empty()) return;
        hold_session(c, child, false);
        c.post("Runtime.runIfWaitingForDebugger", json::object(), child);
        if (session.empty() && params.value("targetInfo", json::object()).value("targetId", std::string()) == st.tab) {
            std::lock_guard lock(st.mutex);
            st.tab_session = child;
            st.attached.notify_all();
        }
    }
}

}  // namespace

RequestHold::RequestHold(const std::string& browser_url, const std::string& target_id, HoldHooks hooks,
                         std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
    state_->hooks = std::move(hooks);
    auto state = state_;
    connection_ = std::make_unique<Connection>(
        browser_url,
        [state](const std::string& method, const json& params, const std::string& session) {
            on_event(*state, method, params, session);
        },
        timeout);
    state_->connection = connection_.get();
    state_->tab = target_id;
    // Every page of the browser — the tab, and any window it opens — is
    // held, each before it runs; a frame or worker of one of them too.
    connection_->call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->attached.wait_for(lock, timeout, [&] { return !state_->tab_session.empty(); }))
            throw Error("DevTools did not attach to the tab");
        session_ = state_->tab_session;
    }
    // Acknowledged for the tab itself: once the constructor returns,
    // nothing it sends leaves unjudged.
    hold_session(*connection_, session_, true);
}

RequestHold::~RequestHold() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    try {
        connection_->call("Fetch.disable", json::object(), session_);
        connection_->call("Target.detachFromTarget", {{"sessionId", session_}});
    } catch (const Error&) {
        // The socket's end detaches too.
    }
    connection_.reset();
}

}  // namespace devtools
