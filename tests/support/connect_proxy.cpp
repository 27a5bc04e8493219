/*
 * Accepts connections on one thread and gives each a thread of its own, which reads the request
 * head, records its first line, connects to the target and copies bytes both ways. The threads
 * share the atomic stopping_, which they look at between waits of at most 100 ms, and requests_,
 * which mutex_ guards. The destructor sets stopping_ and joins the threads before it closes the
 * listener.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

// One send may take only part of the data, so this goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer a false result instead of a SIGPIPE.
bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Returns a connected IPv4 socket that the caller must close, or -1. Only the first address found
// is tried.
int connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!ok && fd >= 0) ::close(fd);
    return ok ? fd : -1;
}

}  // namespace

ConnectProxy::ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("the test proxy cannot listen");
    // The bind left the port at 0, so the system chose one, and getsockname reads it back.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            tunnels_.emplace_back([this, client] { serve(client); });
        }
    });
}

ConnectProxy::~ConnectProxy() {
    stopping_ = true;
    accept_thread_.join();
    // With the accept thread joined, tunnels_ can no longer grow while this loop walks it.
    for (auto& t : tunnels_) t.join();
    ::close(listener_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ConnectProxy::serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{client, POLLIN, 0};
        if (stopping_ || ::poll(&p, 1, 100) < 0) break;
        if (!(p.revents & POLLIN)) continue;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
    }
    int upstream = -1;
    if (line.rfind("CONNECT ", 0) == 0) {
        const std::string target = line.substr(8, line.find(' ', 8) - 8);
        const auto colon = target.rfind(':');
        upstream = connect_to(target.substr(0, colon), target.substr(colon + 1));
    }
    if (upstream < 0) {
        const char reply[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, reply, sizeof reply - 1);
        ::close(client);
        return;
    }
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    send_all(client, ok, sizeof ok - 1);
    // Bytes that came after the CONNECT head belong to the tunnel.
    const size_t body = head.find("\r\n\r\n") + 4;
    if (body < head.size()) send_all(upstream, head.data() + body, head.size() - body);
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, 2, 100) < 0) break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            // A hangup or an error also goes to recv, whose result of 0 or less then closes the
            // tunnel.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            closed = n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<size_t>(n));
        }
        if (closed) break;
    }
    ::close(upstream);
    ::close(client);
}

}  // namespace fake
