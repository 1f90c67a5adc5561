/*
 * The constructor binds a socket and reads its port back, or throws if a step fails.
 */
#include "support/closed_port.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace qv::test {

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Zeroed, so sin_port is 0 and bind picks a free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no loopback port");
  port_ = ntohs(a.sin_port);
}

}  // namespace qv::test
