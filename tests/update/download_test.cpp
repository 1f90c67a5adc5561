// The download: streamed into download.partial while hashing, checked against
// the manifest, staged; cancel, stale results and progress texts.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/gate.h"
#include "update/detail/download.h"
#include "update/install.h"
#include "update/step.h"
#include "update/update_fixture.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;
using Handler = test::FakeServices::Handler;

class Download : public test::UpdateTest {
 protected:
  Download() {
    install = own_install();
    const fs::path dir = home.root() / "release";
    test::write_tree(dir, {{"quorvane", "#!/bin/sh\necho new\n"}, {std::string(kInstallMarker), ""}});
    test::pack(dir, home.root() / "release.tar.gz");
    bytes = test::read_text(home.root() / "release.tar.gz");
    package = PackageInfo{fake.url() + test::kFeedFolder + "/q.tar.gz", test::sha256_hex(bytes), "q.tar.gz",
                          "0.2.0", bytes.size()};
    updates = home.app_dir() / "updates";
  }

  // Available with the package on offer; answers the generation.
  std::uint64_t offer() {
    Snapshot s;
    s.phase = Phase::Available;
    s.latest = "0.2.0";
    s.link = package.url;
    s.total = package.size;
    return testing::put(s, package, std::nullopt);
  }

  // Downloading as a started download leaves it; answers the generation.
  std::uint64_t downloading() {
    Snapshot s;
    s.phase = Phase::Downloading;
    s.message = "正在下载更新…";
    s.link = package.url;
    s.total = package.size;
    return testing::put(s, package, std::nullopt);
  }

  void serve(Handler h) { fake.on("GET", std::string(test::kFeedFolder) + "/q.tar.gz", std::move(h)); }

  fs::path install, updates;
  std::string bytes;
  PackageInfo package;
};

TEST_F(Download, VerifiedPackageIsStaged) {
  serve(test::FakeServices::text(200, bytes, "application/gzip"));
  offer();
  ASSERT_EQ(run_step(), false);
  ASSERT_TRUE(test::wait_until([] { return snapshot().phase != Phase::Downloading; }));
  const Snapshot s = snapshot();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.message, "新版本已经下载好了，重启后就会换上。");
  EXPECT_EQ(s.downloaded, package.size);
  EXPECT_EQ(test::read_text(updates / "staging" / "quorvane"), "#!/bin/sh\necho new\n");
  EXPECT_FALSE(fs::exists(updates / "download.partial"));
  EXPECT_FALSE(fs::exists(updates / "package.bin"));
  EXPECT_EQ(test::read_text(home.app_dir() / "update.log"), "更新已下载并校验通过\n");
  const auto sent = fake.requests_to(std::string(test::kFeedFolder) + "/q.tar.gz");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), "QuorVane/" + std::string(kVersion));
  EXPECT_EQ(sent[0].header("Cache-Control"), "no-cache");
}

TEST_F(Download, PlantedLinkIsNotFollowed) {
  const fs::path victim = home.root() / "victim.txt";
  test::write_text(victim, "untouched");
  fs::create_directories(updates);
  fs::create_symlink(victim, updates / "download.partial");
  serve(test::FakeServices::text(200, bytes, "application/gzip"));
  offer();
  ASSERT_EQ(run_step(), false);
  ASSERT_TRUE(test::wait_until([] { return snapshot().phase != Phase::Downloading; }));
  EXPECT_EQ(snapshot().phase, Phase::Ready) << snapshot().message;
  EXPECT_EQ(test::read_text(victim), "untouched");
  EXPECT_FALSE(fs::exists(fs::symlink_status(updates / "download.partial")));
}

