/*
 * Carries one package from its URL to a prepared install and publishes the result in the shared
 * update state. The transfer runs through sink callbacks that write, hash and count each chunk,
 * and the file is renamed and staged only after size and digest agree. Success, cancel and failure
 * text all travel as one Outcome value to a single function, which applies it under the state
 * lock. The small formatting and parsing helpers at the end serve the progress message, the length
 * check and the digest comparison.
 */
#include "update/detail/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/files.h"
#include "update/detail/crypto.h"
#include "update/detail/staging.h"
#include "update/detail/state.h"
#include "update/detail/updates_dir.h"
#include "update/feed.h"

namespace qv::update::detail {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMismatch = "下载内容和发布信息不一致，已拒绝安装";

// Deletes its file when dropped while armed.
class DeleteOnDrop {
 public:
  explicit DeleteOnDrop(fs::path path) : path_(std::move(path)) {}
  ~DeleteOnDrop() {
    if (armed_) ::unlink(path_.c_str());
  }
  DeleteOnDrop(const DeleteOnDrop&) = delete;
  DeleteOnDrop& operator=(const DeleteOnDrop&) = delete;
  void disarm() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// The string alternative is a failure sentence that ends up in both the log and the snapshot.
struct Cancelled {};
using Outcome = std::variant<PreparedInstall, Cancelled, std::string>;

std::string save_failed(std::string_view reason) { return fmt::format("保存更新失败：{}", reason); }
std::string save_failed(int err) { return save_failed(files::os_error_text(err)); }

void show_progress(std::uint64_t received) {
  Locked s;
  // Once the phase has moved on, a late chunk must not overwrite the newer message. The total is
  // tested below because progress_text divides by it.
  if (s->snapshot.phase != Phase::Downloading) return;
  s->snapshot.downloaded = received;
  if (s->snapshot.total != 0) s->snapshot.message = progress_text(received, s->snapshot.total);
}

// Streams the package into `fd` while hashing; the outcome when it ends early.
std::optional<Outcome> fetch_into(int fd, const PackageInfo& package, Sha256& digest, std::uint64_t& received,
                                  std::stop_token quit) {
  const auto cancelled = [&] { return cancel_flag() || quit.stop_requested(); };
  // The sink can only answer "go on" or "stop", so the callbacks leave the reason here for the
  // code after http_get to return.
  std::optional<Outcome> stop;
  BodySink sink;
  sink.on_head = [&](const Head& head) {
    // Judging the head first refuses a wrong reply before any of its body is written. A missing or
    // unreadable length is let through, since the byte count still catches a wrong size.
    if (head.status != 200) {
      stop = fmt::format("更新服务器返回 {}", head.status);
    } else if (auto length = content_length(head.headers); length && *length != package.size) {
      stop = kMismatch;
    } else if (cancelled()) {
      stop = Cancelled{};
    }
    return !stop;
  };
  sink.on_body = [&](std::string_view chunk) {
    // Counting comes before writing, so an oversized body never reaches the disk in full: with a
    // size of 1000 and 900 received, a chunk of 200 makes 1100 and is dropped.
    received += chunk.size();
    if (received > package.size)
      stop = kMismatch;
    else if (auto written = files::write_all(fd, chunk); !written)
      stop = save_failed(written.error().message());
    if (stop) return false;
    digest.update(chunk);
    show_progress(received);
    if (cancelled()) stop = Cancelled{};
    return !stop;
  };
  // Quitting or a cancel stops the transfer wherever it is, also while the
  // server has sent nothing; a transfer that had ended by then stands.
  std::stop_source stopper;
  // http_get takes a single token, so both stop sources feed one. A callback registered after its
  // stop was requested runs at once, so an early request is not lost. The stopper is declared
  // first because the callbacks refer to it and must be destroyed before it.
  const std::stop_callback on_quit(quit, [&] { stopper.request_stop(); });
  const std::stop_callback on_cancel(cancel_token(), [&] { stopper.request_stop(); });
  auto got = http_get(cache_bust(package.url), std::nullopt, sink, stopper.get_token());
  // A quit wins over whatever the transfer returned. A cancel seen through the token counts only
  // if the transfer failed or was cut, and is tested before the error text so that the user's own
  // cancel is not reported as a network failure.
  if (quit.stop_requested()) return Cancelled{};
  const bool cut_short = !got || (std::holds_alternative<Got>(*got) && std::get<Got>(*got).cut);
  if (cut_short && stopper.stop_requested()) return Cancelled{};
  if (!got) return got.error().message();
  if (std::holds_alternative<NotFound>(*got)) return "服务器上找不到这个安装包";
  const Got& reply = std::get<Got>(*got);
  if (stop) return stop;
  // Covers a reply that ended without on_head being called, where no reason was recorded.
  if (reply.head.status != 200) return fmt::format("更新服务器返回 {}", reply.head.status);
  // A 200 without a body never reaches the sink: the cancel test before the first read.
  if (received == 0 && cancelled()) return Cancelled{};
  if (reply.cut) return "下载中断";
  return std::nullopt;
}

Outcome download(const PackageInfo& package, std::stop_token quit) {
  if (!is_trusted_url(package.url)) return "更新地址必须是 https";
  auto digest = Sha256::start();
  if (!digest) return digest.error().message();
  auto dir = updates_dir();
  if (!dir) return dir.error().message();
  const fs::path partial = *dir / "download.partial";
  // Armed before the file exists, so each early return from here to the rename removes the partial
  // file.
  DeleteOnDrop guard(partial);
  auto opened = files::create_fresh(partial, 0600);
  if (!opened) return save_failed(opened.error().message());
  UniqueFd fd = std::move(*opened);
  ::fchmod(fd.get(), 0600);  // whatever the umask left
  std::uint64_t received = 0;
  auto early = fetch_into(fd.get(), package, *digest, received, quit);
  // Closed explicitly because a delayed write error may only show up at close.
  const int close_err = fd.close();
  if (early) return std::move(*early);
  if (close_err) return save_failed(close_err);
  // The sink refuses only too many bytes; a body that is too short is caught here.
  if (received != package.size || hex_encode(digest->finish()) != package.sha256) return kMismatch;
  const fs::path bin = *dir / "package.bin";
  // Both names are in the same folder, so the rename replaces an older package.bin in one step.
  // The guard is disarmed only after it succeeds.
  if (::rename(partial.c_str(), bin.c_str()) != 0) return save_failed(errno);
  guard.disarm();
  auto prepared = stage_package(bin, package.file);
  if (!prepared) return prepared.error().message();
  return std::move(*prepared);
}

void record(Outcome outcome, const PackageInfo& package, std::uint64_t generation) {
  Locked s;
  // A newer generation owns the state by now, so this outcome is dropped without touching it.
  if (s->generation != generation) return;
  if (auto* prepared = std::get_if<PreparedInstall>(&outcome)) {
    s->prepared = std::move(*prepared);
    show_ready(s->snapshot);
    s->snapshot.downloaded = s->snapshot.total;
    log_line("更新已下载并校验通过");
  } else if (std::holds_alternative<Cancelled>(outcome)) {
    // A cancel is not an error: the version is offered again with its progress and error cleared.
    s->prepared.reset();
    s->snapshot.phase = Phase::Available;
    s->snapshot.downloaded = 0;
    s->snapshot.error.reset();
    s->snapshot.message = fmt::format("发现新版本 {}。下载已取消。", package.version);
  } else {
    const std::string& text = std::get<std::string>(outcome);
    log_line(text);
    s->prepared.reset();
    show_failure(s->snapshot, text);
  }
}

}  // namespace

void download_and_stage(const PackageInfo& package, std::uint64_t generation, std::stop_token stop) {
  Outcome outcome;
  try {
    outcome = download(package, stop);
  } catch (...) {
    outcome = "下载更新时内部出错";
  }
  record(std::move(outcome), package, generation);
}

void download_failed(const PackageInfo& package, std::uint64_t generation, const std::string& text) {
  record(text, package, generation);
}

std::optional<std::uint64_t> content_length(const net::Headers& headers) {
  const auto value = net::header(headers, "content-length");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // from_chars accepts no plus sign, so one is removed by hand; "++5" still fails.
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Overflow sets ec, and the end test refuses trailing text such as "12abc".
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string hex_encode(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  // High digit first and in lower case, so 0xAF becomes "af"; the comparison with the manifest's
  // digest is case-sensitive.
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string progress_text(std::uint64_t downloaded, std::uint64_t total) {
  // The total must not be zero.
  const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  return fmt::format("正在下载 {:.0f}%（{} / {}）", percent, byte_size_text(downloaded),
                     byte_size_text(total));
}

}  // namespace qv::update::detail
