/*
 * Carries out HTTP requests with libcurl on the calling thread. request() checks the request, then
 * loops over hops: each hop gets a fresh Transfer and its own easy and multi handle in perform(),
 * and libcurl calls back into on_header, on_write, on_read and on_progress, which work on that
 * Transfer. Redirects are followed by hand so that the target, the method, the body and the
 * credentials can be decided anew before the next hop. Requests on different threads share the
 * connection pool, behind its own locks, and the extra CA path, behind a mutex.
 */
#include "net/detail/module/transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "build_info.h"
#include "core/text.h"

namespace qv::net::detail::native {
namespace {

using Clock = std::chrono::steady_clock;
// Counts redirects followed, not requests: five redirects make six requests, and a sixth redirect
// reply gives "too many redirects".
constexpr int kMaxRedirects = 5;

// request() calls this before it creates a handle. call_once makes threads that arrive together
// wait until the set-up has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Transfers run without signals (threads), so a peer that closes early must
    // not raise SIGPIPE from inside TLS writes.
    struct sigaction old {};
    // Replaces just the default action, which would end the process; a handler the program
    // installed itself stays in place.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  });
}

// --- extra trust anchor -----------------------------------------------------

std::mutex g_ca_mutex;
// Guarded by g_ca_mutex; empty means no extra anchor.
std::string g_extra_ca;

// Returns a copy, so a request under way keeps its path when set_extra_ca_file changes the global
// one.
std::string extra_ca() {
  std::lock_guard lock(g_ca_mutex);
  return g_extra_ca;
}

// libcurl calls this while it sets up a TLS connection. The file is added to the context's store,
// so the anchors already there stay valid. A file that does not load fails the transfer, and
// classify() reports that as Tls.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// --- the shared connection pool ---------------------------------------------

struct SharedPool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl_lock_data, so that a thread using the
  // DNS cache does not wait for one using the connection cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The lock functions and their user pointer must be in place before a transfer uses the share,
  // since several threads then enter it at once. libcurl keeps `this`, so the object must not
  // move.
  SharedPool() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedPool*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedPool*>(user)->locks[data].unlock();
  }
};

// The first caller builds the pool. Initialising a function-local static is thread-safe, so
// requests that start together still get the same share.
CURLSH* shared_pool() {
  // Kept for the whole run: connections of a share must outlive every handle.
  static SharedPool* pool = new SharedPool();
  return pool->share;
}

// --- URLs -------------------------------------------------------------------

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> parse_url(const std::string& url, unsigned flags = 0) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, &curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  auto get = [&](CURLUPart part, std::string& into, unsigned f) {
    char* v = nullptr;
    if (curl_url_get(u, part, &v, f) != CURLUE_OK) return false;
    into = v;
    curl_free(v);
    return true;
  };
  if (!get(CURLUPART_SCHEME, out.scheme, 0) || !get(CURLUPART_HOST, out.host, 0)) return std::nullopt;
  get(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
  out.scheme = text::ascii_lower(out.scheme);
  out.host = text::ascii_lower(out.host);
  if (out.host.empty()) return std::nullopt;
  return out;
}

