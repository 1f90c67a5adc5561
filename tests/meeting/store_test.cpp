// The meeting store: the record file's bytes and reading rules, listing,
// deleting, recovery, retention and the subtitle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "meeting/detail/wav_writer.h"
#include "meeting/store.h"
#include "meeting/time_text.h"
#include "support/temp_home.h"

// Builds meeting folders on disk in a temporary home, runs one store operation over them and
// compares what is left. Most setups take a Meeting from sample(), save it, then add raw audio or
// foreign files beside the record. Results are read back both through the store (list, find) and
// as raw bytes, file times and modes, so a needless rewrite shows as well as a wrong value. Table
// tests that reuse one home clear it between rows. The tests at the end turn to time texts and set
// the process-wide TZ before any conversion that depends on it.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace qv::meeting;
using store::Meeting;
using store::Status;

// The title is fixed and does not follow `started_at`. Recovery takes a title other than
// default_title(start) for the user's and keeps the record, so tests that expect a removal must
// set the default title themselves.
Meeting sample(std::string id, std::uint64_t started_at) {
  Meeting m;
  m.id = std::move(id);
  m.title = "会议 1月2日 03:04";
  m.started_at = started_at;
  return m;
}

// The whole text is compared, so member order, indentation and the missing line break are all part
// of the format. Absent optionals are written as null, not left out, and an empty moment text
// stays as an empty string.
TEST(MeetingFile, WritesEveryMemberInOrderWithoutAFinalLineBreak) {
  qv::test::TempHome home;
  Meeting m = sample("20240102-030405", 1'704'164'645);
  m.duration_ms = 90'500;
  m.status = Status::Done;
  m.sources = "麦克风";
  m.moments = {{1'000, "要点"}, {2'000, ""}};
  m.note_id = "n1";
  m.save();
  const fs::path file = *store::root() / m.id / "meeting.json";
  EXPECT_EQ(qv::test::read_text(file), R"({
  "id": "20240102-030405",
  "title": "会议 1月2日 03:04",
  "started_at": 1704164645,
  "duration_ms": 90500,
  "status": "done",
  "sources": "麦克风",
  "moments": [
    {
      "at_ms": 1000,
      "text": "要点"
    },
    {
      "at_ms": 2000,
      "text": ""
    }
  ],
  "audio_url": null,
  "note_id": "n1",
  "upload_error": null,
  "audio_removed": false
})");
  // The mask drops the file type bits, leaving only the permissions to compare.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A completed save leaves no temporary file beside the record.
  EXPECT_FALSE(fs::exists(*store::root() / m.id / "meeting.json.tmp"));
  EXPECT_EQ(store::parse(store::serialize(m)), m);
  // An empty list is written on one line as [], unlike the filled one above, which takes a line
  // for each brace and member.
  m.moments.clear();
  EXPECT_NE(store::serialize(m).find("\"moments\": [],"), std::string::npos);
}

// Each row is one JSON text and whether parse() accepts it. Unknown members and nulls for optional
// members pass; a wrong type, a repeated key or a missing required member makes the whole record
// unreadable, not just that member.
TEST(MeetingFile, ReadingRules) {
  // Left without its closing brace so that rows can append members; the "truncated" row uses it
  // just as it is.
  const std::string head = R"({"id":"a","title":"t","started_at":5)";
  struct Row {
    const char* name;
    std::string json;
    bool readable;
  };
  const Row rows[] = {
      {"only the required members", head + "}", true},
      {"unknown members ignored", head + R"(,"colour":"red"})", true},
      {"explicit nulls read as absent", head + R"(,"status":null,"audio_url":null,"moments":null})", true},
      {"a moment without text is a flag", head + R"(,"moments":[{"at_ms":1}]})", true},
      {"id missing", R"({"title":"t","started_at":5})", false},
      {"title null counts as missing", R"({"id":"a","title":null,"started_at":5})", false},
      {"repeated key", head + R"(,"title":"u"})", false},
      {"negative start", R"({"id":"a","title":"t","started_at":-5})", false},
      {"fractional duration", head + R"(,"duration_ms":1.5})", false},
      {"whole number written as a float", head + R"(,"duration_ms":30.0})", false},
      {"unknown status word", head + R"(,"status":"paused"})", false},
      {"flag of the wrong type", head + R"(,"audio_removed":"yes"})", false},
      {"moment without at_ms", head + R"(,"moments":[{"text":"x"}]})", false},
      {"note id of the wrong type", head + R"(,"note_id":7})", false},
      {"truncated", head, false},
      {"not an object", "[]", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(store::parse(row.json).has_value(), row.readable);
  }
  // An accepted record must also get the right defaults: a missing status reads as Recording,
  // which is what lets recovery pick up such a record, and a moment without text gets an empty
  // one.
  auto defaults = store::parse(head + R"(,"moments":[{"at_ms":1}]})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->status, Status::Recording);
  EXPECT_EQ(defaults->moments, (std::vector<store::Moment>{{1, ""}}));
}

// googletest constructs a new fixture object for each test, so each one starts with its own
// temporary home and no meetings from another test.
class MeetingStore : public ::testing::Test {
 protected:
  qv::test::TempHome home;
  static fs::path dir(const std::string& id) { return *store::root() / id; }
  // Ids in the order list() gives them; tests that don't care about the order sort the result
  // first.
  static std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& m : store::list()) out.push_back(m.id);
    return out;
  }
};

