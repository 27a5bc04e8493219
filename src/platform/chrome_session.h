// One browser driven through its own driver process: the driver is started
// on a free loopback port, a session is opened on it, and quitting ends
// both for good, from any thread. Or one browser on a WebDriver endpoint
// that runs already (a ChromeDriver, a browser grid): then no process is
// started or stopped here, and quitting ends the session only.
#pragma once

#include "platform/process.h"
#include "platform/watchdog.h"
#include "platform/webdriver.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wd {

// The driver of one's own could not be started, or ended before it was
// ready: something on this machine stops it (an application control
// policy, security software that holds or removes the file).
struct DriverStartError : Error {
    using Error::Error;
};

struct ChromeOptions {
    // A running endpoint ("http://host:port[/path]"); empty: start the
    // driver at driver_path.
    std::string remote_url;
    std::string driver_path;
    std::string browser_binary;               // empty: the driver's default
    std::vector<std::string> browser_args;
    std::chrono::milliseconds ready_timeout{30000};
    // Told of the driver's process group the moment it exists, so that the
    // browser ends even if this program dies without quitting it.
    proc::GroupWatchdog* watchdog = nullptr;
};

class ChromeSession {
public:
    ChromeSession() { session_.ended = ended_; }
    ~ChromeSession();
    ChromeSession(const ChromeSession&) = delete;
    ChromeSession& operator=(const ChromeSession&) = delete;

    // Starts the driver, waits until it is ready and opens a browser.
    // Throws wd::Error (DriverStartError for a driver of its own that does
    // not start); a session quit meanwhile
    // makes it fail with InvalidSessionId. A remote endpoint that cannot
    // be reached fails at once with DriverGone.
    void start(const ChromeOptions& options);

    // The session for commands. Used by one thread at a time; quit() may
    // run on another thread meanwhile, and the command then fails.
    Session& session() { return session_; }

    // Ends the browser and the driver. Never throws. With a driver of its
    // own it waits a few seconds at most; on an endpoint it retries for up
    // to the end bound while the session finishes a command. False when an
    // endpoint's session could not be ended: it is left open there.
    bool quit() noexcept;
    void set_remote_end_bound(std::chrono::milliseconds bound) { remote_end_bound_ = bound; }
    bool ended() const { return ended_->load(); }
    int driver_pid() const { return driver_.pid(); }

private:
    void stop_driver() noexcept;
    bool end_remote(const std::string& base_url, const std::string& id) noexcept;
    std::chrono::milliseconds remote_end_bound_{60000};
    std::string ended_id_;
    bool remote_ = false;  // the session lives on somebody else's endpoint
    std::mutex mutex_;
    std::atomic<proc::GroupWatchdog*> watchdog_{nullptr};
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    proc::ChildProcess driver_;
    Session session_;
};

}  // namespace wd
