// A TCP connection attempt with a time limit, to see whether a local port
// (a browser's remote-debugging port) answers.
#pragma once

#include <string>

namespace kestrovan::platform {

bool is_tcp_port_open(const std::string& host, int port, double timeout_seconds);

}  // namespace kestrovan::platform
