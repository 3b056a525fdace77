/*
 * Probes whether a TCP port accepts connections by trying each address the host name resolves to.
 * Each attempt is a non-blocking connect whose completion is awaited with poll.
 */
#include "platform/net.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrovan::platform {

bool is_tcp_port_open(const std::string& host, int port, double timeout_seconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // A resolution failure counts as closed. AF_UNSPEC lets IPv4 and IPv6 addresses both be tried,
    // in the resolver's order.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
    bool open = false;
    // Seconds become milliseconds, truncated, so 0.25 gives 250; a negative timeout becomes 0 and
    // poll then returns at once.
    const int wait_ms = std::max(0, static_cast<int>(timeout_seconds * 1000.0));
    // Stops at the first address that connects. Each address gets the full wait, so the total can
    // reach the timeout times the number of addresses.
    for (addrinfo* a = found; a != nullptr && !open; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        const int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc == 0) {
            open = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Writability only means the attempt has finished; SO_ERROR tells success from
            // refusal. A timeout (poll returns 0) leaves open false.
            if (::poll(&p, 1, wait_ms) == 1) {
                int err = 0;
                socklen_t len = sizeof(err);
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                open = err == 0;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return open;
}

}  // namespace kestrovan::platform
