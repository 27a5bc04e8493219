/*
 * Makes a bound, not yet listening TCP socket, which the caller must close; each failure throws.
 */
#include "platform/win_socket.h"
#include "platform/win_text.h"

#include <stdexcept>
#include <string>

namespace sys {

SOCKET loopback_socket(sockaddr_in& bound) {
    // Runs once, even with concurrent callers; a failed start is kept, so later calls throw too.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw std::runtime_error("cannot start Windows sockets: " + error_text(started));
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket: " + error_text(static_cast<unsigned long>(WSAGetLastError())));
    // The port stays 0, so bind picks a free one, which getsockname reads back.
    bound = sockaddr_in{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof bound;
    if (::bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        // Read first, since closesocket may overwrite the last error.
        const int err = WSAGetLastError();
        closesocket(s);
        throw std::runtime_error("bind: " + error_text(static_cast<unsigned long>(err)));
    }
    return s;
}

}  // namespace sys
