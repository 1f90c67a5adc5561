#pragma once
// The one HTTP layer of the program. Every client of the maker's services and
// of the model providers goes through `request`; the transfers run over libcurl
// in the network module, which the first request loads.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/request.h"

namespace qv::net {

// Performs one request. A reply with a status outside 200..299 is an HttpError of
// kind Status carrying the status and body.
std::expected<Response, HttpError> request(const Request& req);

// Like request, but every HTTP reply is a Response whatever its status; only
// transport failures are errors.
std::expected<Response, HttpError> exchange(const Request& req);

// Convenience for a JSON body: sets Content-Type and Accept to application/json.
Request json_post(std::string url, std::string json_body);

// Case-insensitive header lookup (the first of that name).
std::optional<std::string> header(const Headers& headers, std::string_view name);
std::optional<std::string> header(const Response& r, std::string_view name);

// A short English description of the failure for diagnostics and messages.
std::string describe(const HttpError& e);

// The cause of a transport failure for the user, where "network unavailable"
// alone would send them looking in the wrong place: an untrusted certificate,
// a host not found, a build without service hosts, a refused redirect.
std::optional<std::string> cause(const HttpError& e);

// `text` followed by the cause in full-width parentheses, when there is one.
std::string with_cause(std::string text, const HttpError& e);
std::string with_cause(std::string text, std::string_view cause);

// The proxy of the environment: ALL_PROXY, HTTPS_PROXY, HTTP_PROXY, each upper
// case before lower case, the first that parses as a proxy URL; empty for none.
std::string proxy_from_env();

// Extra certificate authority file trusted by every request (tests use it for a
// locally made certificate). Empty restores the system trust store only.
void set_extra_ca_file(std::string path);

}  // namespace qv::net
