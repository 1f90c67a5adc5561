#pragma once
// The feed check: fetches the manifest latest.json, reads it strictly, verifies
// its Ed25519 signature with the built-in public key, derives the package URL
// and compares versions. Also the URL and HTTP helpers the download reuses.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/clock.h"
#include "core/error.h"
#include "net/http.h"
#include "update/update.h"

namespace qv::update {

// The manifest as written in latest.json.
struct Manifest {
  std::string version;
  std::string sha256;
  std::string file;
  std::string signature;
  std::uint64_t size = 0;
  std::string notes;
};

inline constexpr std::uint64_t kMaxPackageSize = 838'860'800;  // 800 MiB
inline constexpr std::size_t kMaxManifestBytes = 1'000'000;
inline constexpr std::size_t kMaxNotesChars = 8'000;

// One full check; failures are results in the Failed phase (logged), never
// errors. A stop request ends it early with nothing logged and an idle result.
CheckResult perform_check(std::stop_token stop = {});

// The manifest object with every key and field rule, or "更新信息格式不对".
Result<Manifest> read_manifest(std::string_view body);
// The six lines the signature covers.
std::string signed_text(const Manifest& m);
// Why a manifest's signature was not accepted.
enum class SignatureProblem {
  BadKey,       // the built-in key is unusable: the program's fault, not the release's
  Undecodable,  // the signature is not 64 bytes of base64
  Mismatch,     // the signature does not verify
  NoModule,     // the update module, which verifies, could not be loaded
};
struct SignatureFailure {
  SignatureProblem problem;
  std::string text;  // the failure text; for NoModule the sentence that names the module
};
// Verifies the signature with the built-in key.
std::expected<void, SignatureFailure> verify_signature(const Manifest& m);

// The built-in feed base: the update feed server's "/app/quorvane".
std::string feed_base();
// The manifest URL the check uses: QV_UPDATE_FEED (trimmed) or the built-in one.
std::string feed_url();
// The download page: the built-in feed base and "/index.html".
std::string download_page_url();

// Nothing, or the failure text of an unusable feed URL.
std::optional<std::string> validate_feed(std::string_view url);
// https, or plain http to 127.0.0.1 / localhost when QV_UPDATE_ALLOW_HTTP is set.
bool is_trusted_url(std::string_view url);
bool valid_file_name(std::string_view name);
// The package URL beside the manifest, or "更新地址不正确".
Result<std::string> artifact_url(std::string_view feed_url, std::string_view file);
// The URL with "ts=<milliseconds since the epoch>" appended as a query parameter.
std::string cache_bust(std::string_view url, const Clock& clock = {});

// True when `version` (trimmed, leading "v"s dropped) is a newer semantic
// version than `ours`, the program's own unless a test fixes another; the
// error is "版本号无法识别：{}".
Result<bool> is_newer(std::string_view version, std::string_view ours = kVersion);

// --- one GET with the update headers -----------------------------------------

struct Head {
  long status = 0;
  net::Headers headers;
};

// The reply of a GET below 400. The body went to the sink as it came; a
// transfer that broke after the reply began is `cut`, one that the sink
// stopped is `stopped`.
struct Got {
  Head head;
  bool cut = false;
  bool stopped = false;
};
struct NotFound {};

struct BodySink {
  // Called once before the first body piece of a 2xx reply; false stops the transfer.
  std::function<bool(const Head&)> on_head;
  // Each body piece; false stops the transfer.
  std::function<bool(std::string_view)> on_body;
};

// GET with the update headers; an untrusted URL fails without network access.
// The error is "更新地址必须是 https", "网络不可用，稍后再试", "更新服务器返回 {}", or
// the sentence that names an unusable network module.
Result<std::variant<Got, NotFound>> http_get(std::string_view url,
                                             std::optional<std::chrono::milliseconds> timeout,
                                             const BodySink& sink, std::stop_token stop = {});

}  // namespace qv::update
