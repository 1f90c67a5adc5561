/*
 * Checks for an update and holds the URL and HTTP helpers for it. perform_check validates the feed
 * URL, fetches the manifest under a size limit, parses it and passes it to judge, which verifies
 * the signature before it uses a field. Each step can end the check early with a failed or
 * up-to-date result, and only a newer version fills in the package for the download. http_get
 * streams the body to a sink and tells apart a missing file, a refusal by the sink, a cut transfer
 * and an error.
 */
#include "update/feed.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/endpoints.h"
#include "core/text.h"
#include "update/detail/crypto.h"
#include "update/detail/semver.h"
#include "update/install.h"

namespace qv::update {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotHttps = "更新地址必须是 https";
constexpr const char* kBadUrl = "更新地址不正确";

std::string_view before_query(std::string_view url) { return url.substr(0, url.find('?')); }

// The authority of a URL: after "://" up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string_view rest = url.substr(sep + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// A user-info part ("user@host") would let 127.0.0.1:1@elsewhere pass for loopback.
bool has_user_info(std::string_view url) { return authority_of(url).find('@') != std::string_view::npos; }

// Fetches the manifest body, at most one byte past the limit.
Result<std::variant<std::string, NotFound>> fetch_manifest(const std::string& url, std::stop_token stop) {
  std::string body;
  bool too_large = false;
  BodySink sink;
  sink.on_body = [&](std::string_view piece) {
    // One byte past the limit is enough to know: a body of exactly kMaxManifestBytes passes. The
    // sink refuses more once the extra byte is in, which also keeps the subtraction from going
    // below zero.
    body.append(piece.substr(0, kMaxManifestBytes + 1 - body.size()));
    too_large = body.size() > kMaxManifestBytes;
    return !too_large;
  };
  auto got = http_get(cache_bust(url), 20s, sink, stop);
  if (!got) return fail(got.error());
  if (std::holds_alternative<NotFound>(*got)) return NotFound{};
  const Got& reply = std::get<Got>(*got);
  if (reply.head.status != 200) return fail(fmt::format("更新服务器返回 {}", reply.head.status));
  if (too_large) return fail("更新信息太大");
  if (reply.cut) return fail("读取更新信息失败");
  return body;
}

// Steps after the manifest is read: signature, package URL, versions.
CheckResult judge(const std::string& url, const Manifest& m) {
  if (auto signature = verify_signature(m); !signature) {
    const SignatureProblem problem = signature.error().problem;
    CheckResult r = failed(signature.error().text);
    // Only these two concern the manifest's signature; a bad key or a module that did not load is
    // a problem on this side.
    r.snapshot.signature_refused =
        problem == SignatureProblem::Undecodable || problem == SignatureProblem::Mismatch;
    return r;
  }
  auto package_url = artifact_url(url, m.file);
  if (!package_url) return failed(package_url.error().message());
  if (!is_trusted_url(*package_url)) return failed(kNotHttps);
  auto newer = is_newer(m.version);
  if (!newer) return failed(newer.error().message());
  // The same or an older version also ends here, so a signed old manifest does not offer a
  // downgrade.
  if (!*newer) return up_to_date(fmt::format("已经是最新版本（{}）。", kVersion));

  // A program that cannot replace itself still gets the new version and its package; only the
  // message changes, to give the reason.
  const Verdict verdict = installability();
  CheckResult r =
      empty_snapshot(verdict.installable ? fmt::format("发现新版本 {}，当前是 {}。下载完成后重启即可换上。",
                                                       m.version, kVersion)
                                         : fmt::format("发现新版本 {}。{}", m.version, verdict.reason));
  r.snapshot.latest = m.version;
  r.snapshot.notes = m.notes;
  r.snapshot.link = *package_url;
  r.snapshot.total = m.size;
  r.package = PackageInfo{*package_url, m.sha256, m.file, m.version, m.size};
  return r;
}

}  // namespace