TEST_F(Download, BadPackagesAreRefused) {
  const std::string mismatch = "下载内容和发布信息不一致，已拒绝安装";
  std::string other = bytes;
  other.back() ^= 1;
  struct Row {
    const char* name;
    Handler handler;
    std::string message;
    std::string url = "";  // empty: the package URL
  };
  const std::vector<Row> rows = {
      {"one byte short, no length", fake.stream({{bytes.substr(0, bytes.size() - 1)}}, "application/gzip"),
       mismatch},
      {"one byte long, no length", fake.stream({{bytes}, {"x"}}, "application/gzip"), mismatch},
      {"announced length differs", test::FakeServices::text(200, bytes + "x", "application/gzip"), mismatch},
      {"another digest", test::FakeServices::text(200, other, "application/gzip"), mismatch},
      {"404", test::FakeServices::text(404, "gone"), "服务器上找不到这个安装包"},
      {"500", test::FakeServices::text(500, "oops"), "更新服务器返回 500"},
      {"206", test::FakeServices::text(206, bytes, "application/gzip"), "更新服务器返回 206"},
      {"cut mid-body", test::FakeServices::drop_mid_body(200, bytes.size()), "下载中断"},
      {"connection dropped", test::FakeServices::drop(), "网络不可用，稍后再试"},
      {"plain http elsewhere", test::FakeServices::text(200, bytes), "更新地址必须是 https",
       "http://example.com/q.tar.gz"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve(row.handler);
    fs::remove(home.app_dir() / "update.log");
    PackageInfo p = package;
    if (!row.url.empty()) p.url = row.url;
    detail::download_and_stage(p, downloading());
    const Snapshot s = snapshot();
    EXPECT_EQ(s.phase, Phase::Failed);
    EXPECT_EQ(s.message, row.message);
    EXPECT_EQ(s.error, row.message);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(test::read_text(home.app_dir() / "update.log"), row.message + "\n");
    EXPECT_FALSE(fs::exists(updates / "download.partial"));
    EXPECT_FALSE(fs::exists(updates / "package.bin"));
    EXPECT_FALSE(fs::exists(updates / "staging"));
    // Failed: the button downloads again.
    EXPECT_EQ(step_for(s)->label, "重新下载");
  }
}

TEST_F(Download, CancelBeforeTheFirstChunk) {
  serve(test::FakeServices::text(200, bytes, "application/gzip"));
  const auto generation = downloading();
  ASSERT_EQ(run_step(), false);  // Downloading: cancel
  ASSERT_EQ(run_step(), false);  // twice: still one cancel
  detail::download_and_stage(package, generation);
  const Snapshot s = snapshot();
  EXPECT_EQ(s.phase, Phase::Available);
  EXPECT_EQ(s.message, "发现新版本 0.2.0。下载已取消。");
  EXPECT_EQ(s.downloaded, 0u);
  EXPECT_FALSE(fs::exists(updates / "download.partial"));
}

// The server has taken the request and sent nothing: the cancel still ends
// the download at once, not at the transfer's idle limit.
TEST_F(Download, CancelActsWhileTheServerIsSilent) {
  serve(fake.hang());
  offer();
  ASSERT_EQ(run_step(), false);  // Available: download
  ASSERT_TRUE(test::wait_until(
      [&] { return !fake.requests_to(std::string(test::kFeedFolder) + "/q.tar.gz").empty(); }));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_EQ(run_step(), false);  // Downloading: cancel
  ASSERT_TRUE(
      test::wait_until([] { return snapshot().phase != Phase::Downloading; }, std::chrono::seconds(5)))
      << snapshot().message;
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
  const Snapshot s = snapshot();
  EXPECT_EQ(s.phase, Phase::Available);
  EXPECT_EQ(s.message, "发现新版本 0.2.0。下载已取消。");
  EXPECT_FALSE(fs::exists(updates / "download.partial"));
}

TEST_F(Download, CancelAfterAChunk) {
  // The fake sends the first half, then waits for the test to have cancelled.
  // The server may still be sending the rest after the test has ended, so the
  // provider owns everything it touches. The worker is declared before the
  // gate: a failed ASSERT opens the gate first, then joins the worker.
  std::jthread worker;
  test::Gate gate;
  const std::size_t half = bytes.size() / 2;
  serve([held = gate.hold(), bytes = std::make_shared<const std::string>(bytes), half](
            const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes->size(), "application/gzip",
                             [held, bytes, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(bytes->data(), half);
                               held.wait();
                               return sink.write(bytes->data() + offset, bytes->size() - offset);
                             });
  });
  const auto generation = downloading();
  worker = std::jthread([&] { detail::download_and_stage(package, generation); });
  ASSERT_TRUE(test::wait_until([] { return snapshot().downloaded > 0; }));
  EXPECT_EQ(snapshot().message, detail::progress_text(half, bytes.size()));
  EXPECT_EQ(run_step(), false);
  gate.open();
  worker.join();
  EXPECT_EQ(snapshot().phase, Phase::Available);
  EXPECT_EQ(snapshot().message, "发现新版本 0.2.0。下载已取消。");
  EXPECT_FALSE(fs::exists(updates / "download.partial"));
}

TEST_F(Download, StaleOutcomeIsDropped) {
  serve(test::FakeServices::text(404, "gone"));
  const auto generation = downloading();
  detail::download_and_stage(package, generation - 1);
  EXPECT_EQ(snapshot().phase, Phase::Downloading);
  EXPECT_EQ(snapshot().message, "正在下载更新…");
  EXPECT_FALSE(fs::exists(home.app_dir() / "update.log"));
}

TEST(DownloadTexts, SizesAndProgress) {
  const std::pair<std::uint64_t, const char*> sizes[] = {{0, "0 B"},          {1023, "1023 B"},
                                                         {1024, "1.0 KB"},    {1048575, "1024.0 KB"},
                                                         {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(detail::byte_size_text(bytes), text) << bytes;
  EXPECT_EQ(detail::progress_text(5'242'880, 10'485'760), "正在下载 50%（5.0 MB / 10.0 MB）");
  EXPECT_EQ(detail::progress_text(1023, 1024), "正在下载 100%（1023 B / 1.0 KB）");
  std::array<std::uint8_t, 32> digest{};
  digest[0] = 0xAB;
  digest[31] = 0x0F;
  EXPECT_EQ(detail::hex_encode(digest), "ab" + std::string(60, '0') + "0f");
}

}  // namespace
}  // namespace qv::update
