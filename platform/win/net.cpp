/*
 * Checks whether a TCP connection to a host and port can be made, trying each address the name
 * resolves to until one connects. Winsock is started once per process on first use. Each attempt
 * is a non-blocking connect followed by select, so the timeout applies to each address rather than
 * to the whole check.
 */
#include "platform/net.h"

#include <algorithm>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kestrovan::platform {

namespace {
bool sockets_ready() {
    // The lambda runs once under static-initialisation rules, so WSAStartup is called at most once
    // even from several threads; a failure is kept, and every later check returns false.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
}  // namespace

bool is_tcp_port_open(const std::string& host, int port, double timeout_seconds) {
    if (!sockets_ready()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
    bool open = false;
    // Negative or tiny timeouts become 0 ms, which turns select into a poll. For example, 1.5 s
    // gives 1500 ms, which the timeval splits into 1 s and 500000 µs.
    const int wait_ms = std::max(0, static_cast<int>(timeout_seconds * 1000.0));
    for (addrinfo* a = found; a != nullptr && !open; a = a->ai_next) {
        SOCKET fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd == INVALID_SOCKET) continue;
        u_long nonblocking = 1;
        ioctlsocket(fd, static_cast<long>(FIONBIO), &nonblocking);
        const int rc = ::connect(fd, a->ai_addr, static_cast<int>(a->ai_addrlen));
        if (rc == 0) {
            open = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            // select, not WSAPoll: WSAPoll misses refused connections on older Windows.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(fd, &writable);
            FD_SET(fd, &failed);
            timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
            // Winsock reports a failed non-blocking connect in the exception set; only a writable
            // socket whose SO_ERROR is 0 counts as open, and a timeout leaves open false.
            if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(fd, &writable)) {
                int err = 0;
                int len = sizeof(err);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                open = err == 0;
            }
        }
        closesocket(fd);
    }
    ::freeaddrinfo(found);
    return open;
}

}  // namespace kestrovan::platform
