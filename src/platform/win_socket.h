// Windows sockets for the platform layers. Windows only.
#pragma once

#include <winsock2.h>

namespace sys {

// A TCP socket bound to a port of 127.0.0.1 that the system chose, which
// `bound` receives; sockets are started first, once per process. Throws
// std::runtime_error with the system's reason.
SOCKET loopback_socket(sockaddr_in& bound);

// Closes a socket at the end of a scope.
struct SocketCloser {
    SOCKET s;
    ~SocketCloser() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

}  // namespace sys