// Saved out of order (200, 300, 100) so that neither the order of saving nor that of the names
// gives the expected c, b, a. The unreadable record keeps its bytes and the empty folder stays:
// listing only reads.
TEST_F(MeetingStore, ListsNewestFirstAndSkipsWhatItCannotReadWithoutTouchingIt) {
  sample("b", 200).save();
  sample("c", 300).save();
  sample("a", 100).save();
  fs::create_directories(dir("broken"));
  qv::test::write_text(dir("broken") / "meeting.json", "{\"id\":");
  fs::create_directories(dir("empty"));
  qv::test::write_text(*store::root() / "stray-file", "x");
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(qv::test::read_text(dir("broken") / "meeting.json"), "{\"id\":");
  EXPECT_TRUE(fs::exists(dir("empty")));
}

// The expected order is read from the directory itself, because the file system decides it and it
// need not be x, y, z. A sort by start that does not keep equal elements in place can fail here.
TEST_F(MeetingStore, EqualStartsKeepDirectoryOrder) {
  for (const char* id : {"x", "y", "z"}) sample(id, 50).save();
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(*store::root())) listed.push_back(e.path().filename());
  EXPECT_EQ(ids(), listed);
}

TEST_F(MeetingStore, DeleteRefusesIdsThatLeaveTheRoot) {
  sample("keep", 1).save();
  // Gives "../outside" a real folder to hit, so an id that was followed would visibly delete
  // something.
  fs::create_directories(home.app_dir() / "outside");
  for (const char* id : {"", "..", ".", "../outside", "a/b", "a\\b"}) {
    SCOPED_TRACE(id);
    testing::internal::CaptureStderr();
    store::remove(id);
    // A refused id prints nothing. A valid id whose folder is missing does print the system's
    // error, as the second removal of "keep" shows below.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_TRUE(fs::exists(home.app_dir() / "outside"));
  store::remove("keep");
  EXPECT_FALSE(fs::exists(dir("keep")));
  testing::internal::CaptureStderr();
  store::remove("keep");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "删除会议失败：No such file or directory (os error 2)\n");
}

TEST_F(MeetingStore, AnIdFromAFileNeverNamesAPathOutsideTheRoot) {
  Meeting m = sample("../../escape", 1);
  testing::internal::CaptureStderr();
  m.save();
  // Reading the capture ends it and keeps the message out of the test output; its wording is not
  // checked here.
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(home.root() / "escape"));
  EXPECT_FALSE(store::audio_path("../x"));
}

// A meeting folder is always one the recorder made: a link to another folder
// at a meeting's name is neither listed (so neither recovered nor cleaned up)
// nor written through.
TEST_F(MeetingStore, AFolderLinkedInFromElsewhereIsNeitherListedNorWrittenThrough) {
  const fs::path victim = home.root() / "victim";
  const std::string record = R"({"id":"v","title":"t","started_at":1})";
  qv::test::write_text(victim / "meeting.json", record);
  fs::create_directories(*store::root());
  fs::create_directory_symlink(victim, dir("v"));
  store::recover_interrupted();
  // With a start of 1 and a present of 10,000,000,000 seconds, the record's age is far beyond both
  // one-day limits.
  store::clean_up(1, 1, 10'000'000'000);
  EXPECT_EQ(ids(), std::vector<std::string>{});
  testing::internal::CaptureStderr();
  sample("v", 1).save();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "保存会议失败：" + dir("v").string() + " 是一个符号链接，没有写入\n");
  EXPECT_EQ(qv::test::read_text(victim / "meeting.json"), record);
  // Still one entry: the refused save did not leave a temporary file in the linked folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
}

