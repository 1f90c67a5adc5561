#include "meeting/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fd.h"
#include "core/files.h"
#include "core/folder_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "meeting/audio.h"
#include "meeting/detail/wav_writer.h"
#include "meeting/time_text.h"
#include "settings/settings.h"

namespace qv::meeting::store {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const char* status_word(Status s) {
  switch (s) {
    case Status::Recording:
      return "recording";
    case Status::Done:
      return "done";
    case Status::Interrupted:
      return "interrupted";
  }
  return "recording";
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::string duration_text(std::uint64_t ms) {
  if (ms < 60'000) return fmt::format("{} 秒", ms / 1'000);
  if (ms < 3'600'000) return fmt::format("{} 分钟", ms / 60'000);
  return fmt::format("{} 小时 {} 分钟", ms / 3'600'000, (ms / 60'000) % 60);
}

std::optional<Status> status_of(std::string_view word) {
  for (Status s : {Status::Recording, Status::Done, Status::Interrupted})
    if (word == status_word(s)) return s;
  return std::nullopt;
}

// An optional text member: absent and null both read as none.
Result<std::optional<std::string>> optional_member(const Json& obj, std::string_view key) {
  const Json* v = json::find_present(obj, key);
  if (!v) return std::optional<std::string>();
  return QV_TRY(json::as_string(*v, key));
}

Result<Moment> read_moment(const Json& v) {
  QV_TRY(json::expect_object(v, "moments[]"));
  Moment m;
  m.at_ms = QV_TRY(json::as_unsigned(*QV_TRY(json::require(v, "at_ms", "moments[]")), "moments[].at_ms"));
  if (const Json* text = json::find_present(v, "text"))
    m.text = QV_TRY(json::as_string(*text, "moments[].text"));
  return m;
}

Result<void> read_counts_and_flags(const Json& j, Meeting& m) {
  if (const Json* v = json::find_present(j, "duration_ms"))
    m.duration_ms = QV_TRY(json::as_unsigned(*v, "duration_ms"));
  if (const Json* v = json::find_present(j, "status")) {
    auto status = status_of(QV_TRY(json::as_string(*v, "status")));
    if (!status) return fail("unknown status");
    m.status = *status;
  }
  if (const Json* v = json::find_present(j, "sources")) m.sources = QV_TRY(json::as_string(*v, "sources"));
  if (const Json* v = json::find_present(j, "moments")) {
    QV_TRY(json::expect_array(*v, "moments"));
    for (const auto& item : *v) m.moments.push_back(QV_TRY(read_moment(item)));
  }
  m.audio_url = QV_TRY(optional_member(j, "audio_url"));
  m.note_id = QV_TRY(optional_member(j, "note_id"));
  m.upload_error = QV_TRY(optional_member(j, "upload_error"));
  if (const Json* v = json::find_present(j, "audio_removed"))
    m.audio_removed = QV_TRY(json::as_bool(*v, "audio_removed"));
  return {};
}

Result<Meeting> read_record(std::string_view bytes) {
  const Json j = QV_TRY(json::parse(bytes));
  QV_TRY(json::expect_object(j, "meeting"));
  Meeting m;
  m.id = QV_TRY(json::as_string(*QV_TRY(json::require(j, "id", "meeting")), "id"));
  m.title = QV_TRY(json::as_string(*QV_TRY(json::require(j, "title", "meeting")), "title"));
  m.started_at = QV_TRY(json::as_unsigned(*QV_TRY(json::require(j, "started_at", "meeting")), "started_at"));
  QV_TRY(read_counts_and_flags(j, m));
  return m;
}

}  // namespace

std::optional<Meeting> parse(std::string_view bytes) {
  auto m = read_record(bytes);
  if (!m) return std::nullopt;
  return std::move(*m);
}

std::optional<fs::path> root() {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "quorvane" / "meetings";
}

std::optional<fs::path> audio_path(std::string_view id) {
  auto r = root();
  if (!r || !is_safe_id(id)) return std::nullopt;
  return *r / fs::path(std::string(id)) / "audio.wav";
}

bool is_safe_id(std::string_view id) {
  return !id.empty() && id.find_first_of("./\\") == std::string_view::npos;
}

std::string serialize(const Meeting& m) {
  Json moments = Json::array();
  for (const auto& moment : m.moments) {
    Json o = Json::object();
    o["at_ms"] = moment.at_ms;
    o["text"] = moment.text;
    moments.push_back(std::move(o));
  }
  Json j = Json::object();
  j["id"] = m.id;
  j["title"] = m.title;
  j["started_at"] = m.started_at;
  j["duration_ms"] = m.duration_ms;
  j["status"] = status_word(m.status);
  j["sources"] = m.sources;
  j["moments"] = std::move(moments);
  j["audio_url"] = optional_text(m.audio_url);
  j["note_id"] = optional_text(m.note_id);
  j["upload_error"] = optional_text(m.upload_error);
  j["audio_removed"] = m.audio_removed;
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

void Meeting::save() const {
  if (auto written = write(); !written) log_line(written.error().message());
}

Result<void> Meeting::write() const {
  auto r = root();
  if (!r) return {};
  // An id from a file or a caller never names a path outside the root.
  if (!is_safe_id(id)) return fail(fmt::format("保存会议失败：{}", "会议编号无效"));
  const fs::path dir = *r / id;
  if (auto made = files::make_private_dir(dir); !made)
    return fail(fmt::format("创建会议目录失败：{}", made.error().message()));
  std::error_code ec;
  // The recorder makes every meeting's folder: a link at the name leads elsewhere.
  if (fs::is_symlink(fs::symlink_status(dir, ec)))
    return fail(fmt::format("保存会议失败：{} 是一个符号链接，没有写入", dir.string()));
  if (auto written = files::write_atomic(dir / "meeting.json", serialize(*this)); !written)
    return fail(fmt::format("保存会议失败：{}", error_chain(written.error())));
  return {};
}

std::string Meeting::subtitle() const {
  const LocalTime t = local_time(started_at);
  return fmt::format("{}月{}日 {:02}:{:02} · {}", t.month, t.day, t.hour, t.minute,
                     duration_text(duration_ms));
}

std::vector<Meeting> list() {
  std::vector<Meeting> out;
  auto r = root();
  if (!r) return out;
  std::error_code ec;
  fs::directory_iterator it(*r, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dir_ec;
    // Only folders the recorder made: a link to another folder is not a meeting.
    if (!it->is_directory(dir_ec) || it->is_symlink(dir_ec)) continue;
    auto bytes = files::read_config(it->path() / "meeting.json");
    if (!bytes || !*bytes) continue;
    if (auto m = parse(**bytes)) out.push_back(std::move(*m));
  }
  std::ranges::stable_sort(out, std::ranges::greater{}, &Meeting::started_at);
  return out;
}

std::optional<Meeting> find(std::string_view id) {
  for (auto& m : list())
    if (m.id == id) return std::move(m);
  return std::nullopt;
}

void remove(std::string_view id) {
  if (!is_safe_id(id)) return;
  auto r = root();
  if (!r) return;
  const fs::path dir = *r / fs::path(std::string(id));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    log_line(fmt::format("删除会议失败：{}", files::os_error_text(ENOENT)));
    return;
  }
  fs::remove_all(dir, ec);
  if (ec) log_line(fmt::format("删除会议失败：{}", files::os_error_text(ec.value())));
}

namespace {

// What a meeting folder's entry is, seen without following a link.
struct FolderEntry {
  bool present = false;
  bool regular = false;
  std::uint64_t size = 0;
};

FolderEntry entry_in(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return {true, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

// A regular file's bytes inside the folder, read without following a link or
// waiting on a FIFO; none for anything else, or for a file too large to be a record.
std::optional<std::string> read_in(int dir, const char* name) {
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > files::kConfigMaxBytes)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

constexpr const char* kRecordFile = "meeting.json";
constexpr const char* kRecordTempFile = "meeting.json.tmp";
constexpr const char* kAudioFile = "audio.wav";

// Anything the user typed (a title of their own, a moment), or anything the
// upload left (a note, an address, its error), makes a record worth keeping.
bool holds_nothing(const Meeting& m) {
  return m.moments.empty() && !m.note_id && !m.audio_url && !m.upload_error &&
         m.title == default_title(m.started_at);
}

// A record save cut off leaves its temporary file: nothing yet written (or
// zeros after a crash), or a record, whole or in part. Only what surely holds
// no moment and no note counts as nothing.
bool temp_holds_nothing(int dir) {
  if (!entry_in(dir, kRecordTempFile).present) return true;
  const auto bytes = read_in(dir, kRecordTempFile);
  if (!bytes) return false;
  if (std::ranges::all_of(*bytes, [](char c) { return c == '\0'; })) return true;
  const auto m = parse(*bytes);
  return m && holds_nothing(*m);
}

// The audio file of a start cut off before any sample reached it: at most
// the header. A link or anything but a file is not this program's audio.
bool audio_holds_no_sample(int dir) {
  const FolderEntry audio = entry_in(dir, kAudioFile);
  return audio.regular && audio.size <= detail::kWavHeaderBytes;
}

// Removes this program's own files of a meeting that holds nothing, then the
// folder when nothing else is in it: a file of the user's keeps it. The record
// goes first, so a removal cut off leaves a start without a record, which the
// next recovery removes too.
void remove_empty_meeting(int dir, const fs::path& path) {
  for (const char* name : {kRecordFile, kRecordTempFile, kAudioFile})
    if (entry_in(dir, name).regular) ::unlinkat(dir, name, 0);
  ::rmdir(path.c_str());
}

// The folder's lock, unless a live recording holds it or nothing can be told
// of it (said on standard error: a meeting that stays in Recording has a reason).
std::optional<FolderLock> lock_unless_live(const fs::path& path) {
  auto lock = FolderLock::try_take(path);
  if (lock) return std::move(*lock);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec)))
    log_line(fmt::format("[会议] 无法确认会议是否还在录制（{}）：{}", path.filename().string(),
                         error_chain(lock.error())));
  return std::nullopt;
}

void recover_folder(const fs::path& path) {
  // Held while the folder is read and changed: a recording that ends meanwhile
  // has saved its last record first, and a start that has just made this
  // folder moves on to another.
  const auto dir = lock_unless_live(path);
  if (!dir) return;
  if (!entry_in(dir->fd(), kRecordFile).present) {
    // A start killed before its first record.
    const FolderEntry audio = entry_in(dir->fd(), kAudioFile);
    if ((!audio.present || audio_holds_no_sample(dir->fd())) && temp_holds_nothing(dir->fd()))
      remove_empty_meeting(dir->fd(), path);
    return;
  }
  const auto bytes = read_in(dir->fd(), kRecordFile);
  auto m = bytes ? parse(*bytes) : std::nullopt;
  // Only a record in the folder its id names is recovered: a save goes there.
  if (!m || m->id != path.filename().string() || m->status == Status::Done) return;
  if (holds_nothing(*m) && audio_holds_no_sample(dir->fd()) && temp_holds_nothing(dir->fd()))
    return remove_empty_meeting(dir->fd(), path);
  if (m->status != Status::Recording) return;
  m->status = Status::Interrupted;
  // The header was last written at a checkpoint; the audio after it is on
  // disk all the same and becomes playable again.
  if (auto audio = detail::count_samples_on_disk(path / kAudioFile))
    m->duration_ms = *audio / 2 * 1'000 / audio::kRate;
  m->save();
}

}  // namespace

namespace {

constexpr const char* kStoreAtStartFile = "store-at-start";

}  // namespace

void leave_storing_to_next_start(std::string_view id) {
  const auto r = root();
  if (!r || !is_safe_id(id)) return;
  if (auto written = files::write_atomic(*r / std::string(id) / kStoreAtStartFile, ""); !written)
    log_line(fmt::format("保存会议失败：{}", error_chain(written.error())));
}

std::vector<Meeting> take_left_for_storing() {
  std::vector<Meeting> left;
  for (auto& m : list()) {
    const fs::path mark = *root() / m.id / kStoreAtStartFile;
    std::error_code ec;
    if (fs::symlink_status(mark, ec).type() != fs::file_type::regular) continue;
    fs::remove(mark, ec);
    left.push_back(std::move(m));
  }
  return left;
}

void recover_interrupted() {
  auto r = root();
  if (!r) return;
  // Made open to others by an older version: when each meeting took place is the user's alone.
  files::narrow(*r);
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(*r, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  for (const auto& folder : folders) {
    files::narrow(folder);
    recover_folder(folder);
  }
}

void clean_up(std::uint32_t keep_audio_days, std::uint32_t keep_records_days, std::uint64_t now) {
  constexpr std::uint64_t kDay = 86'400;
  for (auto& m : list()) {
    if (m.status == Status::Recording || !m.note_id || !is_safe_id(m.id)) continue;
    const std::uint64_t age = m.started_at > now ? 0 : now - m.started_at;
    const bool drop_record = keep_records_days > 0 && age > std::uint64_t{keep_records_days} * kDay;
    const bool drop_audio = !drop_record && keep_audio_days > 0 && !m.audio_removed &&
                            age > std::uint64_t{keep_audio_days} * kDay;
    if (!drop_record && !drop_audio) continue;
    // Whatever its record says, a folder a live recording writes is not touched.
    const auto lock = lock_unless_live(*root() / m.id);
    if (!lock) continue;
    if (drop_record) {
      remove(m.id);
      continue;
    }
    std::error_code ec;
    fs::remove(*root() / m.id / "audio.wav", ec);
    fs::remove(*root() / m.id / "audio.m4a", ec);
    m.audio_removed = true;
    m.save();
  }
}

}  // namespace qv::meeting::store
