#pragma once
// A port on 127.0.0.1 that nobody listens on: bound, so that no one else takes
// it while the test runs, but never listening, so a connection is refused.

#include <string>

#include "core/fd.h"

namespace qv::test {

class ClosedPort {
 public:
  ClosedPort();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace qv::test