// Only the literal loopback addresses: a name such as 127.example.com is not one.
bool is_loopback(const std::string& host) {
  // The bracketed form is how libcurl's URL parser gives an IPv6 host.
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// A name under .invalid never resolves (RFC 6761): the hosts of a build that
// was given none. Asking the resolver or a proxy would only hide that.
bool is_placeholder(const std::string& host) {
  std::string_view h = host;
  // A fully qualified name may end in a dot: "api.invalid." is tested as "api.invalid". The test
  // below needs the dot before the label, so "notinvalid" does not match.
  if (h.ends_with('.')) h.remove_suffix(1);
  return h == "invalid" || h.ends_with(".invalid");
}

// Headers that may follow a redirect to another origin. Every other one
// (Authorization, API-key and session headers) may carry a credential.
bool safe_across_origins(const std::string& name) {
  // Compares prefixes without regard to case, so "Accept-Language" and "content-type" pass while
  // "Authorization" does not.
  return strncasecmp(name.c_str(), "accept", 6) == 0 || strncasecmp(name.c_str(), "content-", 8) == 0;
}

// Relies on parse_url having lowercased the names and filled in default ports.
bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// --- one transfer -----------------------------------------------------------

struct Transfer {
  // Borrowed from the caller of request(), which blocks until the last hop has ended.
  const Request* req = nullptr;
  CURL* easy = nullptr;
  long status = 0;
  Headers headers;
  std::string body;
  bool deliver = false;  // pieces go to on_data
  // Cleared by on_header at each status line, so that the final reply's status replaces an interim
  // one.
  bool status_known = false;
  // This flag and consumer_stopped are set just before a callback makes libcurl give up. libcurl
  // reports both cases as a write error, so perform() needs the flags to tell them apart.
  bool too_large = false;
  bool consumer_stopped = false;
  bool head_given = false;
  std::string redirect_url;
  Clock::time_point last_activity = Clock::now();

  // Reads the status once per reply and decides where its body goes. Only a 2xx body is streamed
  // to on_data; an error body is collected in `body` even for a streaming caller, so that
  // request() can put it in the HttpError.
  void learn_status() {
    if (status_known) return;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    status_known = true;
    deliver = req->on_data && status >= 200 && status < 300;
  }

  // The head of a 2xx reply goes to on_head once, before any body piece, also
  // when libcurl ended the headers at a line the blank-line test missed
  // (one that starts with a carriage return). False when the reader stops.
  bool give_head() {
    if (head_given || !req->on_head) return true;
    head_given = true;
    return req->on_head(status, headers);
  }
};

size_t on_write(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = Clock::now();
  t->learn_status();
  if (t->deliver) {
    if (!t->give_head() || !t->req->on_data(std::string_view(ptr, len))) {
      t->consumer_stopped = true;
      // Makes libcurl end the transfer with an error, which perform() turns into Aborted because
      // of the flag above.
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  // Tested before appending, so `body` never grows past max_body. With a limit of 100 and 60 bytes
  // held, a piece of 40 still fits, while one of 41 ends the transfer and none of it is kept.
  if (t->body.size() + len > t->req->max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(ptr, len);
  return len;
}

size_t on_header(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = Clock::now();
  std::string_view line(ptr, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim 1xx reply came first): start over.
    t->headers.clear();
    // The blank line after a 100 reply has already recorded status 100. Without this reset the 200
    // that follows would still count as 100, and its body would not reach on_data.
    t->status_known = false;
    return len;
  }
  if (line.empty()) {
    // The end of a reply's headers: the head of a 2xx reply goes to on_head.
    t->learn_status();
    if (t->deliver && !t->give_head()) {
      t->consumer_stopped = true;
      // A count other than the length passed in tells libcurl to abort; the blank line itself is
      // not empty in `ptr`, as it still has its line ending.
      return 0;
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // Names keep the case the server sent, and repeated headers stay separate entries in order of
  // arrival.
  t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

// Sending counts as activity too, so a long upload does not run into the idle limit while libcurl
// keeps asking for data. The reader's result goes to libcurl unchanged, where 0 means the end of
// the body.
size_t on_read(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  const size_t got = t->req->body_reader(buf, size * n);
  return got;
}

// libcurl also calls this while the upload size is still unknown or zero; those calls are dropped,
// so the caller can divide by the total. Returning 0 lets the transfer go on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->on_upload_progress && ultotal > 0)
    t->req->on_upload_progress(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal));
  return 0;
}

HttpError transport_error(HttpError::Kind kind, std::string detail) {
  HttpError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

// Groups libcurl's codes into the kinds callers act on. A certificate that fails verification is
// kept apart from other TLS trouble. Aborted can come from a body_reader that returns
// CURL_READFUNC_ABORT, as on_read passes it through.
HttpError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Kind::Dns;
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpError::Kind::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
      return HttpError::Kind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return HttpError::Kind::Broken;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError::Kind::Aborted;
    default:
      return HttpError::Kind::Other;
  }
}

// What a redirect may change. The Request stays constant, and request() edits this between hops.
struct Hop {
  std::string url;
  std::string method;
  bool send_body = true;
  bool cross_origin = false;  // sticky: once away from the origin, credentials stay behind
};

// libcurl does not copy a header list, so this must live until the transfer is over.
struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
};

// Options every hop sets: where to go, how, and where the reply goes.
void set_common_options(CURL* easy, const Request& req, const Hop& hop, Transfer& t, const std::string& proxy,
                        const std::string& ca, char* errbuf) {
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, see request()
  // Set even when empty: an empty string turns proxies off and keeps libcurl from picking one out
  // of the environment, so proxy_from_env() alone decides.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, (std::string("QuorVane/") + build::kVersion).c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  if (!ca.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &ca);
  }
  if (req.shared_connections)
    curl_easy_setopt(easy, CURLOPT_SHARE, shared_pool());
  else
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
}

// The connect bound and what is left of the overall deadline; an error when
// nothing is left.
std::optional<HttpError> set_time_limits(CURL* easy, const Request& req,
                                         std::optional<Clock::time_point> deadline) {
  // At least 1, because libcurl takes 0 as "use the default connect timeout".
  const auto connect_ms = std::max<long>(1, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  if (deadline) {
    // The deadline covers all hops together: with a timeout of 20000 ms and 15000 ms spent on the
    // first hop, the second gets about 5000. Zero must be caught here, since libcurl would read it
    // as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return transport_error(HttpError::Kind::Timeout, "operation timed out");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }

  return std::nullopt;
}

// The request's headers for this hop: credentials only to the first origin,
// no content headers once the body is dropped, and no "Expect: 100-continue".
void set_headers(CURL* easy, const Request& req, const Hop& hop, CurlSlist& headers) {
  for (const auto& [name, value] : req.headers) {
    if (hop.cross_origin && !safe_across_origins(name)) continue;
    if (!hop.send_body && strncasecmp(name.c_str(), "content-", 8) == 0) continue;
    // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
    // header instead. The "Expect:" line below uses that second form on purpose.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  headers.list = curl_slist_append(headers.list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
}

// The method and the body, sent from memory or read from the caller.
void set_method_and_body(CURL* easy, const Request& req, const Hop& hop, Transfer& t) {
  const bool streamed = static_cast<bool>(req.body_reader);
  if (hop.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // UPLOAD makes libcurl send a PUT and read the body through on_read. Other methods with a
    // body, and a PUT from memory, are set up as a POST and renamed by CUSTOMREQUEST where needed.
    if (hop.method == "PUT" && streamed) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_length));
    } else {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      if (streamed) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_length));
      } else if (hop.send_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        // libcurl keeps this pointer without copying, so req.body must not change during the
        // transfer. The explicit size lets the body contain NUL bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
      } else {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      }
      if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (streamed) {
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    }
  }
  if (req.on_upload_progress) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  }
}

