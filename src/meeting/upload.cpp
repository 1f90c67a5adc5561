/*
 * Turns a recorded meeting into a note in the note service. run() asks for an upload address,
 * sends the WAV file there with PUT, then creates the note from the meeting's times and moments
 * and the audio's address. The address is saved in the record between the two halves, so a later
 * run given that record goes straight to creating the note. Progress goes out through the Stages
 * channel; spawn() puts run() on a thread of its own and turns its result into the last stage.
 */
#include "meeting/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/endpoints.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "net/http.h"
#include "tovix/tovix.h"

namespace qv::meeting::upload {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::unexpected<Failure> failure(std::string message) {
  return std::unexpected(Failure{Error(std::move(message))});
}
std::unexpected<Failure> failure(Error e) { return std::unexpected(Failure{std::move(e)}); }

// The kinds for which friendly() shows the advice to try again later instead of the error itself.
// Status and Module are absent because presign() and put_audio() deal with them before asking for
// a transport failure.
bool is_network(const net::HttpError& e) {
  using Kind = net::HttpError::Kind;
  return e.kind == Kind::Timeout || e.kind == Kind::Connect || e.kind == Kind::Dns || e.kind == Kind::Tls ||
         e.kind == Kind::Certificate || e.kind == Kind::Broken || e.kind == Kind::Unconfigured ||
         e.kind == Kind::Redirect;
}

// A transport failure of the upload's own requests, under `context`.
std::unexpected<Failure> transport_failure(const net::HttpError& e, std::string context) {
  // The context shows only for kinds that is_network() rejects: for the others friendly() drops
  // the error chain and uses the cause alone.
  return std::unexpected(Failure{Error(net::describe(e)).context(std::move(context)), is_network(e),
                                 net::cause(e).value_or("")});
}

// The audio file read through curl, with a progress report at most every 2 %.
class Progress {
 public:
  Progress(Stages stages, UniqueFd fd, std::uint64_t total)
      : stages_(std::move(stages)), fd_(std::move(fd)), total_(total) {}

  // Called by the HTTP client for each piece of the body; 0 tells it that the file has ended.
  std::size_t read(char* buf, std::size_t max) {
    ssize_t n;
    do n = ::read(fd_.get(), buf, max);
    while (n < 0 && errno == EINTR);
    // Must come before the casts below, which would turn -1 into a huge byte count.
    if (n < 0) return net::kAbortRead;
    sent_ += static_cast<std::uint64_t>(n);
    // The lower bound of 1 keeps an empty file from dividing by zero.
    const float f = static_cast<float>(sent_) / static_cast<float>(std::max<std::uint64_t>(total_, 1));
    // Measured from the last report, not from fixed steps: with 1,000,000 bytes read 16,384 at a
    // time, 0.016 is held back, 0.033 is sent, 0.049 is held back and 0.066 is sent. The second
    // condition reports the remainder below 2 % at the end of the file.
    if (f - last_ >= 0.02f || (n == 0 && last_ < 1.0f)) {
      last_ = f;
      // A file that has grown since its size was taken can push the fraction past 1.
      stages_->send(Uploading{std::min(f, 1.0f)});
    }
    return static_cast<std::size_t>(n);
  }

  // The server has taken the whole file: the last report says so, whether or
  // not the HTTP client read once more to find the end.
  void complete() {
    if (last_ >= 1.0f) return;
    last_ = 1.0f;
    stages_->send(Uploading{1.0f});
  }

