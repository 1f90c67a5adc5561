#pragma once
// One fake of the maker's online services for tests, on cpp-httplib, listening on
// an ephemeral 127.0.0.1 port (plain HTTP or TLS). Routes are scriptable at any
// time: a later `on` for the same method and path replaces the earlier one. Each
// area adds its own default endpoints in its own file (see defaults.h).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/endpoints.h"

namespace qv::test {

struct Recorded {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  // The first value of a header (names compare case-insensitively), if sent.
  std::optional<std::string> header(const std::string& name) const;
  nlohmann::ordered_json json() const;  // throws when the body is not JSON
};

// One piece of a streamed reply: written after waiting `delay`.
struct Chunk {
  std::string data;
  std::chrono::milliseconds delay{0};
};

class FakeServices {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP; port 0 picks a free one.
  explicit FakeServices(int port = 0);
  // TLS with the given PEM certificate and key.
  FakeServices(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string url() const;

  // Points every endpoint of qv::endpoints() at this fake; the old ones come back
  // when the fake is destroyed.
  void use_as_endpoints();

  // Route scripting. A path ending in "*" matches every path with that prefix.
  void on(const std::string& method, const std::string& path, Handler handler);

  // Handlers for common scripts.
  static Handler json(int status, const nlohmann::ordered_json& body);
  static Handler text(int status, std::string body, std::string content_type = "text/plain");
  // Chunks written over time with chunked transfer encoding (server-sent events by default).
  Handler stream(std::vector<Chunk> chunks, std::string content_type = "text/event-stream", int status = 200);
  // Answers with `then` after `delay`; the wait ends early when the fake stops.
  Handler slow(std::chrono::milliseconds delay, Handler then);
  // Never answers until the fake stops (for client time-outs), or for
  // kHangLimit: a client without a time-out then fails instead of holding
  // the test and its fake's shutdown.
  static constexpr std::chrono::seconds kHangLimit{60};
  Handler hang();
  // Closes the connection before sending anything.
  static Handler drop();
  // Sends the status line and headers announcing `length` bytes, then closes.
  static Handler drop_mid_body(int status = 200, std::size_t length = 100);

  // Every request received, in arrival order.
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(const std::string& path) const;
  void clear_requests();

 private:
  void start(int port);
  void dispatch(const httplib::Request& req, httplib::Response& res);
  // Waits up to `d` or until the fake stops.
  void wait(std::chrono::milliseconds d);

  struct Route {
    std::string method, path;
    Handler handler;
  };

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> loop_ended_ = false;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<Recorded> requests_;
  std::optional<Endpoints> saved_endpoints_;
};

}  // namespace qv::test
