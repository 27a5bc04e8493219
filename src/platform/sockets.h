// The system's socket calls, for the platform layers: the same calls on
// both systems, declared in different headers, and on Windows usable only
// once the sockets are started.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace sys {

// True once the system's sockets may be used; Windows starts them here,
// once per process.
bool sockets_ready();

}  // namespace sys