// "r" holds only the required members, so its status reads as Recording. It has no audio.wav, and
// such a record is marked, not removed.
TEST_F(MeetingStore, RecoveryMarksRecordingAsInterruptedAndWritesEveryMember) {
  fs::create_directories(dir("r"));
  qv::test::write_text(dir("r") / "meeting.json", R"({"id":"r","title":"t","started_at":1})");
  Meeting done = sample("d", 2);
  done.status = Status::Done;
  done.save();
  const auto before = fs::last_write_time(dir("d") / "meeting.json");
  store::recover_interrupted();
  // Index 1 is "r": it started at 1 and "d" at 2, and the newest comes first.
  EXPECT_EQ(store::list()[1].status, Status::Interrupted);
  // The hand-written record had no such member, so finding it shows that the whole record was
  // written anew.
  EXPECT_NE(qv::test::read_text(dir("r") / "meeting.json").find("\"audio_removed\": false"),
            std::string::npos);
  // An unchanged file time shows that a finished meeting is not even rewritten with the same
  // contents.
  EXPECT_EQ(fs::last_write_time(dir("d") / "meeting.json"), before);
}

// The file a recording killed after a checkpoint leaves: the header counts
// `counted` bytes, the data holds `held`.
void write_cut_wav(const fs::path& path, std::uint32_t counted, std::size_t held) {
  const auto header = detail::wav_header(counted);
  std::string bytes(header.begin(), header.end());
  // The cast keeps the low byte of i * 7, which gives varying data, so lost or shifted bytes would
  // not go unnoticed as they might in a run of equal ones.
  for (std::size_t i = 0; i < held; ++i) bytes.push_back(static_cast<char>(i * 7));
  qv::test::write_text(path, bytes);
}

