// qv-fake-services: the tests' fake of the maker's services, standalone, for
// trying the program by hand (build it with the service URLs pointing here).

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "fakes/defaults.h"

namespace {

// 0 to 65535 in decimal digits (0 picks a free port), else -1.
int port_number(const char* text) {
  if (!*text) return -1;
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    if (value > 65535) return -1;
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = port_number(argv[++i]);
      if (port < 0) {
        std::fprintf(stderr, "qv-fake-services: not a port number: %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: qv-fake-services [--port N]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    qv::test::FakeServices fake(port);
    qv::test::add_all_defaults(fake);
    std::printf("%s\n", fake.url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv-fake-services: %s\n", e.what());
    return 1;
  }
  return 0;
}
