// The standalone fake refuses what it cannot serve instead of starting deaf.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fakes/fake_services.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace {

using qv::test::ProgramRun;

// A copy that starts after all waits for a signal: the time limit ends it with 124.
ProgramRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  // "10" is timeout's limit in seconds, followed by the program to run and then the test's own
  // arguments.
  std::vector<std::string> all{"10", qv::test::build_path("tests/qv-fake-services")};
  all.insert(all.end(), args.begin(), args.end());
  return qv::test::run_program("/usr/bin/timeout", all, dir);
}

// A loopback listener that lets others share its port (SO_REUSEPORT), as older
// copies of the fake did.
class SharingListener {
 public:
  SharingListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    // The option has to be set before bind, since it governs how the port is claimed.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address leaves the port at 0, so bind picks a free one and getsockname then writes the
    // chosen number back into addr. The three calls depend on each other in this order, and ||
    // stops at the first that fails.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(addr.sin_port);
  }
  ~SharingListener() { close(fd_); }
  SharingListener(const SharingListener&) = delete;
  SharingListener& operator=(const SharingListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(FakeServicesTool, RefusesAPortInUse) {
  qv::test::TempHome dir;
  // Both holders live until the end of the test, so their ports stay taken while the tool runs.
  qv::test::FakeServices other_copy;
  SharingListener sharing;
  struct Case {
    const char* name;
    int port;
  };
  const Case cases[] = {{"held by another copy", other_copy.port()},
                        {"held by a listener that shares its port", sharing.port()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_tool({"--port", std::to_string(c.port)}, dir.root());
    // The tool prints its url after the fake has been constructed, so a refused port leaves stdout
    // empty, and the exception ends it with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("qv-fake-services: port {} is already in use on 127.0.0.1\n", c.port));
  }
}

TEST(FakeServicesTool, RefusesWhatIsNoPortNumber) {
  qv::test::TempHome dir;
  // "-1" and "80x" fail on a character that is no digit, and "" on having none. 65536 is one past
  // the highest port. The long row of nines is given up at its fifth digit, when 99999 passes the
  // limit, so the number cannot overflow.
  for (const char* text : {"abc", "", "-1", "80x", "65536", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    const ProgramRun r = run_tool({"--port", text}, dir.root());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("qv-fake-services: not a port number: {}\n", text));
  }
}

}  // namespace