enum class RunEnd { Done, Stopped, IdleExpired };

// Drives the transfer until it ends, the stop token fires or the connection
// stays silent longer than the idle limit.
RunEnd run_transfer(CURLM* multi, const Request& req, Transfer& t) {
  t.last_activity = Clock::now();
  // Lets a stop request from another thread interrupt the poll below at once. The callback's
  // destructor waits for a running call, so `multi` is not touched after this function returns.
  std::stop_callback wake(req.stop, [multi] { curl_multi_wakeup(multi); });
  int running = 1;
  for (;;) {
    curl_multi_perform(multi, &running);
    // Tested before the stop token, so a transfer that has just finished still counts as done.
    if (!running) return RunEnd::Done;
    if (req.stop.stop_requested()) return RunEnd::Stopped;
    int wait_ms = 1000;
    if (req.idle_timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            t.last_activity + *req.idle_timeout - Clock::now())
                            .count();
      if (left <= 0) return RunEnd::IdleExpired;
      // Sleeps no longer than the idle time left: with a limit of 30000 ms and 29400 ms of
      // silence, the wait is 600 ms instead of 1000.
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

// Runs one hop of the request. On success `t` holds the reply.
std::optional<HttpError> perform(const Request& req, const Hop& hop, Transfer& t,
                                 std::optional<Clock::time_point> deadline, const std::string& proxy,
                                 const std::string& ca) {
  CURL* easy = curl_easy_init();
  if (!easy) return transport_error(HttpError::Kind::Other, "could not start a transfer");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_guard(easy, &curl_easy_cleanup);
  t.easy = easy;

  char errbuf[CURL_ERROR_SIZE] = {0};
  set_common_options(easy, req, hop, t, proxy, ca, errbuf);
  if (auto err = set_time_limits(easy, req, deadline)) return err;
  CurlSlist headers;
  set_headers(easy, req, hop, headers);
  set_method_and_body(easy, req, hop, t);
  CURLM* multi = curl_multi_init();
  if (!multi) return transport_error(HttpError::Kind::Other, "could not start a transfer");
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_guard(multi, &curl_multi_cleanup);
  curl_multi_add_handle(multi, easy);
  // Declared after both guards and therefore destroyed first: the easy handle must leave the multi
  // handle before either is cleaned up. This also holds on the early returns after a stop or an
  // idle time-out.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi, easy};

  const RunEnd end = run_transfer(multi, req, t);
  if (end == RunEnd::Stopped) return transport_error(HttpError::Kind::Aborted, "stopped");
  if (end == RunEnd::IdleExpired)
    return transport_error(HttpError::Kind::Timeout,
                           fmt::format("timed out: nothing received for {} ms", req.idle_timeout->count()));

  CURLcode code = CURLE_OK;
  int queued = 0;
  // With the multi interface a transfer's result is found in this message queue;
  // curl_multi_perform does not return it.
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
  }
  if (t.consumer_stopped) return transport_error(HttpError::Kind::Aborted, "stopped by the reader");
  if (t.too_large) {
    // An error reply too large to keep still tells its status; its body counts as unreadable.
    if (t.status < 400) return transport_error(HttpError::Kind::Other, "reply too large");
    t.body.clear();
    t.easy = nullptr;
    return std::nullopt;
  }
  if (code != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    HttpError e = transport_error(classify(code), std::move(detail));
    const auto failed = parse_url(code == CURLE_COULDNT_RESOLVE_PROXY ? proxy : hop.url);
    if (failed) e.host = failed->host;
    return e;
  }
  t.learn_status();
  char* location = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    t.redirect_url = location;
  t.easy = nullptr;
  return std::nullopt;
}

// A line break would split a header in two; a NUL would silently cut it where
// libcurl reads it as a C string.
bool breaks_header(std::string_view s) {
  // The length is given because the NUL would otherwise end the search set after "\r\n".
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Refuses an expired timeout, malformed headers, an unusable URL or a placeholder host before any
// connection is made. Each pass of the loop then runs one hop and returns its reply, returns an
// error, or prepares `hop` for the next. Replies outside 2xx come back as errors of kind Status,
// with headers and body.
std::expected<Response, HttpError> request(const Request& req) {
  global_init();
  if (req.timeout && req.timeout->count() <= 0)
    return std::unexpected(transport_error(HttpError::Kind::Timeout, "operation timed out"));
  for (const auto& [name, value] : req.headers) {
    if (breaks_header(name) || breaks_header(value) || name.find(':') != std::string::npos)
      return std::unexpected(transport_error(HttpError::Kind::Other, "invalid header"));
  }
  // No flags are passed, so an address without a scheme does not parse and is refused.
  const auto origin = parse_url(req.url);
  if (!origin || (origin->scheme != "http" && origin->scheme != "https"))
    return std::unexpected(transport_error(HttpError::Kind::Other, "invalid URL"));
  if (is_placeholder(origin->host)) {
    HttpError e = transport_error(HttpError::Kind::Unconfigured,
                                  "no service host configured in this build: " + origin->host);
    e.host = origin->host;
    return std::unexpected(std::move(e));
  }

  std::optional<Clock::time_point> deadline;
  if (req.timeout) deadline = Clock::now() + *req.timeout;
  // Read once, so that all hops use the same proxy and the same CA file.
  const std::string proxy = proxy_from_env();
  const std::string ca = extra_ca();

  Hop hop{req.url, req.method, true, false};
  for (int redirects = 0;; ++redirects) {
    Transfer t;
    t.req = &req;
    if (auto err = perform(req, hop, t, deadline, proxy, ca)) return std::unexpected(std::move(*err));

    // Without a target, or when the caller does not follow redirects, a 3xx reply ends as a Status
    // error; so does a 304.
    const bool redirect =
        req.follow_redirects && !t.redirect_url.empty() &&
        (t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308);
    if (!redirect) {
      if (t.status >= 200 && t.status < 300)
        return Response{t.status, std::move(t.headers), std::move(t.body)};
      HttpError e;
      e.kind = HttpError::Kind::Status;
      e.status = t.status;
      e.body = std::move(t.body);
      e.headers = std::move(t.headers);
      e.detail = fmt::format("HTTP status {}", t.status);
      return std::unexpected(std::move(e));
    }
    std::string next = std::move(t.redirect_url);
    if (redirects >= kMaxRedirects)
      return std::unexpected(transport_error(HttpError::Kind::Other, "too many redirects"));
    const auto target = parse_url(next);
    // Plain http only for loopback (tests); anything else must stay on TLS.
    if (!target || !(target->scheme == "https" || (target->scheme == "http" && is_loopback(target->host)))) {
      HttpError e = transport_error(HttpError::Kind::Redirect, "redirect to an unsafe location refused");
      if (target) e.host = target->host;
      return std::unexpected(std::move(e));
    }
    // Compared with the first origin, not the previous hop, and never reset: after going from A to
    // B and back to A, the Authorization header is still left out.
    if (!same_origin(*origin, *target)) hop.cross_origin = true;
    // 307 and 308 repeat the request as it was. The other three turn a POST or PUT into a GET
    // without a body.
    const bool keep_method = t.status == 307 || t.status == 308;
    if (!keep_method && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.send_body = false;
    }
    // The reader may already have been drained and cannot be rewound, so a streamed PUT answered
    // with 307 fails here. After a 303 the method is GET by now and the redirect goes on.
    if (keep_method && req.body_reader && hop.method != "GET")
      return std::unexpected(
          transport_error(HttpError::Kind::Other, "redirect would resend a streamed body"));
    hop.url = std::move(next);
  }
}

// Gives the first usable variable in the order listed, whatever the scheme of the request's URL;
// an empty result means a direct connection. An empty, malformed or unsupported value is skipped,
// and the next name gets its turn.
std::string proxy_from_env() {
  static constexpr const char* kNames[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                           "https_proxy", "HTTP_PROXY", "http_proxy"};
  for (const char* name : kNames) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string value(v);
    // A bare host:port is an http proxy.
    if (value.find("://") == std::string::npos) value = "http://" + value;
    // Without this flag the parser would reject schemes it does not handle as URLs, such as
    // socks5.
    const auto parts = parse_url(value, CURLU_NON_SUPPORT_SCHEME);
    if (!parts) continue;
    static constexpr const char* kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kSchemes), std::end(kSchemes), parts->scheme) == std::end(kSchemes)) continue;
    return value;
  }
  return {};
}

// Applies to requests that start afterwards; an empty path removes the extra anchor.
void set_extra_ca_file(std::string path) {
  std::lock_guard lock(g_ca_mutex);
  g_extra_ca = std::move(path);
}

}  // namespace qv::net::detail::native
