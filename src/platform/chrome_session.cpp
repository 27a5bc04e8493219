#include "platform/chrome_session.h"

#include <algorithm>
#include <thread>

namespace wd {

namespace {

[[noreturn]] void throw_ended() {
    throw WebDriverError(ErrorCode::InvalidSessionId, "invalid session id", "the session has been ended", 404);
}

}  // namespace

ChromeSession::~ChromeSession() { quit(); }

void ChromeSession::start(const ChromeOptions& options) {
    std::string base_url;
    const bool remote = !options.remote_url.empty();
    const std::string& endpoint = remote ? options.remote_url : options.driver_path;
    {
        std::lock_guard lock(mutex_);
        if (ended_->load()) throw_ended();
        remote_ = remote;
        if (remote) {
            base_url = options.remote_url;
            while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
        } else {
            const int port = proc::free_loopback_port();
            try {
                driver_ = proc::ChildProcess::spawn({options.driver_path, "--port=" + std::to_string(port)});
            } catch (const proc::SpawnError& e) {
                throw DriverStartError(std::string("the driver could not be started: ") + e.what());
            }
            watchdog_ = options.watchdog;
            if (options.watchdog) options.watchdog->watch(driver_.pid());
            base_url = "http://127.0.0.1:" + std::to_string(port);
        }
    }

    // Wait until the driver says it is ready; give up when it died or the
    // time is up.
    CurlTransport probe(std::chrono::seconds(5));
    const auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
    for (;;) {
        if (ended_->load()) throw_ended();
        try {
            json st = status(probe, base_url);
            if (st.is_object() && st.value("ready", false)) break;
        } catch (const DriverGone& e) {
            // A driver of our own may not listen yet; somebody else's should.
            if (remote) throw DriverGone(e.curl_code, "the WebDriver endpoint does not answer: " + endpoint);
        } catch (const Error&) {
            // not ready to answer yet
        }
        if (!remote && !driver_.running())
            throw DriverStartError("the driver ended before it was ready: " + options.driver_path);
        if (std::chrono::steady_clock::now() >= deadline)
            throw DriverGone(0, "the driver did not become ready in time: " + endpoint);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    NewSessionOptions nso;
    nso.browser_binary = options.browser_binary;
    nso.browser_args = options.browser_args;
    Session s = new_session(std::make_unique<CurlTransport>(), base_url, nso);
    s.ended = ended_;
    std::lock_guard lock(mutex_);
    session_ = std::move(s);
    if (ended_->load()) {
        // quit() ran while the browser was starting; it could not end this
        // session, so end it here.
        ended_id_ = session_.id;
        if (remote) {
            end_remote(session_.base_url, session_.id);
        } else {
            try {
                execute(*session_.transport, session_.base_url, "DELETE", "/session/" + session_.id);
            } catch (const Error&) {
            }
        }
        stop_driver();
        throw_ended();
    }
}

bool ChromeSession::quit() noexcept {
    std::string base_url;
    std::string id;
    bool remote = false;
    {
        std::lock_guard lock(mutex_);
        ended_->store(true);
        base_url = session_.base_url;
        // A session is ended once; a second quit (the destructor's) has
        // nothing left to do but the driver.
        if (session_.id != ended_id_) id = ended_id_ = session_.id;
        remote = remote_;
    }
    bool ended = id.empty();
    if (!ended && !remote) {
        try {
            // A fresh connection: the session's own may be busy on a worker.
            // A driver that does not answer within two seconds is busy in a
            // page that hangs; stopping its process group ends it anyway.
            CurlTransport t(std::chrono::seconds(2));
            execute(t, base_url, "DELETE", "/session/" + id);
        } catch (...) {
        }
        ended = true;
    } else if (!ended) {
        ended = end_remote(base_url, id);
    }
    stop_driver();
    return ended;
}

bool ChromeSession::end_remote(const std::string& base_url, const std::string& id) noexcept {
    // Nothing here can stop somebody else's driver, and it carries out a
    // session's commands one at a time: the end waits until the command a
    // worker sent (a page that loads slowly) is done. So it is asked again
    // until the endpoint says the session is gone or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + remote_end_bound_;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        try {
            CurlTransport t(std::min<std::chrono::milliseconds>(left, std::chrono::seconds(15)));
            execute(t, base_url, "DELETE", "/session/" + id);
            return true;
        } catch (const WebDriverError& e) {
            if (e.code == ErrorCode::InvalidSessionId) return true;  // ended by an earlier try
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void ChromeSession::stop_driver() noexcept {
    const int group = driver_.pid();
    try {
        driver_.stop();
    } catch (...) {
    }
    if (auto* w = watchdog_.load()) w->forget(group);
}

}  // namespace wd
