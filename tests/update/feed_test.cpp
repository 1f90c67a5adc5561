// The feed check: URL rules, versions, signatures and the
// request itself against the fake feed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "fakes/test_cert.h"
#include "net/http.h"
#include "support/closed_port.h"
#include "update/detail/crypto.h"
#include "update/detail/semver.h"
#include "update/feed.h"
#include "update/update_fixture.h"

namespace qv::update {
namespace {

using test::ScopedEnv;

TEST(UpdateUrls, TrustedUrls) {
  struct Row {
    const char* name;
    const char* url;
    bool allow_http;
    bool trusted;
  };
  const Row rows[] = {
      {"https anywhere", "https://example.com/a.json", false, true},
      {"http without the switch", "http://127.0.0.1:8080/a.json", false, false},
      {"loopback with a port", "http://127.0.0.1:8080/a.json", true, true},
      {"localhost without a port", "http://localhost/a.json", true, true},
      {"not loopback 127.0.0.10", "http://127.0.0.10/a.json", true, false},
      {"upper-case scheme", "HTTP://127.0.0.1/a.json", true, false},
      {"upper-case https", "HTTPS://example.com/a.json", true, false},
      {"other host", "http://example.com/a.json", true, false},
      {"user info before loopback", "http://127.0.0.1@evil.example/a.json", true, false},
      {"loopback-looking user info", "http://127.0.0.1:1@127.1:47463/a.json", true, false},
      {"user info on localhost", "http://localhost:1@localhost/a.json", true, false},
      {"no scheme separator", "https:example.com", false, false},
      {"empty authority", "https:///a.json", false, false},
      {"a space", "https://example.com/a b.json", false, false},
      {"a line feed", "https://example.com/a\n.json", false, false},
      {"a tab is allowed", "https://example.com/a\t.json", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The switch is read from the environment when the URL is judged, so the variable is set per
    // row, before the call; nullopt means it is absent.
    ScopedEnv allow("QV_UPDATE_ALLOW_HTTP", row.allow_http ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(is_trusted_url(row.url), row.trusted);
  }
  ScopedEnv allow("QV_UPDATE_ALLOW_HTTP", std::nullopt);
  EXPECT_FALSE(is_trusted_url(std::string("https://exa\0mple.com/", 21)));
}

// Follows a feed address through its three uses: validate_feed judges it, artifact_url derives the
// package address from it, and cache_bust adds the time to it before a request.
TEST(UpdateUrls, FeedAndPackageUrls) {
  EXPECT_EQ(validate_feed("http://example.com/latest.json"), "更新地址必须是 https");
  // The path must end in ".json" in lower case. This gets the general "incorrect address" text,
  // while the plain http address above gets the one that asks for https.
  EXPECT_EQ(validate_feed("https://example.com/latest.JSON"), "更新地址不正确");
  // nullopt means no objection. The query is left aside when the ending is checked, so "?x=1" does
  // no harm here and "?a=.json" cannot rescue a path ending in ".txt" below.
  EXPECT_EQ(validate_feed("https://example.com/feed/latest.json?x=1"), std::nullopt);
  EXPECT_EQ(validate_feed("https://example.com/feed.json.txt?a=.json"), "更新地址不正确");
  {
    // With user info the request would go to whatever host follows the "@".
    ScopedEnv allow("QV_UPDATE_ALLOW_HTTP", "1");
    EXPECT_EQ(validate_feed("http://127.0.0.1:1@127.1:47463/latest.json"), "更新地址不正确");
    EXPECT_EQ(validate_feed("http://127.0.0.1:47463/latest.json"), std::nullopt);
  }

  // The last path segment is swapped for the file name and the query is dropped, while the port
  // and the folder stay. A package therefore sits beside its manifest.
  EXPECT_EQ(artifact_url("https://h.example:8443/feed/latest.json?x=1", "app-1.0_x.tar.gz").value(),
            "https://h.example:8443/feed/app-1.0_x.tar.gz");
  // A relative address has no host to build on, and the third one does not name a .json manifest.
  for (const char* bad : {"latest.json", "/latest.json", "https://h.example/feed/latest.txt"})
    EXPECT_EQ(artifact_url(bad, "app.zip").error().message(), "更新地址不正确") << bad;
  // The file name comes from the manifest, so it is checked here too: "../app.zip" would otherwise
  // climb out of the feed's folder.
  EXPECT_FALSE(artifact_url("https://h.example/latest.json", "../app.zip"));

  // Thirteen digits is a Unix time in milliseconds, a width that holds from 2001 to 2286. An
  // address that already has a query gets "&ts=", one without gets "?ts=".
  const std::regex busted(R"(https://h\.example/feed/latest\.json\?x=1&ts=\d{13})");
  EXPECT_TRUE(std::regex_match(cache_bust("https://h.example/feed/latest.json?x=1"), busted));
  EXPECT_TRUE(cache_bust("https://h.example/latest.json").starts_with("https://h.example/latest.json?ts="));

  // Only the wall clock is replaced, which lets the whole address be compared instead of matched
  // by a pattern.
  Clock pinned;
  pinned.wall = [] { return WallTime(std::chrono::milliseconds(1'700'000'000'123)); };
  EXPECT_EQ(cache_bust("https://h.example/latest.json", pinned),
            "https://h.example/latest.json?ts=1700000000123");
  // A negative time is clamped to 0, so the address never carries "ts=-5".
  pinned.wall = [] { return WallTime(std::chrono::milliseconds(-5)); };  // a clock set before 1970
  EXPECT_EQ(cache_bust("https://h.example/latest.json?x=1", pinned),
            "https://h.example/latest.json?x=1&ts=0");
}

// A name must be plain ASCII without a slash or two dots in a row, and must end in lower-case
// ".zip" or ".tar.gz". "app.tgz" is refused although it usually means the same format as
// ".tar.gz".
TEST(UpdateUrls, FileNames) {
  for (const char* good : {"app.zip", "app-1.0_x.tar.gz", "A.zip"})
    EXPECT_TRUE(valid_file_name(good)) << good;
  // The limit is 180 bytes and inclusive: 177 letters plus ".zip" make 181 and fail, and dropping
  // the first letter gives 180, which passes.
  const std::string long_name = std::string(177, 'a') + ".zip";  // 181 bytes
  for (const std::string bad :
       {"../app.zip", "app.ZIP", "app.tgz", "åpp.zip", "a/b.zip", "a..b.zip", "", ".zip.x"})
    EXPECT_FALSE(valid_file_name(bad)) << bad;
  EXPECT_FALSE(valid_file_name(long_name));
  EXPECT_TRUE(valid_file_name(long_name.substr(1)));
}

// is_newer has three outcomes: newer, not newer, or an error for text that is no version. The rows
// keep the last two apart, since a bad version must be reported and not passed off as "nothing
// new".
TEST(UpdateVersions, NewerThanTheProgram) {
  // Against a fixed version, so that the rows hold whatever version the build carries.
  const std::string_view ours = "0.1.3";
  struct Row {
    const char* name;
    const char* version;
    std::optional<bool> newer;  // none: not a version
  };
  // Two rows go beyond strict SemVer: build metadata, which SemVer leaves out of precedence, makes
  // "0.1.3+build5" newer than "0.1.3", and leading spaces and lower-case "v"s are skipped. Three
  // numeric parts are still required, without leading zeros, so "0.2" and "0.01.4" are errors.
  const Row rows[] = {
      {"same version", "0.1.3", false},
      {"pre-release of the same", "0.1.3-rc1", false},
      {"build metadata counts as newer", "0.1.3+build5", true},
      {"pre-release of the next", "0.1.4-beta", true},
      {"older", "0.1.2", false},
      {"numeric minor", "0.10.0", true},
      {"leading v and spaces", "  v0.2.0 ", true},
      {"several leading v", "vv1.2.0", true},
      {"upper-case V", "V0.2.0", std::nullopt},
      {"two parts", "0.2", std::nullopt},
      {"four parts", "1.2.3.4", std::nullopt},
      {"leading zero", "0.01.4", std::nullopt},
      {"empty pre-release", "0.2.0-", std::nullopt},
      {"pre-release with leading zero", "0.2.0-01", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = is_newer(row.version, ours);
    // This asks whether the row expects a verdict at all, not whether the verdict is true; a row
    // holding false also takes this branch.
    if (row.newer) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *row.newer);
    } else {
      ASSERT_FALSE(r);
      // The error quotes the version as it was given, so the user sees the text the feed sent.
      EXPECT_EQ(r.error().message(), std::string("版本号无法识别：") + row.version);
    }
  }
  const std::string own(kVersion);
  // These rows are derived from kVersion, so they need no edit when the build's version changes.
  // The last one guards the other tests: if the fake feed's version were not newer, the tests that
  // expect an offer would fail for a reason hard to see.
  const struct {
    const char* name;
    std::string version;
    bool newer;
  } own_rows[] = {
      {"the build's own version", own, false},
      {"its pre-release", own + "-rc1", false},
      {"its build metadata", own + "+build5", true},
      {"the fake feed's offer", test::newer_version(), true},
  };
  for (const auto& row : own_rows) {
    SCOPED_TRACE(row.name);
    // Without a second argument the comparison is with the build's own version.
    EXPECT_EQ(is_newer(row.version), row.newer);
  }
}

// The chain covers the rules one pair at a time: "alpha.1" beats "alpha" by having more fields, a
// word beats a number, 11 beats 2 as a number, and the release beats its own pre-releases. The
// last two links add the order by build metadata, which is this program's own rule.
TEST(UpdateVersions, PreReleasePrecedence) {
  // SemVer's own example chain, each lower than the next.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.0+1",      "1.0.0+2"};
  // Ten versions give nine neighbouring pairs; i + 1 keeps the last step from reading past the
  // end.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(chain[i]);
    const auto a = detail::parse_version(chain[i]), b = detail::parse_version(chain[i + 1]);
    ASSERT_TRUE(a && b);
    // Just the sign of the result counts. Comparing both ways round catches a rule that gives the
    // same answer whichever version comes first.
    EXPECT_LT(detail::compare(*a, *b), 0);
    EXPECT_GT(detail::compare(*b, *a), 0);
  }
}

// An encoded point is y in 32 little-endian bytes, with the sign of x in the top bit of the last
// byte. A malformed point is an ordinary false, not an error, which is why value() can be called
// on all four.
TEST(UpdateSignature, CurvePoints) {
  // y = 1 is the neutral point; y = 2 has no x on the curve; y = p is not reduced.
  std::string one(32, '\0'), two(32, '\0'), p(32, '\xff');
  one[0] = 1;
  two[0] = 2;
  // p is 2^255 - 19: lowest byte 0xed, then 0xff bytes, and 0x7f at the top, where the sign bit
  // stays clear. It would mean the same as y = 0, and accepting it would give one point two
  // encodings.
  p[0] = static_cast<char>(0xed);
  p[31] = 0x7f;
  EXPECT_TRUE(detail::is_ed25519_point(one).value());
  EXPECT_FALSE(detail::is_ed25519_point(two).value());
  EXPECT_FALSE(detail::is_ed25519_point(p).value());
  // y is still 1, so x is 0; the only change is the sign bit.
  one[31] = static_cast<char>(0x80);  // x = 0 has no negative
  EXPECT_FALSE(detail::is_ed25519_point(one).value());
}

// Runs perform_check against the fake feed. The fixture supplies the fake, the signer and a home
// folder; a test usually publishes a manifest and a package, runs the check and reads the
// snapshot.
class FeedCheck : public test::UpdateTest {
 protected:
  // Builds the same release on each call, so tests call it again for the expected values instead
  // of keeping a copy. "package bytes" is 13 bytes long, the source of the 13 in the size checks.
  test::Release release() {
    test::Release r;
    r.package = "package bytes";
    r.notes = "修复了一些问题";
    return r;
  }
  // Takes the manifest separately, so a test can alter it after signing while the package stays as
  // it was.
  void publish(const nlohmann::ordered_json& manifest) { test::publish(fake, manifest.dump(), release()); }
};

TEST_F(FeedCheck, NewerReleaseIsOffered) {
  nlohmann::ordered_json m = test::signed_manifest(signer, release());
  // Added after signing, and the release is still offered: a key the program does not know is
  // ignored and is not covered by the signature. A later feed can therefore add keys without
  // cutting off this build.
  m["unknown"] = {{"ignored", true}};
  publish(m);
  const CheckResult r = perform_check();
  EXPECT_EQ(r.snapshot.phase, Phase::Available);
  // Tests run inside a build tree, which never replaces itself.
  EXPECT_EQ(r.snapshot.message, "发现新版本 " + release().version +
                                    "。你现在是用开发方式运行的，软件不能自己替换自己。可以下载安装包。");
  EXPECT_EQ(r.snapshot.latest, release().version);
  EXPECT_EQ(r.snapshot.notes, "修复了一些问题");
  const std::string link = fake.url() + "/app/quorvane/linux/" + release().file;
  EXPECT_EQ(r.snapshot.link, link);
  // The size is known from the manifest before anything is downloaded.
  EXPECT_EQ(r.snapshot.total, 13u);
  // The package is set only when there is something to download, so it must be checked before it
  // is read below.
  ASSERT_TRUE(r.package);
  EXPECT_EQ(r.package->url, link);
  EXPECT_EQ(r.package->sha256, test::sha256_hex("package bytes"));
  EXPECT_EQ(r.package->size, 13u);
}

TEST_F(FeedCheck, OverHttpsWithoutTheLoopbackSwitch) {
  const auto cert = test::make_test_cert(home.root() / "tls");
  // A second fake that speaks TLS; the fixture's own one plays no part in this check.
  test::FakeServices tls(cert.cert, cert.key);
  test::publish(tls, test::signed_manifest(signer, release()).dump(), release());
  // With the switch gone, the check can succeed only because the address is https.
  test::ScopedEnv no_http("QV_UPDATE_ALLOW_HTTP", std::nullopt);
  test::ScopedEnv feed_env("QV_UPDATE_FEED", tls.url() + test::kFeedFolder + "/latest.json");
  // The extra CA is a setting of the whole process, not of one request, so it has to be taken back
  // after the check.
  net::set_extra_ca_file(cert.cert.string());
  const CheckResult r = perform_check();
  // Comes before the expectations, so the trust is withdrawn whatever they find, and the second
  // check meets the same server with a certificate it cannot verify.
  net::set_extra_ca_file("");
  EXPECT_EQ(r.snapshot.phase, Phase::Available) << r.snapshot.message;
  EXPECT_EQ(r.snapshot.link, tls.url() + "/app/quorvane/linux/" + release().file);
  {
    SCOPED_TRACE("an untrusted certificate is a network failure that names it");
    EXPECT_EQ(perform_check().snapshot.message, "网络不可用，稍后再试（127.0.0.1 的证书不受信任）");
  }
}

// Compares the raw bytes of the request. An HTTP library on the server side would hand over parsed
// headers, in which the order can be lost.
TEST_F(FeedCheck, ExactRequest) {
  // A bare socket sees the request as sent, header order included.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one and getsockname reads it back. The socket
  // listens before the thread starts, so the client cannot arrive too early.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  std::string request;
  // Serves one connection and ends. The request string belongs to this thread until join()
  // returns.
  std::thread server([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    // TCP may deliver the headers in pieces, so reading goes on until the blank line that ends
    // them. A closed connection or a read error also ends the loop, which keeps the thread from
    // hanging.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // A 404 counts as "nothing published yet", so the check ends without a manifest. The zero
    // length and the close tell the client that no body follows.
    const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] auto w = ::write(c, reply.data(), reply.size());
    ::close(c);
  });
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The spaces around the address are there on purpose: they must be trimmed before the request is
  // made.
  ScopedEnv feed("QV_UPDATE_FEED", "  http://" + host + "/f/latest.json?x=1 ");
  const CheckResult r = perform_check();
  // join() comes first because the thread writes the request string that is compared below.
  server.join();
  ::close(listener);
  EXPECT_EQ(r.snapshot.phase, Phase::UpToDate);
  EXPECT_EQ(r.snapshot.message, test::nothing_published_text());
  // The whole request must match, so an extra header, a missing one or another order fails. The
  // time is the one part that cannot be known beforehand. The dots of the version are escaped to
  // match themselves alone.
  const std::regex expected(
      "GET /f/latest\\.json\\?x=1&ts=\\d{13} HTTP/1\\.1\r\n"
      "Host: " +
      host +
      "\r\n"
      "Accept: application/json\r\n"
      "Cache-Control: no-cache\r\n"
      "Pragma: no-cache\r\n"
      "User-Agent: QuorVane/" +
      std::regex_replace(std::string(kVersion), std::regex("\\."), "\\.") + "\r\n\r\n");
  EXPECT_TRUE(std::regex_match(request, expected)) << request;
}

// Shows where the feed address comes from: the environment variable if it holds more than white
// space, otherwise the built-in endpoint, which the fixture points at the fake.
TEST_F(FeedCheck, FeedSettings) {
  {
    SCOPED_TRACE("white space only: the built-in feed");
    ScopedEnv feed("QV_UPDATE_FEED", " \t ");
    EXPECT_EQ(feed_url(), fake.url() + "/app/quorvane/linux/latest.json");
    EXPECT_EQ(download_page_url(), fake.url() + "/app/quorvane/index.html");
  }
  {
    SCOPED_TRACE("plain http without the switch: no request");
    ScopedEnv feed_env("QV_UPDATE_FEED", this->feed());
    ScopedEnv no_http("QV_UPDATE_ALLOW_HTTP", std::nullopt);
    // Earlier requests are forgotten, so an empty list below proves that this check sent nothing:
    // the address was refused before any connection.
    fake.clear_requests();
    EXPECT_EQ(perform_check().snapshot.message, "更新地址必须是 https");
    EXPECT_TRUE(fake.requests().empty());
  }
}

// Separates three kinds of outcome: a 404 is no failure, a bad status or body gets a message of
// its own, and a connection lost before the reply is a network failure. 204 fails although it is a
// success code, since it brings no manifest.
TEST_F(FeedCheck, ReplyFailures) {
  const std::string manifest = test::signed_manifest(signer, release()).dump();
  struct Row {
    const char* name;
    test::FakeServices::Handler handler;
    Phase phase;
    std::string message;
  };
  // The two large bodies are the valid manifest padded with spaces, which JSON allows at the end.
  // They differ by one byte, so the size alone decides: 1,000,000 bytes are read and offered,
  // 1,000,001 are refused.
  const Row rows[] = {
      {"no manifest yet", test::FakeServices::text(404, "none"), Phase::UpToDate,
       test::nothing_published_text()},
      {"204", test::FakeServices::text(204, ""), Phase::Failed, "更新服务器返回 204"},
      {"500", test::FakeServices::text(500, "oops"), Phase::Failed, "更新服务器返回 500"},
      {"connection dropped", test::FakeServices::drop(), Phase::Failed, "网络不可用，稍后再试"},
      {"cut mid-body", test::FakeServices::drop_mid_body(200, 5000), Phase::Failed, "读取更新信息失败"},
      {"exactly 1,000,000 bytes",
       test::FakeServices::text(200, manifest + std::string(1'000'000 - manifest.size(), ' ')),
       Phase::Available,
       "发现新版本 " + release().version +
           "。你现在是用开发方式运行的，软件不能自己替换自己。可以下载安装包。"},
      {"1,000,001 bytes",
       test::FakeServices::text(200, manifest + std::string(1'000'001 - manifest.size(), ' ')), Phase::Failed,
       "更新信息太大"},
      {"not JSON", test::FakeServices::text(200, "<html>"), Phase::Failed, "更新信息格式不对"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.on("GET", std::string(test::kFeedFolder) + "/latest.json", row.handler);
    // The log is appended to or created by the check, so it is removed before each row; the
    // comparison below then sees what this row wrote and nothing older.
    std::filesystem::remove(home.app_dir() / "update.log");
    const CheckResult r = perform_check();
    EXPECT_EQ(r.snapshot.phase, row.phase);
    EXPECT_EQ(r.snapshot.message, row.message);
    // Failures are logged once; an offer or "nothing published" is not a failure.
    const auto log = home.app_dir() / "update.log";
    if (row.phase == Phase::Failed) {
      EXPECT_EQ(r.snapshot.error, row.message);
      EXPECT_EQ(test::read_text(log), row.message + "\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(log));
    }
  }
  {
    SCOPED_TRACE("nothing listening");
    // Holds an address on which nothing listens. The refused connection gives the plain message,
    // without a cause in brackets.
    const test::ClosedPort closed;
    test::ScopedEnv feed("QV_UPDATE_FEED", closed.url() + "/latest.json");
    EXPECT_EQ(perform_check().snapshot.message, "网络不可用，稍后再试");
  }
}

// Where the cause of a network failure is known and useful, it follows the general message in
// brackets.
TEST_F(FeedCheck, TransportFailuresNameTheirCause) {
  {
    SCOPED_TRACE("a local http feed redirected to plain http elsewhere");
    // The redirect leads from loopback to plain http on another host. It must be refused by name
    // and not followed, or the rule on trusted addresses could be passed by in one step.
    fake.on("GET", std::string(test::kFeedFolder) + "/latest.json",
            [](const httplib::Request&, httplib::Response& res) {
              res.set_redirect("http://feed.example.com/latest.json");
            });
    EXPECT_EQ(perform_check().snapshot.message,
              "网络不可用，稍后再试（已拒绝服务器重定向到 feed.example.com）");
  }
  {
    SCOPED_TRACE("a build given no service hosts");
    // A copy is changed in one field and set back whole, so the other endpoints stay as the
    // fixture made them.
    Endpoints e = endpoints();
    // The .invalid domain is reserved and never resolves. The program recognises it as "not
    // configured" and says so, instead of reporting a failed lookup.
    e.update_feed = "https://updates.quorvane.invalid";
    set_endpoints(e);
    fake.clear_requests();
    const CheckResult r = perform_check();
    EXPECT_EQ(r.snapshot.phase, Phase::Failed);
    EXPECT_EQ(r.snapshot.message, "网络不可用，稍后再试（这个版本没有配置服务地址）");
    EXPECT_TRUE(fake.requests().empty());
  }
}

// Calls read_manifest directly, without a feed or a signature check. That is why the helpers may
// change a signed manifest and still expect it to be accepted.
TEST_F(FeedCheck, ManifestRules) {
  using json = nlohmann::ordered_json;
  const json good = test::signed_manifest(signer, release());
  // Works on a copy of the good manifest, so a row differs from it in one key.
  auto with = [&](const char* key, json value) {
    json m = good;
    m[key] = std::move(value);
    return m.dump();
  };
  auto without = [&](const char* key) {
    json m = good;
    m.erase(key);
    return m.dump();
  };
  // A JSON object in memory cannot hold a key twice, so the second "file" is put into the text,
  // just before the closing brace. Taking either value silently would leave open which file was
  // meant.
  std::string repeated = good.dump();
  repeated.insert(repeated.size() - 1, R"(,"file":"other.zip")");
  // The brackets balance, so it is valid JSON; the depth of 100,000 is the fault. It must come
  // back as an error and not exhaust the stack.
  const std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
  struct Row {
    const char* name;
    std::string body;
  };
  // Every row is refused with the same message. 800 MiB is 838,860,800 bytes, and the row is one
  // above that. The blank version holds U+3000, the full-width space, so trimming ASCII spaces
  // would not be enough. A digest must be exactly 64 lower-case hex digits, and unlike the version
  // and the signature it is not trimmed.
  const Row rows[] = {
      {"missing version", without("version")},
      {"missing sha256", without("sha256")},
      {"missing file", without("file")},
      {"missing signature", without("signature")},
      {"missing size", without("size")},
      {"repeated key", repeated},
      {"not an object", "[1,2]"},
      {"deep nesting", nested},
      {"version not a string", with("version", 2)},
      {"version blank", with("version", " \u3000 ")},
      {"version null", with("version", nullptr)},
      {"sha256 upper case", with("sha256", test::sha256_hex("package bytes").substr(0, 63) + "A")},
      {"sha256 63 characters", with("sha256", test::sha256_hex("package bytes").substr(1))},
      {"sha256 with spaces", with("sha256", " " + test::sha256_hex("package bytes") + " ")},
      {"file with a slash", with("file", "a/b.zip")},
      {"file with dot-dot", with("file", "..b.zip")},
      {"size 0", with("size", 0)},
      {"size over 800 MiB", with("size", 838'860'801)},
      {"size negative", with("size", -1)},
      {"size fractional", with("size", 13.5)},
      {"size as text", with("size", "13")},
      {"notes not a string", with("notes", json::array())},
      {"8,001 characters of notes", with("notes",
                                         [] {
                                           std::string s;
                                           for (int i = 0; i < 8001; ++i) s += "字";
                                           return s;
                                         }())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto m = read_manifest(row.body);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "更新信息格式不对");
  }
  std::string notes;
  // The limit counts characters, not bytes: 8,000 of these take 24,000 bytes in UTF-8 and still
  // pass, while 8,001 fail above.
  for (int i = 0; i < 8000; ++i) notes += "字";  // 24,000 bytes
  // The near side of the limits: the largest notes and size that still pass. Notes may be null or
  // missing, whereas a null version is refused above.
  for (const auto& [name, body] :
       std::vector<std::pair<const char*, std::string>>{{"8,000 characters of notes", with("notes", notes)},
                                                        {"size at 800 MiB", with("size", 838'860'800)},
                                                        {"notes null", with("notes", nullptr)},
                                                        {"notes absent", without("notes")},
                                                        {"unknown keys", with("channel", json{{"x", 1}})}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_manifest(body)) << read_manifest(body).error().message();
  }
}

// Each row spoils either the manifest or the built-in key. Three messages result: a signature that
// does not match, one that is malformed, and a key that cannot be used.
TEST_F(FeedCheck, Signatures) {
  using json = nlohmann::ordered_json;
  test::Release r = release();
  const json good = test::signed_manifest(signer, r);
  // A complete key pair of its own, so its signature is well formed and fails for belonging to the
  // wrong key.
  test::UpdateSigner stranger(home.root() / "stranger");
  std::string two(32, '\0');
  two[0] = 2;
  struct Row {
    const char* name;
    std::function<void(json&)> tamper;
    std::string key;  // empty: the trusted test key
    std::string message;
  };
  // Base64 turns 4 characters into 3 bytes: 64 "A"s decode to 48 bytes, short of the 64 of an
  // Ed25519 signature, and 44 "A"s without padding to 33, one more than a key has. These are valid
  // base64, so the length check has to catch them.
  const Row rows[] = {
      {"notes edited after signing", [](json& m) { m["notes"] = "另一段说明"; }, "",
       "更新签名对不上，已拒绝安装。"},
      {"signed by another key",
       [&](json& m) { m["signature"] = stranger.sign(test::release_signed_text(r)); }, "",
       "更新签名对不上，已拒绝安装。"},
      {"signature over other bytes", [&](json& m) { m["signature"] = signer.sign("quorvane-update-v1\n"); },
       "", "更新签名对不上，已拒绝安装。"},
      {"signature not base64", [](json& m) { m["signature"] = "not base64!"; }, "", "更新签名无效"},
      {"signature of 48 bytes", [](json& m) { m["signature"] = std::string(64, 'A'); }, "", "更新签名无效"},
      {"key of 33 bytes", [](json&) {}, std::string(44, 'A'), "更新公钥无效"},
      {"key not base64", [](json&) {}, std::string(43, 'A') + "!", "更新公钥无效"},
      {"key off the curve", [](json&) {}, "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "更新公钥无效"},
      {"no key built in", [](json&) {}, " ", "更新公钥无效"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy per row, so one row's tampering does not carry over.
    json m = good;
    row.tamper(m);
    Endpoints e = endpoints();
    // A key of one space is not empty, so it is set as it stands and plays the build without a
    // key.
    e.update_public_key = row.key.empty() ? signer.public_key() : row.key;
    set_endpoints(e);
    test::publish(fake, m.dump(), r);
    const CheckResult got = perform_check();
    EXPECT_EQ(got.snapshot.phase, Phase::Failed);
    EXPECT_EQ(got.snapshot.message, row.message);
    // A refused release is told unasked; an unusable built-in key is not the release's doing.
    EXPECT_EQ(got.snapshot.signature_refused, row.message != "更新公钥无效");
  }
}

// White space and a leading "v" are tolerated when versions are compared, but the text is shown
// and signed exactly as the feed wrote it.
TEST_F(FeedCheck, VersionAsWritten) {
  test::Release r = release();
  const std::string written = " v" + r.version + " ";
  // Set before signing, so the signature is made over the release with the spaces and the "v" in
  // it.
  r.version = written;
  nlohmann::ordered_json m = test::signed_manifest(signer, r);
  // White space around the signature is ignored, such as a line feed left by the tool that made
  // it.
  m["signature"] = "  " + m["signature"].get<std::string>() + "\n";
  test::publish(fake, m.dump(), r);
  const CheckResult got = perform_check();
  EXPECT_EQ(got.snapshot.phase, Phase::Available);
  EXPECT_EQ(got.snapshot.latest, written);
  EXPECT_TRUE(got.snapshot.message.starts_with("发现新版本 " + written + "。"));

  const std::string own(kVersion);
  for (const auto& [version, message] :
       std::vector<std::pair<std::string, std::string>>{{own, test::up_to_date_text()},
                                                        {own + "-rc1", test::up_to_date_text()},
                                                        {"0.2", "版本号无法识别：0.2"}}) {
    SCOPED_TRACE(version);
    r.version = version;
    // The manifest is signed again after each change of version, so the signature is valid and the
    // outcome depends on the version alone.
    test::publish(fake, test::signed_manifest(signer, r).dump(), r);
    const CheckResult same = perform_check();
    EXPECT_EQ(same.snapshot.message, message);
    // Without an offer there must be no package, or a later step could install the same or an
    // older version.
    EXPECT_FALSE(same.package);
  }
}

}  // namespace
}  // namespace qv::update
