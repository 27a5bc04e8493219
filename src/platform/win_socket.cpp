#include "platform/win_socket.h"
#include "platform/win_text.h"
#include "platform/sockets.h"
#include "platform/system.h"

#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace sys {

namespace {

// Windows sockets, started once per process; 0 once they are.
int sockets_started() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started;
}

}  // namespace

bool sockets_ready() { return sockets_started() == 0; }

SOCKET loopback_socket(sockaddr_in& bound) {
    const int started = sockets_started();
    if (started != 0) throw std::runtime_error("cannot start Windows sockets: " + error_text(started));
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket: " + error_text(static_cast<unsigned long>(WSAGetLastError())));
    bound = sockaddr_in{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof bound;
    if (::bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        const int err = WSAGetLastError();
        closesocket(s);
        throw std::runtime_error("bind: " + error_text(static_cast<unsigned long>(err)));
    }
    return s;
}

}  // namespace sys
