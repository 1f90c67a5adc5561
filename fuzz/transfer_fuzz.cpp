// The network module's reading of a server's reply: status lines, interim
// replies, header lines, bodies and redirects, from a loopback server that
// answers every request with the input ("{port}" becomes its port, so a reply
// can redirect to another origin on the same server). Whatever it sends: a
// success is a 2xx reply, header lines are split cleanly, bodies keep to their
// limit or go to the reader only for a 2xx reply, at most five redirects are
// followed, and the user's token never goes to another origin nor into a
// failure's details. The first byte picks the request's options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "fuzz.h"
#include "net/http.h"

namespace {

using qv::fuzz::expect;

constexpr const char* kToken = "Bearer qv-fuzz-secret-7f3a9c2e51";

struct Seen {
  bool other_origin = false;  // asked for on localhost, not 127.0.0.1
  bool authorization = false;
};

// One server for the whole run; it answers one connection at a time.
class Server {
 public:
  Server() {
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      ::unsetenv(name);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    // Never joined: it serves until the process ends.
    thread_ = new std::thread([this] { serve(); });
  }

  int port() const { return port_; }

  void answer_with(std::string_view reply) {
    std::string filled;
    for (std::size_t at = 0;;) {
      const auto hole = reply.find("{port}", at);
      filled.append(reply.substr(at, hole - at));
      if (hole == std::string_view::npos) break;
      filled += std::to_string(port_);
      at = hole + 6;
    }
    std::lock_guard lock(mutex_);
    reply_ = std::move(filled);
    seen_.clear();
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (const auto head = read_head(fd)) {
        const std::string lower = qv::text::ascii_lower(*head);
        std::string reply;
        {
          std::lock_guard lock(mutex_);
          seen_.push_back({lower.find("\r\nhost: localhost") != std::string::npos,
                           lower.find("\r\nauthorization:") != std::string::npos});
          reply = reply_;
        }
        for (std::size_t sent = 0; sent < reply.size();) {
          const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  // The request up to its blank line; none when the client gives up first.
  static std::optional<std::string> read_head(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  std::thread* thread_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
  std::vector<Seen> seen_;
};

Server& server() {
  static Server* s = new Server();
  return *s;
}

void check_headers(const qv::net::Headers& headers) {
  for (const auto& [name, value] : headers) {
    // A stray carriage return inside a line is the server's to answer for;
    // line feeds end lines, and the line's end is not kept.
    expect(name.find_first_of(":\n") == std::string::npos, "a header name ends at its colon");
    expect(value.find('\n') == std::string::npos, "a header value is one line");
    expect(!value.ends_with('\r'), "a header value leaves out the line's end");
    expect(!value.starts_with(' ') && !value.starts_with('\t'), "a header value starts after its blanks");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, reply] = qv::fuzz::choose(qv::fuzz::text(data, size));
  Server& s = server();
  s.answer_with(reply);

  qv::net::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(s.port()) + "/start";
  req.headers.emplace_back("Authorization", kToken);
  req.timeout = std::chrono::seconds(10);
  req.connect_timeout = std::chrono::seconds(5);
  req.follow_redirects = !(choice & 1);
  req.max_body = choice & 2 ? 64 : 1 << 20;
  const bool streamed = choice & 4;
  std::size_t delivered = 0;
  std::vector<long> heads;
  if (streamed) {
    req.on_head = [&](long status, const qv::net::Headers& headers) {
      check_headers(headers);
      heads.push_back(status);
      return !(choice & 8);
    };
    req.on_data = [&](std::string_view piece) {
      delivered += piece.size();
      return !(choice & 16);
    };
  }
  const auto got = qv::net::request(req);

  const auto seen = s.seen();
  expect(!seen.empty() && seen.size() <= 6, "one request and at most five redirects");
  bool crossed = false;
  for (const Seen& hop : seen) {
    crossed = crossed || hop.other_origin;
    expect(!(crossed && hop.authorization), "the token never follows a redirect to another origin");
  }
  expect(seen.front().authorization, "the first request carries the token");
  for (long status : heads) expect(status >= 200 && status <= 299, "only a 2xx head goes to the reader");
  if (delivered > 0) expect(!heads.empty() || !req.on_head, "body pieces come after a 2xx head");

  if (got) {
    expect(got->status >= 200 && got->status <= 299, "a success is a 2xx reply");
    check_headers(got->headers);
    expect(got->body.size() <= req.max_body, "a kept body keeps to its limit");
    if (streamed) expect(got->body.empty(), "a streamed body is not kept as well");
    return 0;
  }
  const qv::net::HttpError& e = got.error();
  expect(e.detail.find("qv-fuzz-secret") == std::string::npos, "a failure's details never hold the token");
  if (e.kind == qv::net::HttpError::Kind::Status) {
    expect(e.status < 200 || e.status > 299, "a status failure is no 2xx reply");
    check_headers(e.headers);
    expect(e.body.size() <= req.max_body, "a kept error body keeps to its limit");
  }
  return 0;
}
