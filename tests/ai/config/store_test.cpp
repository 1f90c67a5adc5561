/*
 * Pins down the configuration file: the exact text written, the text accepted back, and what
 * happens when reading or saving fails. The file is loaded at the first use of the state and then
 * kept in memory, so a test writes it before its first call and resets the state to have it loaded
 * again. Failures to load or save show up as a line on standard error, which the tests capture and
 * compare. The later tests cover the state built on the store: generations, status text and the
 * flags of a snapshot.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ai/config/config_fixture.h"
#include "ai/config/store.h"

namespace qv::ai::config {
namespace {
namespace fs = std::filesystem;

// The config value lists `z` before `a`, so a writer that sorted keys would be caught, and the
// rank of -3 covers negative numbers.
Store sample_store() {
  Store s;
  s.since = "2026-01-01T00:00:00Z";
  s.token_tag = "0123456789abcdef";
  s.secrets_persisted = true;
  s.providers = {{"p1", "OpenAI", "openai", "https://api.openai.com/v1", true, -3}};
  s.models = {{"m1", "p1", "gpt-4o", "GPT 4o", false, 2, true}};
  s.configs = {{"ai:prompt_model_ref", Json::parse(R"({"z":1,"a":[1.5,"x"],"e":{}})")}};
  return s;
}

// Reading must leave the disk alone; the file appears only once something changes, here the
// status.
TEST_F(ConfigTest, MissingFileIsEmptyAndSilentAndSaveCreatesIt) {
  std::string err = stderr_of([] { EXPECT_EQ(snapshot().status, ""); });
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(file()));
  set_status("x");
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(ConfigTest, EmptyStoreFileHoldsAllNineKeysWithoutFinalNewline) {
  save(Store{});
  // The whole text is compared, so key order, two-space indentation and the difference between
  // null for an unset time and an empty string for an unset tag are all part of the format.
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"since\": null,\n"
            "  \"synced_at\": null,\n"
            "  \"token_tag\": \"\",\n"
            "  \"secrets_persisted\": false,\n"
            "  \"unsupported\": false,\n"
            "  \"last_error\": \"\",\n"
            "  \"providers\": [],\n"
            "  \"models\": [],\n"
            "  \"configs\": []\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions, which must let the owner alone
  // read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, RowsAreWrittenInKeyOrderAndReadBack) {
  Store s = sample_store();
  save(s);
  std::string text = file_text();
  EXPECT_NE(text.find("    {\n      \"id\": \"p1\",\n      \"name\": \"OpenAI\",\n      \"sdk_provider_id\": "
                      "\"openai\",\n"
                      "      \"base_url\": \"https://api.openai.com/v1\",\n      \"enabled\": true,\n"
                      "      \"sort_rank\": -3\n    }"),
            std::string::npos)
      << text;
  // Keys inside a config value keep the order they arrived in, unlike the rows, whose key order is
  // fixed by the writer.
  EXPECT_NE(text.find("\"value\": {\n        \"z\": 1,\n        \"a\": [\n          1.5,"), std::string::npos)
      << text;
  auto back = parse_store(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST_F(ConfigTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // One bad row makes the whole file unreadable; it is not skipped. A config value may be null but
  // not absent. Ranks must be written as integers that fit 64 signed bits: 9223372036854775808 is
  // one above the maximum and is refused instead of wrapping, and 1.0 is refused although it is
  // whole. Duplicate keys are refused at every depth tried, even inside a free-form value. The
  // 100,000 nested brackets must be turned down without exhausting the stack.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"unknown keys", R"({"extra": 1, "providers": [{"id": "a", "name": "b", "x": null}]})", true},
      {"provider without name", R"({"providers": [{"id": "a"}]})", false},
      {"model without provider_id", R"({"models": [{"id": "m", "model_id": "x"}]})", false},
      {"config without value", R"({"configs": [{"key": "k"}]})", false},
      {"config with null value", R"({"configs": [{"key": "k", "value": null}]})", true},
      {"since of wrong type", R"({"since": 5})", false},
      {"flag as string", R"({"unsupported": "true"})", false},
      {"rank as float", R"({"providers": [{"id": "a", "name": "b", "sort_rank": 1.0}]})", false},
      {"rank above i64", R"({"providers": [{"id": "a", "name": "b", "sort_rank": 9223372036854775808}]})",
       false},
      {"rank at i64 min", R"({"providers": [{"id": "a", "name": "b", "sort_rank": -9223372036854775808}]})",
       true},
      {"duplicate top key", R"({"token_tag": "a", "token_tag": "b"})", false},
      {"duplicate nested key", R"({"providers": [{"id": "a", "id": "a", "name": "b"}]})", false},
      {"duplicate inside a value", R"({"configs": [{"key": "k", "value": {"q": 1, "q": 2}}]})", false},
      {"list not array", R"({"models": {}})", false},
      {"row not object", R"({"providers": ["a"]})", false},
      {"top-level array", "[]", false},
      {"not JSON", "{", false},
      {"deeply nested value before another key",
       R"({"configs": [{"key": "k", "value": )" + std::string(100'000, '[') + std::string(100'000, ']') +
           R"(}], "since": "x"})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_store(c.text).has_value(), c.readable) << c.name;

  // A file that lacks `secrets_persisted` reads as true, while a new `Store` starts at false, so
  // the parser cannot simply keep the struct's default for this field.
  auto empty = parse_store("{}");
  EXPECT_TRUE(empty->secrets_persisted);
  EXPECT_FALSE(empty->unsupported);
  EXPECT_FALSE(Store{}.secrets_persisted);
}

// The text is valid JSON but its provider has no name. The first call that needs the state
// triggers the load, prints the reason and carries on with an empty store, hence the zero counts.
TEST_F(ConfigTest, UnreadableFileIsReportedAndIgnored) {
  write_file(R"({"providers": [{"id": "a"}]})");
  std::string err = stderr_of([] { EXPECT_EQ(summary_message(), "已同步 0 个提供商、0 个模型"); });
  EXPECT_TRUE(err.starts_with("模型配置无法读取，已忽略：")) << err;
  EXPECT_EQ(err.back(), '\n');
  // The bad file stays until the next save replaces it.
  EXPECT_EQ(file_text(), R"({"providers": [{"id": "a"}]})");
}

// The byte 0xFF never occurs in UTF-8. `generation` is called only to trigger the load, and the
// reset in between is needed because a loaded state does not look at the disk again.
TEST_F(ConfigTest, NonUtf8AndFolderInPlaceOfFileAreReported) {
  write_file("{\"last_error\": \"\xff\"}");
  EXPECT_NE(stderr_of([] { generation(); }).find("模型配置无法读取，已忽略："), std::string::npos);
  testing::reset();
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_NE(stderr_of([] { generation(); }).find("模型配置无法读取，已忽略："), std::string::npos);
}

TEST_F(ConfigTest, HostileFilesAreReportedWithoutHanging) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string message;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // here. The large file has 5 << 20 = 5242880 bytes, above the limit of 4194304, and is refused
  // for its size before its brackets matter.
  const Case cases[] = {
      {"FIFO in the file's place",
       [&] {
         fs::create_directories(file().parent_path());
         ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
       },
       "模型配置无法读取，已忽略：not a regular file\n"},
      {"file of many MiB", [&] { write_file(std::string(5 << 20, '[')); },
       "模型配置无法读取，已忽略：the file is larger than 4194304 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset();
    // The place must be empty before the next case is made, as `mkfifo` fails on an existing path.
    // Removing a file that is not there is no error.
    fs::remove(file());
    c.make();
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(summary_message(), "已同步 0 个提供商、0 个模型"); }), c.message);
  }
}

TEST_F(ConfigTest, FileIsReadOnceAndLaterEditsAreIgnored) {
  write_file(R"({"last_error": "one"})");
  EXPECT_EQ(snapshot().status, "one");
  write_file(R"({"last_error": "two"})");
  EXPECT_EQ(snapshot().status, "one");
}

// The check looks for the quoted word in the serialised text, so it catches `apiKey` as a key and
// `api_key` as a mere array element. In the last value the word has no quotes directly around it
// and passes.
TEST_F(ConfigTest, ApiKeyFieldIsNeverSaved) {
  Store s;
  s.configs = {{"k", Json::parse(R"({"apiKey": "sk-secret"})")}};
  // A good file is saved first so that the refused saves can be shown to leave it as it was.
  save(Store{});
  std::string before = file_text();
  EXPECT_EQ(stderr_of([&] { save(s); }), "无法保存模型配置：内容里出现了不该保存的字段\n");
  s.configs = {{"k", Json::parse(R"({"nested": ["api_key"]})")}};
  EXPECT_EQ(stderr_of([&] { save(s); }), "无法保存模型配置：内容里出现了不该保存的字段\n");
  EXPECT_EQ(file_text(), before);
  // Without the surrounding quotes the word is harmless.
  s.configs = {{"k", "use an apiKey here"}};
  EXPECT_EQ(stderr_of([&] { save(s); }), "");
}

TEST_F(ConfigTest, SaveFailuresArePrinted) {
  // A plain file where the folder belongs keeps the folder from being created.
  fs::remove_all(home_.app_dir());
  test::write_text(home_.app_dir(), "a file where the folder should be");
  std::string err = stderr_of([] { save(Store{}); });
  EXPECT_TRUE(err.starts_with("无法保存模型配置：")) << err;

  fs::remove(home_.app_dir());
  fs::create_directories(file() / "child");  // rename over a non-empty folder fails
  err = stderr_of([] { save(Store{}); });
  EXPECT_TRUE(err.starts_with("无法保存模型配置：")) << err;
  // The temporary file was already written when the rename failed, so the save has to remove it
  // itself.
  EXPECT_FALSE(fs::exists(home_.app_dir() / "ai-config.json.tmp"));
  EXPECT_TRUE(fs::is_directory(file() / "child"));

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With both variables unset no configuration path can be formed. This case comes last because
  // the earlier ones need the path.
  EXPECT_EQ(stderr_of([] { save(Store{}); }), "无法保存模型配置：找不到用户目录\n");
  EXPECT_EQ(config_path(), std::nullopt);
}

// Serialising happens before the disk is touched, so text that cannot be encoded leaves no file
// behind.
TEST_F(ConfigTest, InvalidUtf8InValueFailsSerialising) {
  Store s;
  s.last_error = "\xff";
  EXPECT_EQ(stderr_of([&] { save(s); }), "无法保存模型配置：序列化失败\n");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigTest, StaleGenerationChangesNothing) {
  {
    auto st = lock_state();
    st->generation = 5;
    st->store.syncing = true;
  }
  // Generations must be equal, not merely recent: with 5 current, both 4 and 6 are ignored. A late
  // answer from a replaced sync thus cannot end the running one or write the file.
  note_error(4, "boom");
  note_unsupported(6);
  EXPECT_TRUE(is_syncing());
  EXPECT_FALSE(fs::exists(file()));

  note_error(5, "boom");
  auto snap = snapshot();
  EXPECT_EQ(snap.status, "boom");
  EXPECT_TRUE(snap.problem);
  EXPECT_FALSE(snap.syncing);
  EXPECT_NE(file_text().find("\"last_error\": \"boom\""), std::string::npos);

  note_unsupported(5);
  snap = snapshot();
  EXPECT_EQ(snap.status, "服务器暂不支持同步模型配置");
  EXPECT_TRUE(snap.problem);
}

TEST_F(ConfigTest, SnapshotStatusOrder) {
  write_file(R"({"unsupported": true, "synced_at": "2026-03-01 08:05:09 UTC", "secrets_persisted": false,
                 "providers": [{"id": "p", "name": "P"}], "models": [{"id": "m", "provider_id": "p", "model_id": "x", "enabled": false}]})");
  set_syncing(true);
  auto snap = snapshot();
  // A running sync outranks the unsupported notice in the status text, yet `problem` stays true
  // underneath it. Setting an empty status ends both, and the row counts show; a status that is
  // not empty takes their place.
  EXPECT_EQ(snap.status, "正在同步…");
  EXPECT_TRUE(snap.problem);
  EXPECT_TRUE(snap.syncing);
  EXPECT_TRUE(snap.keyring_warning);
  EXPECT_EQ(snap.synced_at, "2026-03-01 08:05:09 UTC");

  set_status("");
  snap = snapshot();
  EXPECT_EQ(snap.status, "已同步 1 个提供商、1 个模型");  // disabled rows count too
  EXPECT_FALSE(snap.problem);

  set_status("还没有配置 Tovix Token");
  EXPECT_EQ(snapshot().status, "还没有配置 Tovix Token");
}

TEST_F(ConfigTest, WriteAtomicUsesJsonTmpBeside) {
  fs::create_directories(home_.app_dir());
  ASSERT_TRUE(write_atomic(home_.app_dir() / "rec.json", "abc"));
  EXPECT_EQ(test::read_text(home_.app_dir() / "rec.json"), "abc");
  EXPECT_FALSE(fs::exists(home_.app_dir() / "rec.json.tmp"));
}

TEST_F(ConfigTest, AFileThatCouldNotBeReadIsKeptBeforeASaveReplacesIt) {
  const std::string old = R"({"token_tag": "t", "providers": 5})";
  write_file(old);
  std::string err = stderr_of([] { save(Store{}); });
  std::vector<fs::path> kept;
  // The kept copy's name ends in a varying part, so the folder is searched by prefix.
  for (const auto& e : fs::directory_iterator(file().parent_path()))
    if (e.path().filename().string().starts_with("ai-config.json.unreadable-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_text(kept[0]), old);
  EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms(0600));
  EXPECT_EQ(err, "原模型配置无法读取，已另存为 " + kept[0].string() + "\n");
  EXPECT_TRUE(parse_store(file_text()));
  // The file now holds a readable store, so a second save has nothing to keep and prints nothing.
  EXPECT_EQ(stderr_of([] { save(Store{}); }), "");
}

}  // namespace
}  // namespace qv::ai::config