// Reads a little-endian 32-bit number, highest byte first: 40 1F 00 00 gives 0x1F40, or 8,000. The
// cast to unsigned char matters for bytes from 0x80 up, which would otherwise be sign-extended
// where char is signed and spoil the upper bits.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Four cases: a cut recording that is repaired, a finished one, a file without a WAV header, and a
// file with a second name elsewhere. Only the first may have its header and duration changed.
TEST_F(MeetingStore, RecoveryCountsEveryWholeSampleOnDiskAndTheDurationFollows) {
  Meeting cut = sample("cut", 1);
  cut.duration_ms = 100;  // the last checkpoint's
  cut.save();
  // The header counts 3,200 bytes, which is the 100 ms saved above: 1,600 samples of two bytes at
  // 16 per millisecond.
  write_cut_wav(dir("cut") / "audio.wav", 3'200, 8'001);  // half a sample at the end
  Meeting done = sample("done", 2);
  done.status = Status::Done;
  done.duration_ms = 100;
  done.save();
  write_cut_wav(dir("done") / "audio.wav", 3'200, 3'200);
  Meeting foreign = sample("foreign", 3);
  foreign.duration_ms = 100;
  foreign.save();
  qv::test::write_text(dir("foreign") / "audio.wav", std::string(100, 'x'));
  // A second name of a file of the user's that looks like a cut recording.
  Meeting linked = sample("linked", 4);
  linked.duration_ms = 100;
  linked.save();
  const fs::path users = home.root() / "take.wav";
  write_cut_wav(users, 3'200, 8'000);
  const std::string users_bytes = qv::test::read_text(users);
  // Both names share one file, so correcting the header through audio.wav would also change the
  // user's take.wav.
  fs::create_hard_link(users, dir("linked") / "audio.wav");

  store::recover_interrupted();
  const std::string wav = qv::test::read_text(dir("cut") / "audio.wav");
  EXPECT_EQ(wav.size(), 44u + 8'001u);  // nothing on disk goes
  // The RIFF size at offset 4 covers everything after its first eight bytes: the other 36 header
  // bytes plus the data. The odd last byte stays in the file but is not counted.
  EXPECT_EQ(le32(wav, 4), 36u + 8'000u);
  EXPECT_EQ(le32(wav, 40), 8'000u);
  // 8,000 bytes are 4,000 samples, and at 16 per millisecond that makes 250 ms in place of the
  // checkpoint's 100.
  EXPECT_EQ(store::find("cut")->duration_ms, 250u);
  EXPECT_EQ(store::find("cut")->status, Status::Interrupted);
  EXPECT_EQ(le32(qv::test::read_text(dir("done") / "audio.wav"), 40), 3'200u);
  // A file this program did not begin is left as it is, and so is the duration.
  EXPECT_EQ(qv::test::read_text(dir("foreign") / "audio.wav"), std::string(100, 'x'));
  EXPECT_EQ(store::find("foreign")->duration_ms, 100u);
  EXPECT_EQ(qv::test::read_text(users), users_bytes);
  EXPECT_EQ(store::find("linked")->duration_ms, 100u);
  // Leaving the audio alone does not stop the record from being marked; only the header and the
  // duration are spared.
  EXPECT_EQ(store::find("linked")->status, Status::Interrupted);
}

// These folders have no meeting.json at all. Such a folder goes only if it has no audio beyond the
// 44 header bytes and no file the store does not know: 44 bytes go, 46 stay, and notes.txt keeps
// its folder.
TEST_F(MeetingStore, RecoveryRemovesFoldersOfStartsThatNeverHeldAudio) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, std::size_t>> files;  // name, size
    bool removed;
  };
  const Row rows[] = {
      {"killed before the first record", {{"audio.wav", 44}, {"meeting.json.tmp", 30}}, true},
      {"killed before the audio file", {}, true},
      {"audio after the header stays", {{"audio.wav", 46}, {"meeting.json.tmp", 30}}, false},
      {"a file of the user's stays", {{"audio.wav", 44}, {"notes.txt", 3}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(dir("start"));
    for (const auto& [name, size] : row.files)
      qv::test::write_text(dir("start") / name, std::string(size, '\0'));
    // A meeting with a record, to show that recovery removes just the folder without one.
    sample("kept", 5).save();
    store::recover_interrupted();
    EXPECT_EQ(fs::exists(dir("start")), !row.removed);
    EXPECT_TRUE(fs::exists(dir("kept") / "meeting.json"));
    // Rows that stay leave their folder behind, and the next row would otherwise inherit its
    // files.
    fs::remove_all(dir("start"));
  }
}

// The 44 bytes of a WAV header that counts no data, as in a recording that has not yet stored a
// sample.
std::string empty_wav() {
  const auto header = detail::wav_header(0);
  return std::string(header.begin(), header.end());
}

// Recovery over what a recording killed at some moment leaves, and over what
// must stay whatever its audio: a sample, a moment, a note, a file of the user's.
TEST_F(MeetingStore, RecoveryRemovesRecordsThatHoldNothing) {
  // `after` and `folder_stays` are separate because a record can go while its folder stays, as
  // with notes.txt. Most members have defaults so that a row names only what differs.
  struct Row {
    const char* name;
    Status status;
    std::optional<std::string> audio;  // audio.wav's bytes; none: no such file
    std::vector<store::Moment> moments = {};
    std::optional<std::string> note_id = {};
    std::vector<std::pair<std::string, std::string>> others = {};  // further files in the folder
    std::optional<Status> after = {};                              // none: the record is gone
    bool folder_stays = false;
    // None and an empty string differ: "" is saved as a blank title, which counts as the user's
    // choice and keeps the record.
    std::optional<std::string> title = {};  // none: the default title
    std::optional<std::string> upload_error = {};
  };
  // Serialized into meeting.json.tmp by one row. The saved record there has no moment, so recovery
  // must look into the unfinished save before it decides that nothing is held.
  Meeting with_moment = sample("m", 1);
  with_moment.moments = {{0, ""}};
  // A record goes only when everything speaks for it: status Recording or Interrupted, an
  // audio.wav with no sample, the default title, and no moment, note or upload error. Each staying
  // row changes one of these; a missing audio.wav also keeps the record.
  const Row rows[] = {
      {"killed in the first moments: header-only audio", Status::Recording, empty_wav()},
      {"killed while the header was written", Status::Recording, ""},
      {"marked interrupted by an earlier start", Status::Interrupted, empty_wav()},
      {"an unfinished save of the first record",
       Status::Recording,
       empty_wav(),
       {},
       {},
       {{"meeting.json.tmp", std::string(30, '\0')}}},
      {"a file of the user's stays with its folder",
       Status::Recording,
       empty_wav(),
       {},
       {},
       {{"notes.txt", "mine"}},
       {},
       true},
      {"one sample", Status::Recording, empty_wav() + "ab", {}, {}, {}, Status::Interrupted, true},
      {"a moment", Status::Recording, empty_wav(), {{0, ""}}, {}, {}, Status::Interrupted, true},
      {"a note", Status::Interrupted, empty_wav(), {}, "n1", {}, Status::Interrupted, true},
      {"a stopped zero-second recording", Status::Done, empty_wav(), {}, {}, {}, Status::Done, true},
      {"no audio file", Status::Recording, std::nullopt, {}, {}, {}, Status::Interrupted, true},
      {"an unfinished save holding a moment",
       Status::Recording,
       empty_wav(),
       {},
       {},
       {{"meeting.json.tmp", store::serialize(with_moment)}},
       Status::Interrupted,
       true},
      {"a title of the user's",
       Status::Recording,
       empty_wav(),
       {},
       {},
       {},
       Status::Interrupted,
       true,
       "周会"},
      {"a title cleared by the user",
       Status::Recording,
       empty_wav(),
       {},
       {},
       {},
       Status::Interrupted,
       true,
       ""},
      {"an upload error",
       Status::Interrupted,
       empty_wav(),
       {},
       {},
       {},
       Status::Interrupted,
       true,
       {},
       "上传失败：网络不可用"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(*store::root());
    Meeting m = sample("m", 1);
    // Must be the default for the same start that sample() was given, or each row would look as if
    // the user had renamed the meeting.
    m.title = row.title.value_or(default_title(1));
    m.status = row.status;
    m.moments = row.moments;
    m.note_id = row.note_id;
    m.upload_error = row.upload_error;
    m.save();
    if (row.audio) qv::test::write_text(dir("m") / "audio.wav", *row.audio);
    for (const auto& [name, bytes] : row.others) qv::test::write_text(dir("m") / name, bytes);
    sample("kept", 5).save();

    store::recover_interrupted();
    const auto found = store::find("m");
    // Comparing optionals checks both outcomes at once: an empty one on both sides means the
    // record is gone, as expected.
    EXPECT_EQ(found ? std::optional(found->status) : std::nullopt, row.after);
    EXPECT_EQ(fs::exists(dir("m")), row.folder_stays);
    if (row.audio && row.after) {
      EXPECT_TRUE(fs::exists(dir("m") / "audio.wav"));
    }
    for (const auto& [name, bytes] : row.others) {
      // The temporary file is the store's own and may be replaced when the status is saved, so
      // only other files must keep their bytes.
      if (row.folder_stays && name != "meeting.json.tmp") {
        EXPECT_EQ(qv::test::read_text(dir("m") / name), bytes);
      }
    }
    if (found) {
      // In the row with the unfinished save this expects no moments: the one found in the
      // temporary file keeps the record but is not merged into it.
      EXPECT_EQ(found->moments, row.moments);
      EXPECT_EQ(found->title, row.title.value_or(default_title(1)));
      EXPECT_EQ(found->upload_error, row.upload_error);
    }
    EXPECT_TRUE(fs::exists(dir("kept") / "meeting.json"));
  }
}

// A meeting folder that is a link reaches outside the meetings: neither
// recovery nor the clean-up changes anything through it.
TEST_F(MeetingStore, RecoveryAndCleanUpNeverGoThroughALinkedFolder) {
  struct Row {
    const char* name;
    Status status;
    std::optional<std::string> note_id;
  };
  const Row rows[] = {
      {"recording, holding nothing", Status::Recording, std::nullopt},
      {"stored long ago", Status::Done, "n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::remove_all(elsewhere);
    // remove_all deletes a link itself and does not follow it, so the link of the row before goes
    // without touching its target.
    fs::remove_all(*store::root());
    fs::create_directories(elsewhere);
    fs::create_directories(*store::root());
    Meeting m = sample("linked", 1);
    m.status = row.status;
    m.note_id = row.note_id;
    const std::string record = store::serialize(m);
    qv::test::write_text(elsewhere / "meeting.json", record);
    qv::test::write_text(elsewhere / "audio.wav", empty_wav());
    fs::create_directory_symlink(elsewhere, dir("linked"));
    testing::internal::CaptureStderr();
    store::recover_interrupted();
    // The start is 1 and the present is day 1,000, so the audio is far past the one-day limit. A
    // record limit of 0 switches that half off.
    store::clean_up(1, 0, 1'000 * 86'400);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(qv::test::read_text(elsewhere / "meeting.json"), record);
    EXPECT_EQ(qv::test::read_text(elsewhere / "audio.wav"), empty_wav());
    // The link must survive too; removing it would be a change to something the recorder did not
    // make.
    EXPECT_TRUE(fs::is_symlink(dir("linked")));
  }
}

// Another process holding a meeting folder's lock, as a live recorder does:
// flock(1) takes it and keeps it until its command's standard input closes.
class LockHolder {
 public:
  // Returns only once the lock is taken or has failed, so a caller that sees held() can run the
  // store at once without racing the child.
  explicit LockHolder(const fs::path& dir) {
    int in[2], out[2];
    // Close-on-exec leaves the child only the two ends duplicated below. Without it a later holder
    // would inherit the write ends of earlier ones, their cat would not see the end of its input,
    // and the destructor would wait forever.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // flock runs the shell only after it has the lock, so "held" on the pipe proves that it is
    // taken. cat then blocks on its input and keeps the command, and with it the lock, alive.
    std::vector<std::string> args{"flock", "-x", dir.string(), "sh", "-c", "echo held; exec cat"};
    // The pointers lead into the strings of `args`, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "flock", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    char said[5] = {};
    // The parent has closed its own write end by now, so if flock is missing or fails, read
    // returns 0 instead of blocking and held_ stays false. The fifth byte of `said` is the
    // terminator.
    held_ = ::read(out[0], said, 4) == 4 && std::string_view(said) == "held";
    ::close(out[0]);
  }
  // Closing the pipe ends cat and then flock. Waiting for flock makes sure the lock is free before
  // the next statement runs, and leaves no zombie.
  ~LockHolder() {
    ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

// A snapshot that maps relative paths to contents, so one comparison finds added, removed and
// changed files. Folders without regular files do not show in it.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = qv::test::read_text(e.path());
  return out;
}

// Each folder is one that recovery or the clean-up would change if it were free: a header to
// correct, an empty start to remove and a record past its limit. The second pass, after the
// holders end, proves it.
TEST_F(MeetingStore, FoldersAnotherProcessHoldsAreLeftAloneUntilItEnds) {
  constexpr std::uint64_t kDay = 86'400, kNow = 1'000 * kDay;
  Meeting live = sample("live", kNow - 10);  // audio on disk, the header not yet rewritten
  live.save();
  write_cut_wav(dir("live") / "audio.wav", 0, 3'200);
  Meeting starting = sample("starting", kNow);  // nothing recorded yet
  // With the default title and header-only audio, this record holds nothing and would be removed,
  // were it not locked.
  starting.title = default_title(kNow);
  starting.save();
  qv::test::write_text(dir("starting") / "audio.wav", empty_wav());
  Meeting stored = sample("stored", kNow - 400 * kDay);  // old enough for both limits
  stored.status = Status::Done;
  stored.note_id = "n";
  stored.save();
  qv::test::write_text(dir("stored") / "audio.wav", empty_wav() + "ab");
  const auto before = files_under(*store::root());
  {
    LockHolder a(dir("live")), b(dir("starting")), c(dir("stored"));
    // Without this check a missing flock command would show up as a confusing difference in the
    // files below.
    ASSERT_TRUE(a.held() && b.held() && c.held());
    store::recover_interrupted();
    store::clean_up(1, 365, kNow);
    EXPECT_EQ(files_under(*store::root()), before);
  }
  store::recover_interrupted();
  store::clean_up(1, 365, kNow);
  // "starting" held nothing and went in recovery; "stored", at 400 days, was past the 365-day
  // record limit. "live" has a sample and no note, so it is kept.
  EXPECT_EQ(ids(), std::vector<std::string>{"live"});
  EXPECT_EQ(store::find("live")->status, Status::Interrupted);
  // 3,200 bytes are 1,600 samples, or 100 ms, although the header counted none while the recording
  // ran.
  EXPECT_EQ(store::find("live")->duration_ms, 100u);
  EXPECT_EQ(le32(qv::test::read_text(dir("live") / "audio.wav"), 40), 3'200u);
}

TEST_F(MeetingStore, CleanUpKeepsWhatIsNotStoredAndHonoursBothLimits) {
  // Read once and used both for the starts and as the clean-up's present, so "edge" is exactly 180
  // days old however long the test takes.
  const std::uint64_t now = unix_seconds(qv::Clock{}.wall_now());
  constexpr std::uint64_t kDay = 86'400;
  // Done together with a note id is what counts as stored. The audio contents are mere fillers, as
  // only the files' existence is checked.
  auto stored = [&](std::string id, std::uint64_t age, Status status = Status::Done) {
    Meeting m = sample(std::move(id), now - age);
    m.status = status;
    m.note_id = "n";
    m.save();
    qv::test::write_text(dir(m.id) / "audio.wav", "RIFF");
    qv::test::write_text(dir(m.id) / "audio.m4a", "m4a");
  };
  // A limit of 0 days means off. `kept` lists the records that remain and `audio_gone` those among
  // them that lose both audio files.
  struct Row {
    const char* name;
    std::uint32_t audio_days, record_days;
    std::vector<std::string> kept;
    std::vector<std::string> audio_gone;
  };
  const Row rows[] = {
      {"both off: nothing changes", 0, 0, {"fresh", "young", "edge", "old", "unstored", "recording"}, {}},
      {"audio only", 30, 0, {"fresh", "young", "edge", "old", "unstored", "recording"}, {"edge", "old"}},
      {"records only: exactly the limit stays",
       0,
       180,
       {"fresh", "young", "edge", "unstored", "recording"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(*store::root());
    stored("fresh", 0);
    stored("young", 30 * kDay - 100);
    stored("edge", 180 * kDay);
    stored("old", 180 * kDay + 200);
    // Older than any limit but without a note, so it must keep both its record and its audio.
    sample("unstored", now - 1'000 * kDay).save();
    qv::test::write_text(dir("unstored") / "audio.wav", "RIFF");
    qv::test::write_text(dir("unstored") / "audio.m4a", "m4a");
    // Has a note, but its status is still Recording, which alone is enough to protect it.
    stored("recording", 1'000 * kDay, Status::Recording);
    store::clean_up(row.audio_days, row.record_days, now);
    auto listed = ids();
    std::ranges::sort(listed);
    auto kept = row.kept;
    std::ranges::sort(kept);
    EXPECT_EQ(listed, kept);
    for (const auto& m : store::list()) {
      const bool gone = std::ranges::find(row.audio_gone, m.id) != row.audio_gone.end();
      // The flag in the record and the files on disk must agree, for the WAV and the M4A alike.
      EXPECT_EQ(m.audio_removed, gone) << m.id;
      EXPECT_EQ(fs::exists(dir(m.id) / "audio.wav"), !gone) << m.id;
      EXPECT_EQ(fs::exists(dir(m.id) / "audio.m4a"), !gone) << m.id;
    }
  }
}

// The record is past the audio limit, but its flag is already set. The unchanged file time shows
// that the clean-up does not write it again at each run.
TEST_F(MeetingStore, AudioAlreadyRemovedIsNotSavedAgain) {
  Meeting m = sample("gone", 1);
  m.status = Status::Done;
  m.note_id = "n";
  m.audio_removed = true;
  m.save();
  const auto before = fs::last_write_time(dir("gone") / "meeting.json");
  store::clean_up(1, 0, unix_seconds(qv::Clock{}.wall_now()));
  EXPECT_EQ(fs::last_write_time(dir("gone") / "meeting.json"), before);
}

TEST_F(MeetingStore, StoringLeftToTheNextStartIsTakenOnce) {
  for (const char* id : {"20240101-000001", "20240101-000002"}) {
    Meeting m = sample(id, 1);
    m.status = Status::Done;
    m.save();
  }
  store::leave_storing_to_next_start("20240101-000002");
  store::leave_storing_to_next_start("../20240101-000001");  // refused: not an id
  const auto left = store::take_left_for_storing();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "20240101-000002");
  EXPECT_TRUE(store::take_left_for_storing().empty()) << "taken once";
  // Taking the list uses up only the mark for storing; both meetings are still there.
  EXPECT_EQ(store::list().size(), 2u);
}

TEST_F(MeetingStore, SaveFailuresArePrintedAndLeaveTheOldRecord) {
  Meeting m = sample("m", 1);
  m.save();
  // A folder at that path cannot be opened as a file for writing, so the save fails before it can
  // replace the record.
  fs::create_directories(dir("m") / "meeting.json.tmp");  // a folder where the temporary file goes
  m.title = "new";
  testing::internal::CaptureStderr();
  m.save();
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("保存会议失败："));
  // The old title is still there because the record is replaced only by a completed temporary
  // file.
  EXPECT_EQ(store::list()[0].title, "会议 1月2日 03:04");
  // A plain file where the meeting's folder should go makes an earlier step fail, which has its
  // own message.
  qv::test::write_text(*store::root() / "blocked", "file");
  testing::internal::CaptureStderr();
  sample("blocked", 1).save();
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("创建会议目录失败："));
}

// When and what was recorded is the user's alone: folders 0700 and records
// 0600 whatever the umask, and folders an older version left open are
// narrowed by the recovery at start.
TEST_F(MeetingStore, FoldersAndRecordsAreTheUsersAloneWhateverTheUmask) {
  // With no umask, nothing but the store's own modes can narrow the permissions. It belongs to the
  // whole process, so it is restored right after the save.
  const mode_t old_umask = ::umask(0);
  sample("new", 1).save();
  ::umask(old_umask);
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  EXPECT_EQ(mode(*store::root()), 0700u);
  EXPECT_EQ(mode(dir("new")), 0700u);
  EXPECT_EQ(mode(dir("new") / "meeting.json"), 0600u);

  fs::create_directories(dir("old"));
  sample("old", 2).save();
  // Opens the root and both folders wide, as an older version might have left them. The root needs
  // narrowing too, since the names in it tell when meetings took place.
  for (const fs::path& p : {*store::root(), dir("old"), dir("new")}) fs::permissions(p, fs::perms(0755));
  store::recover_interrupted();
  for (const fs::path& p : {*store::root(), dir("old"), dir("new")}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(mode(p), 0700u);
  }
}

TEST(MeetingSubtitle, DurationForms) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Row {
    const char* name;
    std::uint64_t ms;
    const char* text;
  };
  // Units are cut off, not rounded: 59,999 ms gives 59 seconds and 3,599,999 ms gives 59 minutes.
  // From an hour on the minutes are written even when they are 0.
  const Row rows[] = {
      {"just under a minute", 59'999, "1月2日 03:04 · 59 秒"},
      {"one minute", 60'000, "1月2日 03:04 · 1 分钟"},
      {"just under an hour", 3'599'999, "1月2日 03:04 · 59 分钟"},
      {"one hour", 3'600'000, "1月2日 03:04 · 1 小时 0 分钟"},
      {"an hour and a half", 5'400'000, "1月2日 03:04 · 1 小时 30 分钟"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Meeting m = sample("s", 1'704'164'645);  // 2024-01-02 03:04:05 UTC
    m.duration_ms = row.ms;
    EXPECT_EQ(m.subtitle(), row.text);
  }
}

// Every unsigned 64-bit start a meeting file may hold has its date, far past
// the years std::chrono can name; the offset may move the day back or forward.
TEST(MeetingLocalTime, WholeUnsignedRange) {
  struct Row {
    const char* name;
    const char* tz;
    std::uint64_t at;
    LocalTime want;
  };
  // POSIX zones count west as positive: EST5 is five hours behind UTC and JST-9 nine ahead. Second
  // 0 thus falls at 19:00 the day before, and 86,399 at 08:59:59 the day after. Past the signed
  // range the offset is not applied: the EST5 row there wants 15:30:08, one second after the UTC
  // row before it. The last years need more than 32 bits.
  const Row rows[] = {
      {"the epoch", "UTC", 0, {1970, 1, 1, 0, 0, 0}},
      {"a day before the epoch through the offset", "EST5", 0, {1969, 12, 31, 19, 0, 0}},
      {"a day after through the offset", "JST-9", 86'399, {1970, 1, 2, 8, 59, 59}},
      {"a leap day", "UTC", 951'782'400, {2000, 2, 29, 0, 0, 0}},
      {"the last second of year 9999", "UTC", 253'402'300'799, {9999, 12, 31, 23, 59, 59}},
      {"the last signed second", "UTC", 9'223'372'036'854'775'807ull, {292'277'026'596, 12, 4, 15, 30, 7}},
      {"the first second past signed",
       "EST5",
       9'223'372'036'854'775'808ull,
       {292'277'026'596, 12, 4, 15, 30, 8}},
      {"the last unsigned second", "UTC", UINT64_MAX, {584'554'051'223, 11, 9, 7, 0, 15}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ::setenv("TZ", row.tz, 1);
    ::tzset();
    const LocalTime t = local_time(row.at);
    EXPECT_EQ(std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second),
              std::tuple(row.want.year, row.want.month, row.want.day, row.want.hour, row.want.minute,
                         row.want.second));
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// Hours appear only from 3,600,000 ms on, without a leading zero, and part seconds are dropped.
// 7,500,000 ms is 7,500 seconds: two hours, five minutes and no seconds.
TEST(MeetingElapsed, ShortAndLongForms) {
  EXPECT_EQ(elapsed_text(0), "00:00");
  EXPECT_EQ(elapsed_text(3'599'999), "59:59");
  EXPECT_EQ(elapsed_text(3'600'000), "1:00:00");
  EXPECT_EQ(elapsed_text(7'500'000), "2:05:00");
}

}  // namespace
