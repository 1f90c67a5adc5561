#pragma once
// The meeting store: one folder per meeting under <config>/quorvane/meetings,
// each with meeting.json (the record) and audio.wav. No state of its own:
// every call goes to the disk, and failures are printed, never returned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::meeting::store {

enum class Status { Recording, Done, Interrupted };

struct Moment {
  std::uint64_t at_ms = 0;  // recorded audio since the start
  std::string text;         // empty: a bare flag
  friend bool operator==(const Moment&, const Moment&) = default;
};

struct Meeting {
  std::string id;  // folder name, "YYYYMMDD-hhmmss" of the local start time
  std::string title;
  std::uint64_t started_at = 0;  // Unix seconds
  std::uint64_t duration_ms = 0;
  Status status = Status::Recording;
  std::string sources;
  std::vector<Moment> moments;
  std::optional<std::string> audio_url;
  std::optional<std::string> note_id;
  std::optional<std::string> upload_error;
  bool audio_removed = false;

  // Creates the folder and writes meeting.json atomically; a failure is printed.
  void save() const;
  // The same, giving the failure (its message as save prints it) instead.
  Result<void> write() const;
  // "{月}月{日}日 hh:mm · {duration}".
  std::string subtitle() const;
  friend bool operator==(const Meeting&, const Meeting&) = default;
};

std::optional<std::filesystem::path> root();
std::optional<std::filesystem::path> audio_path(std::string_view id);

// Every readable record, newest start first (stable for equal starts).
std::vector<Meeting> list();
// The readable record with this id.
std::optional<Meeting> find(std::string_view id);
// Removes the meeting's folder; an id that could leave the root is refused silently.
void remove(std::string_view id);
// Records still in Recording become Interrupted, their WAV headers counting
// every whole sample on disk and `duration_ms` agreeing (an audio file with
// other names is left as it is). A recording cut off before it held anything
// (no sample, no moment, no title of the user's, no note, no upload error),
// with or without its record, loses this program's files, and its folder when
// nothing else is in it. Every folder of the store is narrowed to the user.
// Only folders of the root are looked at, never through a link, and only a
// record in the folder its id names is recovered. A folder that a recorder of
// any process still holds (core/folder_lock.h) is left alone.
void recover_interrupted();
// A finished meeting whose storing in the note service waits for the next
// start: the program ended right after recording it. A file in its folder
// marks it.
void leave_storing_to_next_start(std::string_view id);
// The readable meetings so marked, the marks taken away.
std::vector<Meeting> take_left_for_storing();

// Retention for meetings stored in the note service as of `now` (Unix
// seconds); 0 days keeps for ever. A folder a recorder holds, or one reached
// through a link, is left alone.
void clean_up(std::uint32_t keep_audio_days, std::uint32_t keep_records_days, std::uint64_t now);

// A meeting id that can safely name a folder under the root: not empty, no ".",
// "/" or "\".
bool is_safe_id(std::string_view id);

// meeting.json's bytes: two-space indent, every member, no final line break.
std::string serialize(const Meeting& m);
// The record in `bytes`, or none when it does not follow the file's rules.
std::optional<Meeting> parse(std::string_view bytes);

}  // namespace qv::meeting::store
