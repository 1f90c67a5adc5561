#pragma once
// What one HTTP exchange is made of: the request, the reply and the failure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;

  // Streaming request body of a known length (uploads); used instead of `body` when set.
  // Returning kAbortRead ends the transfer as a failure.
  std::function<std::size_t(char* buf, std::size_t max)> body_reader;
  std::uint64_t body_length = 0;

  // Overall limit over connecting, sending and reading the whole reply. Zero is an
  // immediate time-out; nullopt means no overall limit.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(20);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // Longest wait between two received pieces of the reply; nullopt means none.
  std::optional<std::chrono::milliseconds> idle_timeout;

  // Aborts the transfer when stop is requested.
  std::stop_token stop;

  // When set, the reply body is handed over piece by piece as it arrives instead
  // of being collected; returning false aborts the transfer (kind Aborted).
  std::function<bool(std::string_view chunk)> on_data;
  // With on_data: called with the status and headers of a 2xx reply once they
  // are complete, before any body piece; returning false aborts the transfer
  // (kind Aborted).
  std::function<bool(long status, const Headers& headers)> on_head;
  // Upload progress: bytes sent so far and the total.
  std::function<void(std::uint64_t sent, std::uint64_t total)> on_upload_progress;

  // When false a redirect is not followed: it is an HttpError of kind Status.
  bool follow_redirects = true;

  // Reuse connections through the one process-wide pool (the AI gateway's shared
  // agent); otherwise the call has connections of its own, closed afterwards.
  bool shared_connections = false;
  // Longest reply body kept in memory; a longer reply fails (kind Other).
  std::size_t max_body = 32u << 20;
};

// What a body_reader returns to abort the transfer (a failed file read).
inline constexpr std::size_t kAbortRead = 0x10000000;

struct Response {
  long status = 0;
  Headers headers;   // names as sent by the server
  std::string body;  // empty when on_data consumed it
};

struct HttpError {
  // Broken: the connection failed while the request was sent or the reply read
  // (reset by the peer, closed before the reply was whole). Module: nothing was
  // sent, the network module could not be loaded; `detail` is the sentence for
  // the user that names it, to be shown instead of any network message.
  // Certificate: the server's certificate is not trusted. Unconfigured: nothing
  // was sent, the host lies under .invalid, which never resolves: the
  // placeholder of a build that was given no service hosts. Redirect: a
  // redirect to an unsafe location (plain http away from loopback) was refused.
  enum class Kind {
    Status,
    Timeout,
    Connect,
    Dns,
    Tls,
    Certificate,
    Broken,
    Aborted,
    Module,
    Unconfigured,
    Redirect,
    Other
  };
  Kind kind = Kind::Other;
  long status = 0;     // Status only
  std::string body;    // Status only: the error reply's body
  Headers headers;     // Status only: the error reply's headers
  std::string detail;  // transport details for diagnostics; never holds headers or tokens
  // Dns, Certificate, Unconfigured: the host that failed; Redirect: the host
  // the server redirected to.
  std::string host;
};

}  // namespace qv::net