 private:
  Stages stages_;
  UniqueFd fd_;
  std::uint64_t total_;
  // Bytes handed to the HTTP client, which may be ahead of what the server has received.
  std::uint64_t sent_ = 0;
  float last_ = 0.0f;
};

std::expected<std::string, Failure> presign(const std::string& token, const std::string& object_key,
                                            const Limits& limits, std::stop_token stop) {
  // The content type is the one put_audio() sends with the file; change both together.
  const Json body{{"objectId", object_key}, {"contentType", "audio/wav"}};
  net::Request req = net::json_post(endpoints().upload + "/oss/generatePreSignedUrl", body.dump());
  req.headers.emplace_back("Authorization", std::string(text::trim(token)));
  req.timeout = limits.presign;
  req.connect_timeout = limits.presign;
  req.stop = std::move(stop);
  auto reply = net::request(req);
  if (!reply) {
    const auto& e = reply.error();
    if (e.kind == net::HttpError::Kind::Status)
      return failure(fmt::format("获取上传地址失败（{}）", e.status));
    if (e.kind == net::HttpError::Kind::Module) return failure(e.detail);
    return transport_failure(e, "网络不可用");
  }
  return read_presign_reply(reply->body);
}

std::expected<void, Failure> put_audio(const std::string& url, const fs::path& file, const Stages& stages,
                                       const Limits& limits, std::stop_token stop) {
  std::error_code ec;
  // This one size serves the Content-Length header, the body length and the progress total, so the
  // three agree.
  const auto size = fs::file_size(file, ec);
  if (ec) return failure(files::os_error_text(ec.value()));
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failure(files::os_error_text(errno));
  Progress progress(stages, std::move(fd), size);

  net::Request req;
  req.method = "PUT";
  req.url = url;
  req.headers = {{"Content-Type", "audio/wav"}, {"Content-Length", std::to_string(size)}};
  // Holds a reference to the local progress, which outlives the request because net::request
  // returns only with the outcome.
  req.body_reader = [&progress](char* buf, std::size_t max) { return progress.read(buf, max); };
  req.body_length = size;
  // No limit on the whole transfer, since a long recording may need a long time; the connect and
  // idle limits below bound the waiting instead.
  req.timeout = std::nullopt;
  req.connect_timeout = limits.connect;
  req.idle_timeout = limits.put_reply;
  // A redirect would need the file sent again; it is a failure, not a success.
  req.follow_redirects = false;
  req.stop = std::move(stop);
  auto reply = net::request(req);
  if (reply) {
    progress.complete();
    return {};
  }
  const auto& e = reply.error();
  if (e.kind == net::HttpError::Kind::Status) {
    // The server's answer goes to the log only, and the user sees just the status.
    log_line(fmt::format("[会议] 上传失败 {}：{}", e.status, text::to_valid_utf8(e.body)));
    return failure(fmt::format("上传录音失败（{}）", e.status));
  }
  if (e.kind == net::HttpError::Kind::Module) return failure(e.detail);
  return transport_failure(e, "上传录音失败");
}

std::string storage_url(const std::string& object_key) {
  std::string base = endpoints().storage;
  while (base.ends_with('/')) base.pop_back();
  return base + "/" + object_key;
}

// "audio.wav" gives "wav". A name without an extension, one ending in a bare dot, or an extension
// that is not UTF-8 gives the fallback.
std::string extension_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext.size() > 1 && text::is_valid_utf8(ext)) return ext.substr(1);
  return "m4a";
}

}  // namespace

std::expected<std::string, Failure> read_presign_reply(std::string_view body) {
  auto j = json::parse(body);
  if (!j) return failure(j.error());
  const Json* code = j->is_object() ? json::find(*j, "code") : nullptr;
  // A code that is not a string, such as the number 0, leaves this empty and ends in the general
  // failure below.
  const std::string code_text = code && code->is_string() ? code->get<std::string>() : std::string();
  if (code && code->is_string() && code_text == "000000") {
    const Json* data = json::find(*j, "data");
    const Json* url = data && data->is_object() ? json::find(*data, "url") : nullptr;
    if (!url || !url->is_string()) return failure("获取上传地址失败");
    // The audio goes only to a web address; anything else is no upload target.
    std::string target = url->get<std::string>();
    const std::string lower = text::ascii_lower(std::string_view(target).substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) return failure("获取上传地址失败");
    return target;
  }
  if (code_text == "000001" || code_text == "000002") return failure("Tovix Token 无效或已过期");
  const Json* msg = j->is_object() ? json::find(*j, "msg") : nullptr;
  return failure(
      fmt::format("获取上传地址失败：{}", msg && msg->is_string() ? msg->get<std::string>() : "未知错误"));
}

std::string printed(const Stage& stage) {
  struct Print {
    std::string operator()(const Compressing&) const { return "Compressing"; }
    std::string operator()(const Uploading& u) const {
      std::string f = fmt::format("{}", u.fraction);
      // A whole number prints without a point, so 1 becomes "1.0"; 0.5, 1e-05, inf and nan stay as
      // they are.
      if (f.find_first_of(".en") == std::string::npos) f += ".0";
      return "Uploading(" + f + ")";
    }
    std::string operator()(const Creating&) const { return "Creating"; }
    std::string operator()(const Done& d) const { return "Done(" + text::quoted(d.note_id) + ")"; }
    std::string operator()(const Failed& f) const { return "Failed(" + text::quoted(f.message) + ")"; }
  };
  return std::visit(Print{}, stage);
}