CheckResult perform_check(std::stop_token stop) {
  const std::string url = feed_url();
  if (auto bad = validate_feed(url)) return failed(*bad);
  auto body = fetch_manifest(url, stop);
  // A stop may surface as a failed fetch, so it is tested before the error and gives an empty
  // result with no failure text.
  if (stop.stop_requested()) return CheckResult{};
  if (!body) return failed(body.error().message());
  if (std::holds_alternative<NotFound>(*body))
    return up_to_date(fmt::format("还没有发布可自动更新的版本。当前是 {}。", kVersion));
  auto manifest = read_manifest(std::get<std::string>(*body));
  if (!manifest) return failed(manifest.error().message());
  return judge(url, *manifest);
}

// The signature covers exactly these bytes: a fixed first line, then five fields in this order,
// each closed by a newline. A change here makes existing signatures fail to verify.
std::string signed_text(const Manifest& m) {
  return fmt::format("quorvane-update-v1\n{}\n{}\n{}\n{}\n{}\n", m.version, m.sha256, m.size, m.file,
                     m.notes);
}

std::expected<void, SignatureFailure> verify_signature(const Manifest& m) {
  using enum SignatureProblem;
  const auto refused = [](SignatureProblem problem, const char* text) {
    return std::unexpected(SignatureFailure{problem, text});
  };
  const auto no_module = [](const Error& e) {
    return std::unexpected(SignatureFailure{NoModule, e.message()});
  };
  const auto key = base64_decode(text::trim(endpoints().update_public_key));
  // The raw key is 32 bytes and the signature 64. Both lengths are tested before the module is
  // asked, so a malformed one is refused without it.
  if (!key || key->size() != 32) return refused(BadKey, "更新公钥无效");
  const auto signature = base64_decode(text::trim(m.signature));
  if (!signature || signature->size() != 64) return refused(Undecodable, "更新签名无效");
  const auto point = detail::is_ed25519_point(*key);
  // The outer result tells whether the module could be used, the inner bool what it answered;
  // mixing them up would report a load failure as a bad key.
  if (!point) return no_module(point.error());
  if (!*point) return refused(BadKey, "更新公钥无效");
  const auto verified = detail::ed25519_verify(*key, *signature, signed_text(m));
  if (!verified) return no_module(verified.error());
  if (!*verified) return refused(Mismatch, "更新签名对不上，已拒绝安装。");
  return {};
}

std::string feed_base() { return endpoints().update_feed + "/app/quorvane"; }

