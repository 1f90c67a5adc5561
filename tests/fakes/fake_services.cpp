#include "fakes/fake_services.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv::test {
namespace {

// Local or remote port in host byte order, or -1 when the descriptor is no socket, has no peer or
// is not an IP socket. shut_connection() tries it on descriptors of any kind, so failure is an
// ordinary result.
int sock_port(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

// The server's socket of this request: client and server share the process, so
// both ports must match to pick the server's end.
void shut_connection(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    // atoi() turns "." and ".." into 0, so this test skips them together with the standard
    // streams; the descriptor of the listing itself is left out as well.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    if (sock_port(fd, false) == req.local_port && sock_port(fd, true) == req.remote_port) {
      // Shut down but not closed: the server still owns the descriptor, and closing it here would
      // make the server's own close hit a number that may already be reused.
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

// Why 127.0.0.1:`port` cannot be had; the server keeps its reason to itself,
// so one more bind asks the system.
std::string bind_failure(int port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // Port 0 means any free port, so there is no particular one to probe.
  if (port == 0) return "cannot listen on 127.0.0.1";
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    const int yes = 1;
    // Without address reuse the probe could report a port as busy merely because old connections
    // on it linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) error = errno;
    close(fd);
  }
  if (error == EADDRINUSE) return "port " + std::to_string(port) + " is already in use on 127.0.0.1";
  // The error is 0 when the probe itself succeeds, for example because the port was freed in the
  // meantime; the message then gives no reason.
  return "cannot listen on " + where + (error ? ": " + std::string(std::strerror(error)) : "");
}

}  // namespace

// Header names are compared without regard to case. The first match is returned, and a header that
// is present but empty differs from a missing one.
std::optional<std::string> Recorded::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

// Keeps the keys in the order they were sent; a body that is not valid JSON, an empty one
// included, throws.
nlohmann::ordered_json Recorded::json() const { return nlohmann::ordered_json::parse(body); }

FakeServices::FakeServices(int port) : server_(std::make_unique<httplib::Server>()) { start(port); }

FakeServices::FakeServices(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("fake services: bad TLS certificate or key");
  start(0);
}

void FakeServices::start(int port) {
  // A peer that closes early must not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  // One request per connection: a pooled idle connection would hold a server
  // thread, and the fake's shutdown with it, for the keep-alive time.
  server_->set_keep_alive_max_count(1);
  // One entry point serves all the methods below, so routes added later need no change to the
  // server.
  auto entry = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", entry);
  server_->Post(".*", entry);
  server_->Put(".*", entry);
  server_->Patch(".*", entry);
  server_->Delete(".*", entry);
  server_->Options(".*", entry);
  // The library's default adds SO_REUSEPORT, with which a second fake shares a
  // busy port and never hears a request; address reuse alone still lets a fake
  // restart at once on the port it just left.
  server_->set_socket_options([](int fd) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The two calls report failure differently, one by a negative port and the other by false; both
  // end up as -1 here.
  if (port == 0)
    port_ = server_->bind_to_any_port("127.0.0.1");
  else
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  // This must come before the thread is created: the destructor does not run when a constructor
  // throws, and destroying a running std::thread would end the process.
  if (port_ <= 0) throw std::runtime_error(bind_failure(port));
  // The socket listens already; connections wait in its backlog until the loop runs.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Tells the destructor that the loop has returned, so that it does not wait forever for a
    // server that never came up.
    loop_ended_ = true;
  });
}

FakeServices::~FakeServices() {
  {
    // Setting the flag under the mutex keeps a handler from missing the wake-up between its check
    // of the flag and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // A loop that failed to start never runs: there is nothing to stop then.
  while (!server_->is_running() && !loop_ended_) std::this_thread::yield();
  // Stopping has no effect before the loop runs, hence the wait above; the join that follows keeps
  // the members alive until the thread is done with them.
  server_->stop();
  thread_.join();
  if (saved_endpoints_) set_endpoints(*saved_endpoints_);
}

std::string FakeServices::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServices::use_as_endpoints() {
  // Only the first call saves the endpoints; a second one would otherwise save the fake's own
  // addresses and the destructor would restore those.
  if (!saved_endpoints_) saved_endpoints_ = endpoints();
  Endpoints e{url(), url(), url(), url()};
  e.storage = url() + "/storage";
  set_endpoints(std::move(e));
}

void FakeServices::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, path, std::move(handler)});
}

