// For tests: a loopback port to point a client at when the connection must
// be refused, or to hand a server that is told its port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace morvanta::test {

// A loopback port nothing listens on, held until the test program ends: it
// stays bound (with SO_REUSEADDR) but never listens, so a connection to it is
// refused, and no other socket, of this process or of a test running beside
// it, is given it when it asks for any free port. A server told the port
// that binds with SO_REUSEADDR itself (Asio's acceptor, tinyproxy) can still
// take it. Each call holds one descriptor more; tests take a few.
inline int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for a free port");
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  return ntohs(address.sin_port);  // fd stays open: the port stays held
}

}  // namespace morvanta::test