std::uint32_t percent(float fraction) {
  const float v = std::round(fraction * 100.0f);
  // Written as a negation so that NaN gives 0 too, like zero and negative values. 0.125 becomes
  // 12.5 and rounds to 13.
  if (!(v > 0.0f)) return 0;
  // Converting a float beyond the integer's range is undefined, so such values stop here.
  if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::string friendly(const Failure& failure) {
  if (failure.network) return net::with_cause("网络不可用，稍后再试", failure.cause);
  return error_chain(failure.error);
}

Json note_payload(const store::Meeting& meeting, const std::string& audio_url, const std::string& file_name) {
  Json moments = Json::array();
  for (const auto& m : meeting.moments) {
    Json o = Json::object();
    o["timeMs"] = m.at_ms;
    const std::string_view words = text::trim(m.text);
    // A moment with nothing but white space counts as a bare flag and carries no text.
    o["kind"] = words.empty() ? "flag" : "note";
    if (!words.empty()) o["text"] = std::string(words);
    moments.push_back(std::move(o));
  }
  Json j = Json::object();
  j["audioUrl"] = audio_url;
  j["fileName"] = file_name;
  // Seconds with their fraction, so 90,500 ms becomes 90.5; the start below goes from seconds to
  // milliseconds.
  j["duration"] = static_cast<double>(meeting.duration_ms) / 1000.0;
  j["startedAt"] = meeting.started_at * 1000;
  j["moments"] = std::move(moments);
  return j;
}

std::expected<std::string, Failure> run(store::Meeting meeting, const std::string& token,
                                        const Stages& stages, const Limits& limits, std::stop_token stop) {
  // A meeting that already has its note is not stored twice. A new note's id is only returned, not
  // written to the record here.
  if (meeting.note_id) return *meeting.note_id;
  const auto path = store::audio_path(meeting.id);
  if (!path) return failure("找不到录音文件");
  std::error_code ec;
  if (!fs::exists(*path, ec) || ec) return failure("录音文件不见了");
  const std::string file_name = text::to_valid_utf8(path->filename().string());

  if (!meeting.audio_url) {
    const auto user = tovix::user_id(token);
    if (!user) return failure("Tovix Token 无效，请在设置里重新填写");
    const std::string key =
        fmt::format("assets/{}/audios/quorvane-{}.{}", *user, meeting.id, extension_of(*path));
    stages->send(Uploading{0.0f});
    auto url = presign(token, key, limits, stop);
    if (!url) return std::unexpected(url.error());
    if (auto put = put_audio(*url, *path, stages, limits, stop); !put) return std::unexpected(put.error());
    // Set and saved before the note is requested, so that a failure there does not cost the
    // finished upload.
    meeting.audio_url = storage_url(key);
    // A meeting deleted while its audio was sent stays deleted.
    if (fs::exists(path->parent_path() / "meeting.json", ec)) meeting.save();
  }
  stages->send(Creating{});
  auto note = tovix::create_meeting_note(token, note_payload(meeting, *meeting.audio_url, file_name), stop);
  if (!note) return std::unexpected(Failure{std::move(note.error().error), note.error().network});
  return *note;
}

Thread spawn(store::Meeting meeting, std::string token, Stages stages, Limits limits) {
  // The channel is copied, not moved, because the handler below still needs it when the thread
  // cannot start.
  auto body = [meeting = std::move(meeting), token = std::move(token), stages,
               limits](std::stop_token stop) mutable {
    auto result = run(std::move(meeting), token, stages, limits, stop);
    stages->send_last(result ? Stage(Done{*result}) : Stage(Failed{friendly(result.error())}));
  };
  try {
    return Thread("quorvane-upload", std::move(body));
  } catch (const std::system_error& e) {
    // No thread: the upload ends at once with the system's reason.
    stages->send_last(Failed{e.what()});
    return {};
  }
}

}  // namespace qv::meeting::upload
