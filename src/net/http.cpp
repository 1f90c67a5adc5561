/*
 * Forwards HTTP calls to the network module's function table and turns its failures into results
 * and texts callers can use. Each forwarding function first gets the table through `loaded`;
 * without it, `request` reports an error of kind Module, while the proxy and certificate calls
 * have no error to return. `exchange` builds on `request`, and `with_cause` on `cause`.
 */
#include "net/http.h"

#include <strings.h>

#include <fmt/format.h>

#include "net/detail/module_api.h"

namespace qv::net {
namespace {

// The transfers themselves run in the network module, loaded by the first request.
const detail::ModuleApi* loaded(std::string* why = nullptr) {
  auto api = detail::module();
  if (api) return *api;
  if (why) *why = error_chain(api.error());
  return nullptr;
}

}  // namespace

std::expected<Response, HttpError> request(const Request& req) {
  std::string why;
  // `why` is filled only when loading fails, so it becomes the error's detail below and is
  // otherwise ignored.
  if (const auto* api = loaded(&why)) return api->request(req);
  HttpError e;
  e.kind = HttpError::Kind::Module;
  e.detail = std::move(why);
  return std::unexpected(std::move(e));
}

std::expected<Response, HttpError> exchange(const Request& req) {
  auto reply = request(req);
  // A Status error already holds a complete reply, so its parts are moved back into a Response;
  // other failures pass through unchanged.
  if (!reply && reply.error().kind == HttpError::Kind::Status)
    return Response{reply.error().status, std::move(reply.error().headers), std::move(reply.error().body)};
  return reply;
}

Request json_post(std::string url, std::string json_body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_body);
  r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  return r;
}

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // The lengths must match first: it rules out prefixes, and a string_view need not end in a
    // NUL.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

std::optional<std::string> header(const Response& r, std::string_view name) {
  return header(r.headers, name);
}

std::string describe(const HttpError& e) {
  if (e.kind == HttpError::Kind::Status) return fmt::format("HTTP status {}", e.status);
  return e.detail.empty() ? std::string("request failed") : e.detail;
}

std::optional<std::string> cause(const HttpError& e) {
  switch (e.kind) {
    case HttpError::Kind::Certificate:
      return fmt::format("{} 的证书不受信任", e.host);
    case HttpError::Kind::Dns:
      return fmt::format("找不到服务器 {}", e.host);
    case HttpError::Kind::Unconfigured:
      return "这个版本没有配置服务地址";
    case HttpError::Kind::Redirect:
      return e.host.empty() ? std::string("已拒绝服务器的重定向")
                            : fmt::format("已拒绝服务器重定向到 {}", e.host);
    // Kind Module ends here too: its `detail` is already the sentence to show the user.
    default:
      return std::nullopt;
  }
}

std::string with_cause(std::string text, std::string_view cause) {
  if (!cause.empty()) text += fmt::format("（{}）", cause);
  return text;
}

std::string with_cause(std::string text, const HttpError& e) {
  // The temporary string from value_or lives until the full call ends, so the view taken of it
  // stays valid.
  return with_cause(std::move(text), cause(e).value_or(""));
}

std::string proxy_from_env() {
  const auto* api = loaded();
  // An empty result therefore means either no proxy or a module that did not load.
  return api ? api->proxy_from_env() : std::string();
}

void set_extra_ca_file(std::string path) {
  if (const auto* api = loaded()) api->set_extra_ca_file(std::move(path));
}

}  // namespace qv::net
