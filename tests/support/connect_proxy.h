// An HTTP proxy on loopback for tests: it tunnels CONNECT requests to
// their target and records every request line it was sent, so a test can
// tell which traffic went through a proxy and which did not.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

class ConnectProxy {
public:
    ConnectProxy();  // listens on a free loopback port
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const;                 // http://127.0.0.1:PORT
    std::vector<std::string> requests() const;  // "CONNECT 127.0.0.1:443 HTTP/1.1", …

private:
    void serve(int client);
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> tunnels_;
};

}  // namespace fake