std::string feed_url() {
  // The variable replaces the built-in address only when it is valid UTF-8 and not blank;
  // perform_check validates either one the same way.
  if (const char* env = std::getenv("QV_UPDATE_FEED"); env && text::is_valid_utf8(env)) {
    const std::string_view trimmed = text::trim(env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return feed_base() + "/linux/latest.json";
}

std::string download_page_url() { return feed_base() + "/index.html"; }

std::optional<std::string> validate_feed(std::string_view url) {
  if (has_user_info(url)) return kBadUrl;
  if (!is_trusted_url(url)) return kNotHttps;
  if (!before_query(url).ends_with(".json")) return kBadUrl;
  return std::nullopt;
}

bool is_trusted_url(std::string_view url) {
  // The length 4 is needed because the literal starts with a NUL: without it the view would be
  // empty and match nothing.
  if (url.find_first_of(std::string_view("\0 \n\r", 4)) != std::string_view::npos) return false;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  const std::string_view authority = authority_of(url);
  if (authority.empty()) return false;
  if (scheme == "https") return true;
  // Plain http needs the variable to be set, to whatever value, and a loopback host.
  if (!std::getenv("QV_UPDATE_ALLOW_HTTP") || scheme != "http" || has_user_info(url)) return false;
  // The colon in the prefixes keeps out a longer host that merely begins with localhost.
  return authority == "127.0.0.1" || authority == "localhost" || authority.starts_with("127.0.0.1:") ||
         authority.starts_with("localhost:");
}

bool valid_file_name(std::string_view name) {
  if (name.empty() || name.size() > 180 || name.find("..") != std::string_view::npos) return false;
  // No slash is allowed, so the name cannot add folders to the URL; the explicit ranges do not
  // depend on the locale.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
  return plain && (name.ends_with(".zip") || name.ends_with(".tar.gz"));
}

Result<std::string> artifact_url(std::string_view feed_url, std::string_view file) {
  const std::string_view base = before_query(feed_url);
  const auto slash = base.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || !base.substr(slash + 1).ends_with(".json") ||
      !valid_file_name(file))
    return fail(kBadUrl);
  // Swaps the last segment: a/latest.json?x=1 with p.zip gives a/p.zip, without the query.
  return fmt::format("{}/{}", base.substr(0, slash), file);
}

std::string cache_bust(std::string_view url, const Clock& clock) {
  const auto now = clock.wall_now().time_since_epoch();
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return fmt::format("{}{}ts={}", url, url.find('?') == std::string_view::npos ? '?' : '&', ms);
}

Result<bool> is_newer(std::string_view version, std::string_view ours) {
  std::string_view v = text::trim(version);
  while (v.starts_with('v')) v.remove_prefix(1);
  const auto theirs = detail::parse_version(v);
  if (!theirs) return fail(fmt::format("版本号无法识别：{}", version));
  const auto own = detail::parse_version(ours);
  if (!own) return fail(fmt::format("版本号无法识别：{}", ours));
  // Build metadata counts as well: 1.2.0+2 is newer than 1.2.0+1.
  return detail::compare(*theirs, *own) > 0;
}

Result<std::variant<Got, NotFound>> http_get(std::string_view url,
                                             std::optional<std::chrono::milliseconds> timeout,
                                             const BodySink& sink, std::stop_token stop) {
  if (!is_trusted_url(url)) return fail(kNotHttps);
  net::Request req;
  req.url = std::string(url);
  req.stop = std::move(stop);
  req.headers = {{"Accept", "application/json"},
                 {"Cache-Control", "no-cache"},
                 {"Pragma", "no-cache"},
                 {"User-Agent", fmt::format("QuorVane/{}", kVersion)}};
  req.timeout = timeout;
  req.connect_timeout = 15s;
  req.idle_timeout = 60s;
  req.max_body = 64 << 10;  // error pages only; the body proper streams to the sink
  Got got;
  bool head_seen = false;
  req.on_head = [&](long status, const net::Headers& headers) {
    head_seen = true;
    got.head = Head{status, headers};
    if (sink.on_head && !sink.on_head(got.head)) got.stopped = true;
    return !got.stopped;
  };
  req.on_data = [&](std::string_view piece) {
    if (sink.on_body && !sink.on_body(piece)) got.stopped = true;
    return !got.stopped;
  };
  auto reply = net::request(req);
  if (reply) {
    if (!head_seen) got.head = Head{reply->status, reply->headers};
    return got;
  }
  const net::HttpError& e = reply.error();
  if (e.kind == net::HttpError::Kind::Status) {
    if (e.status == 404) return NotFound{};
    if (e.status >= 400) return fail(fmt::format("更新服务器返回 {}", e.status));
    // A status error below 400 is handed back as a reply, and the caller judges the status, as
    // fetch_manifest does.
    return Got{Head{e.status, e.headers}, false, false};
  }
  // A refusal by the sink can end the request with an error too; testing it first keeps it from
  // being marked as cut.
  if (got.stopped) return got;
  if (head_seen) {
    // The head has arrived and the sink may hold part of the body, so the caller gets a reply
    // marked as cut and decides for itself.
    got.cut = true;
    return got;
  }
  if (e.kind == net::HttpError::Kind::Module) return fail(e.detail);
  return fail(net::with_cause("网络不可用，稍后再试", e));
}

}  // namespace qv::update
