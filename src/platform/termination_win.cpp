#include "platform/termination.h"
#include "platform/win_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <csignal>
#include <stdexcept>

namespace term {

namespace {

// The console's handler runs on a thread of its own that the system starts;
// it reaches nothing but this socket, written once before it is installed.
SOCKET write_end = INVALID_SOCKET;

BOOL WINAPI on_console_event(DWORD event) {
    const char signo = static_cast<char>(event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
    ::send(write_end, &signo, 1, 0);
    // For a closed console window, a logoff or a shutdown the system ends
    // the process as soon as this returns; waiting here gives the program
    // the seconds the system allows to close its browsers. It ends this
    // thread itself when it exits.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

// Windows has no pipe that an event loop can watch, but it watches sockets:
// a connected pair on the loopback, checked to be our own two ends.
bool socket_pair(SOCKET& read_socket, SOCKET& write_socket) {
    sockaddr_in addr{};
    SOCKET listener = INVALID_SOCKET;
    try {
        listener = sys::loopback_socket(addr);
    } catch (const std::runtime_error&) {
        return false;
    }
    const sys::SocketCloser close_listener{listener};
    if (::listen(listener, 1) != 0) return false;
    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client == INVALID_SOCKET) return false;
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        closesocket(client);
        return false;
    }
    sockaddr_in peer{}, mine{};
    int peer_len = sizeof peer, mine_len = sizeof mine;
    const SOCKET server = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_len);
    // Another local program could have connected first: only our own client
    // may become the write end.
    if (server == INVALID_SOCKET || ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
        peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr) {
        if (server != INVALID_SOCKET) closesocket(server);
        closesocket(client);
        return false;
    }
    u_long non_blocking = 1;
    ioctlsocket(server, FIONBIO, &non_blocking);
    read_socket = server;
    write_socket = client;
    return true;
}

}  // namespace

int route_termination_signals() {
    static const int read_end = [] {
        SOCKET r = INVALID_SOCKET, w = INVALID_SOCKET;
        if (!socket_pair(r, w)) return -1;
        write_end = w;
        SetConsoleCtrlHandler(on_console_event, TRUE);
        return static_cast<int>(r);  // socket numbers are small handles
    }();
    return read_end;
}

int take_signal(int fd) {
    char byte = 0;
    return ::recv(static_cast<SOCKET>(fd), &byte, 1, 0) == 1 ? static_cast<unsigned char>(byte) : 0;
}

// What Windows reports for a console program ended by Ctrl+C.
int exit_status_for(int) { return static_cast<int>(0xC000013AL); }

}  // namespace term
