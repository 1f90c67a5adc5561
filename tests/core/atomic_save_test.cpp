// The temporary name of every replace-by-rename save may hold what someone
// else left there: a FIFO must not hang the save, and a link must not lead it
// into another file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ai/config/store.h"
#include "meeting/store.h"
#include "settings/settings.h"
#include "support/planted.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;

// One kind of save to try. `file` is a function because the path depends on the TempHome that each
// round makes anew. `save` is given no path and finds the place itself, so it may run only while
// that TempHome is alive.
struct Target {
  const char* name;
  fs::path (*file)(const qv::test::TempHome&);
  std::function<void()> save;
  const char* landed;  // a piece of the saved text
};

// A new replace-by-rename save belongs in this table; both tests then cover it, provided its file
// ends in ".json", from which they derive the temporary name.
const Target kTargets[] = {
    {"meeting record",
     [](const qv::test::TempHome& h) { return h.app_dir() / "meetings" / "m1" / "meeting.json"; },
     [] {
       qv::meeting::store::Meeting m;
       m.id = "m1";
       m.title = "周会";
       m.save();
     },
     "\"title\": \"周会\""},
    {"settings", [](const qv::test::TempHome& h) { return h.app_dir() / "settings.json"; },
     [] {
       qv::settings::Settings s;
       s.tovix_token = "tok-1";
       (void)s.save();
     },
     "\"tovix_token\": \"tok-1\""},
    {"model configuration", [](const qv::test::TempHome& h) { return h.app_dir() / "ai-config.json"; },
     [] {
       qv::ai::config::Store s;
       s.last_error = "saved";
       qv::ai::config::save(s);
     },
     "\"last_error\": \"saved\""},
};

TEST(AtomicSave, AFifoAtTheTemporaryNameNeitherHangsNorStopsTheSave) {
  for (const auto& t : kTargets) {
    SCOPED_TRACE(t.name);
    qv::test::TempHome home;
    // Replacing the extension turns "settings.json" into "settings.json.tmp", the name the save
    // itself will use.
    const fs::path file = t.file(home), tmp = fs::path(file).replace_extension("json.tmp");
    fs::create_directories(file.parent_path());
    // Opening a FIFO for writing blocks until a reader comes, and here none would.
    ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
    // Captured to keep whatever the save prints out of the test's output; the text is dropped, not
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(qv::test::finishes(t.save, tmp));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(qv::test::read_text(file).find(t.landed), std::string::npos);
    // symlink_status looks at the name itself, so a dangling link left behind would count too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
  }
}

TEST(AtomicSave, ALinkAtTheTemporaryNameLeavesItsTargetAlone) {
  for (const auto& t : kTargets) {
    SCOPED_TRACE(t.name);
    qv::test::TempHome home;
    const fs::path file = t.file(home), tmp = fs::path(file).replace_extension("json.tmp");
    const fs::path victim = home.root() / "victim.txt";
    fs::create_directories(file.parent_path());
    qv::test::write_text(victim, "somebody else's");
    // Deliberately wider than the 0600 of a saved file, so a chmod that went through the link
    // would show as well as a write.
    fs::permissions(victim, fs::perms(0644));
    fs::create_symlink(victim, tmp);
    testing::internal::CaptureStderr();
    t.save();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(qv::test::read_text(victim), "somebody else's");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
    // Had the planted link itself been renamed into place, the file would now be a link. read_text
    // would follow it and not tell, so the type is checked without following.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_NE(qv::test::read_text(file).find(t.landed), std::string::npos);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  }
}

}  // namespace