void FakeServices::dispatch(const httplib::Request& req, httplib::Response& res) {
  // The handler is copied out and called after the lock is released. Under the lock, a handler
  // that calls wait() would lock the same mutex again, and other requests would be held up.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the search, so requests that end in the 404 are listed too, and HEAD keeps
    // its own name although GET routes answer it.
    requests_.push_back(Recorded{req.method, req.path, req.headers, req.body});
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      const bool prefix = !it->path.empty() && it->path.back() == '*';
      const bool match = prefix
                             ? req.path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
                             : req.path == it->path;
      if (it->method == method && match) {
        handler = it->handler;
        break;
      }
    }
  }
  if (!handler) {
    res.status = 404;
    res.set_content(R"({"code":"404","msg":"no such route on the fake"})", "application/json");
    return;
  }
  handler(req, res);
}

// Sleeps for the given time or until the fake is being destroyed. The mutex is released during the
// sleep, so other requests go on; the caller must not hold it.
void FakeServices::wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, d, [this] { return stopping_; });
}

FakeServices::Handler FakeServices::json(int status, const nlohmann::ordered_json& body) {
  return text(status, body.dump(), "application/json");
}

FakeServices::Handler FakeServices::text(int status, std::string body, std::string content_type) {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type.c_str());
  };
}

FakeServices::Handler FakeServices::stream(std::vector<Chunk> chunks, std::string content_type, int status) {
  return [this, chunks = std::move(chunks), content_type, status](const httplib::Request&,
                                                                  httplib::Response& res) {
    res.status = status;
    // A fresh counter for this response, so a repeated request gets the chunks from the start. It
    // sits behind a shared pointer because the provider is called once per chunk and must remember
    // its place between calls.
    auto next = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(content_type,
                                     [this, chunks, next](std::size_t, httplib::DataSink& sink) {
                                       if (*next >= chunks.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       const Chunk& c = chunks[(*next)++];
                                       // The delay comes before its own chunk, so a delay on the
                                       // first chunk holds back the start of the body.
                                       if (c.delay.count() > 0) wait(c.delay);
                                       return sink.write(c.data.data(), c.data.size());
                                     });
  };
}

FakeServices::Handler FakeServices::slow(std::chrono::milliseconds delay, Handler then) {
  return [this, delay, then = std::move(then)](const httplib::Request& req, httplib::Response& res) {
    wait(delay);
    then(req, res);
  };
}

FakeServices::Handler FakeServices::hang() {
  return [this](const httplib::Request&, httplib::Response& res) {
    // Waits far beyond the client's patience at most up to a fixed limit; the 503 matters only to
    // a client still connected by then.
    wait(kHangLimit);
    res.status = 503;
  };
}

FakeServices::Handler FakeServices::drop() {
  return [](const httplib::Request& req, httplib::Response& res) {
    // The connection is cut before the handler returns, so the status set next does not reach the
    // client.
    shut_connection(req);
    res.status = 500;
  };
}

FakeServices::Handler FakeServices::drop_mid_body(int status, std::size_t length) {
  return [status, length](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // The header promises length bytes, but the provider fails on its first call, so the client
    // sees the status and then a body that breaks off.
    res.set_content_provider(length, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  };
}

std::vector<Recorded> FakeServices::requests() const {
  // Returns a copy made under the lock, since server threads may add records while the test reads.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Recorded> FakeServices::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Recorded> out;
  for (const auto& r : requests_) {
    // Compares the whole path; a trailing "*" has no special meaning here, unlike in on().
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeServices::clear_requests() {
  std::lock_guard lock(mutex_);
  // Forgets the records only; the routes stay in place.
  requests_.clear();
}

}  // namespace qv::test
