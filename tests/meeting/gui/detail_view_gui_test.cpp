// The texts of a meeting's detail: the state badge, the count and facts
// lines, and the banner of a meeting not yet stored.

#include <gtest/gtest.h>

#include "meeting/gui/detail_view.h"
#include "support/temp_home.h"

namespace qv::meeting::window {
namespace {

using store::Meeting;
using store::Moment;

// A finished meeting with one source and no note, error or moments; each test changes only the
// fields its rows are about.
Meeting meeting(std::string id, std::uint64_t started_at) {
  Meeting m;
  m.id = std::move(id);
  m.started_at = started_at;
  m.status = store::Status::Done;
  m.sources = "麦克风";
  return m;
}

TEST(DetailTexts, BadgeLabels) {
  struct Row {
    const char* name;
    State state;
    const char* label;
  };
  // 0.426 is 42.6 percent and must show as 43, so the value is rounded, not cut. Zero still prints
  // its number. The recording's time and the reason for a failure stay out of the badge.
  const Row rows[] = {{"recording", Recording{"01:00"}, "录制中"},
                      {"a new upload compresses", Uploading{upload::Compressing{}}, "压缩中"},
                      {"upload progress", Uploading{upload::Uploading{0.426f}}, "上传 43%"},
                      {"upload at zero", Uploading{upload::Uploading{0.0f}}, "上传 0%"},
                      {"creating the note", Uploading{upload::Creating{}}, "转写中"},
                      {"stored", Stored{}, "已存入 Tovix"},
                      {"not stored", NotStored{"网络不可用"}, "未存入"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(badge_label(row.state), row.label);
  }
}

TEST(DetailTexts, CountAndFactLines) {
  struct CountRow {
    const char* name;
    std::vector<Moment> moments;
    const char* line;
  };
  // A moment with text counts as a note, one without as a flag. The third row's note comes first
  // in time, yet the line starts with its two flags; a count of zero is left out along with its
  // separator. U+3000 is the wide space of Chinese text, so trimming ASCII blanks alone would turn
  // the last row into a note.
  const CountRow counts[] = {
      {"no moments", {}, ""},
      {"three flags and no note", {{1, ""}, {2, ""}, {3, ""}}, "3 个标记"},
      {"flags come first", {{1, "想法"}, {2, ""}, {3, ""}}, "2 个标记 · 1 条想法"},
      {"spaces only count as a flag", {{1, " \u3000 "}}, "1 个标记"},
  };
  for (const CountRow& row : counts) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(count_line(row.moments), row.line);
  }

  test::TempHome home;
  Meeting m = meeting("20250603-140000", 1'748'959'200);
  // Borrowed from the meeting, so that the lines below check only how the parts are chosen and
  // joined.
  const std::string subtitle = m.subtitle();
  EXPECT_EQ(facts_line(m, NotStored{}), subtitle + " · 麦克风");
  EXPECT_EQ(facts_line(m, Recording{"02:03"}), "录制中 02:03 · 麦克风");
  // Empty sources must take their separator with them, and removed audio adds a part of its own at
  // the end.
  m.sources.clear();
  m.audio_removed = true;
  EXPECT_EQ(facts_line(m, Stored{}), subtitle + " · 本机录音已清理");
}

TEST(DetailTexts, AttentionBanner) {
  Meeting done = meeting("a", 1);
  Meeting interrupted = done;
  interrupted.status = store::Status::Interrupted;
  struct Row {
    const char* name;
    Meeting m;
    State state;
    std::string token;
    std::optional<Attention> banner;
  };
  // The rows fix which reason wins when several apply: a missing token beats the upload error "x",
  // and an interruption beats the network error. Only the two token rows expect false as the
  // banner's second value.
  const Row rows[] = {
      {"stored meetings need nothing", done, Stored{}, "tok", std::nullopt},
      {"uploading meetings need nothing", done, Uploading{upload::Creating{}}, "tok", std::nullopt},
      {"no token asks for one", done, NotStored{"x"}, "", Attention{"填写 Tovix Token 后即可存入", false}},
      {"a blank token is no token", done, NotStored{}, " \u3000\t",
       Attention{"填写 Tovix Token 后即可存入", false}},
      {"an interruption outranks the error", interrupted, NotStored{"网络不可用"}, "tok",
       Attention{"录制意外中断，已保存中断前的录音", true}},
      {"the upload error", done, NotStored{"网络不可用"}, "tok", Attention{"网络不可用", true}},
      {"never tried", done, NotStored{}, "tok", Attention{"还没有存入 Tovix", true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(attention(row.m, row.state, row.token), row.banner);
  }
}

}  // namespace
}  // namespace qv::meeting::window
