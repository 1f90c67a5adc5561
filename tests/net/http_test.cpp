/*
 * Drives the HTTP client as a caller would: the tests fill a Request, pass it to request() and
 * look at the reply, or at the kind, status, body, host and detail of the error. The far end is
 * usually a scriptable fake server whose log shows what was really sent, or that nothing was. A
 * closed port and a raw socket server supply what the fake is not used for. Proxy variables and
 * the extra CA file are process-wide, so tests that change them also put them back.
 */
#include "net/http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "fakes/test_cert.h"
#include "support/closed_port.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::net {
namespace {

using namespace std::chrono_literals;
using test::Chunk;
using test::FakeServices;
using Kind = HttpError::Kind;
using json = nlohmann::ordered_json;

// Leaves the method at its default and sets a limit of 5 seconds, so that a stuck transfer fails
// the test instead of hanging it. Tests about time limits replace it.
Request get(const std::string& url) {
  Request r;
  r.url = url;
  r.timeout = 5s;
  return r;
}

TEST(Http, JsonPostSendsBodyAndHeadersAndReadsReply) {
  FakeServices fake;
  fake.on("POST", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Reply", "yes");
    res.set_content(req.body, "application/json");
  });
  Request r = json_post(fake.url() + "/echo", R"({"a":1})");
  r.headers.emplace_back("Authorization", "tok-123456789");
  auto reply = request(r);
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"a":1})");
  // The server wrote X-Reply; the lookup must ignore case, as HTTP header names do.
  EXPECT_EQ(header(*reply, "x-reply"), "yes");
  const auto seen = fake.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "tok-123456789");
}

// An error status comes back as an error, not as a reply, so a caller that only checks for success
// can't take a 404 page for data. The status and the body stay available in it.
TEST(Http, ErrorStatusIsReportedApartWithItsBody) {
  FakeServices fake;
  fake.on("GET", "/missing", FakeServices::text(404, "not here"));
  auto reply = request(get(fake.url() + "/missing"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Status);
  EXPECT_EQ(reply.error().status, 404);
  EXPECT_EQ(reply.error().body, "not here");
}

TEST(Http, TransportFailuresAreClassified) {
  {
    test::ClosedPort closed;
    auto reply = request(get(closed.url() + "/"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Kind::Connect) << reply.error().detail;
  }
  {
    // The .test domain is reserved and has no public names, so the lookup fails without depending
    // on some real host being absent.
    auto reply = request(get("http://no-such-host.test/"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Kind::Dns) << reply.error().detail;
  }
  FakeServices fake;
  fake.on("GET", "/drop", FakeServices::drop());
  fake.on("GET", "/half", FakeServices::drop_mid_body());
  // Here the server is reached but hangs up, once before any reply and once inside the body. The
  // second must not pass for a shorter, successful reply.
  for (const char* path : {"/drop", "/half"}) {
    auto reply = request(get(fake.url() + path));
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, Kind::Broken) << path << ": " << reply.error().detail;
  }
}

TEST(Http, OverallTimeoutCoversTheWholeReply) {
  FakeServices fake;
  fake.on("GET", "/hang", fake.hang());
  // Headers come at once, the body never ends: the overall limit still applies.
  fake.on("GET", "/trickle", fake.stream({{"data: 1\n\n", 0ms}, {"data: 2\n\n", 60s}}));
  for (const char* path : {"/hang", "/trickle"}) {
    Request r = get(fake.url() + path);
    r.timeout = 200ms;
    auto reply = request(r);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, Kind::Timeout) << path;
  }
}

// libcurl takes a timeout of 0 as no limit at all, so a limit that is already used up has to be
// caught before the transfer is set up. The empty request log shows that it is.
TEST(Http, ZeroTimeoutIsImmediateAndSendsNothing) {
  FakeServices fake;
  fake.on("GET", "/x", FakeServices::text(200, "ok"));
  Request r = get(fake.url() + "/x");
  r.timeout = 0ms;
  auto reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Timeout);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(Http, HeadersThatWouldBeCutOrSplitAreRefusedBeforeSending) {
  FakeServices fake;
  fake.on("GET", "/x", FakeServices::text(200, "ok"));
  struct Case {
    const char* name;
    std::string header, value;
  };
  // A line feed would start a second header, X-Other in the first case, and a C string ends at a
  // NUL, so the value would be cut to "abc". The explicit length 5 is needed for the same reason:
  // without it the std::string itself would stop at the NUL.
  const Case cases[] = {
      {"line feed in the value", "Authorization", "abc\nX-Other: 1"},
      {"carriage return in the value", "Authorization", "abc\rx"},
      {"NUL in the value", "Authorization", std::string("abc\0x", 5)},
      {"NUL in the name", std::string("X-A\0b", 5), "v"},
      {"colon in the name", "X-A:b", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get(fake.url() + "/x");
    r.headers = {{c.header, c.value}};
    auto reply = request(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Kind::Other);
    EXPECT_EQ(reply.error().detail, "invalid header");
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_TRUE(fake.requests().empty());
}

// Answers one request with raw bytes, for replies no HTTP library would write.
class RawReply {
 public:
  // Binds to port 0 and reads back the port the kernel chose. The thread starts last, when the
  // socket is listening and port_ is known.
  explicit RawReply(std::string reply) : reply_(std::move(reply)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    server_ = std::jthread([this] { serve(); });
  }
  ~RawReply() {
    shutdown(fd_, SHUT_RDWR);  // ends a wait in accept
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    const int conn = accept(fd_, nullptr, nullptr);
    // Reached when the object goes away without a client having connected.
    if (conn < 0) return;
    std::string head;
    char buf[1024];
    // Reads the whole request head before answering. Closing a socket with unread input can reset
    // the connection, and the client might then lose the reply.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    (void)send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    // The reply used here has no Content-Length, so closing the connection is what marks the end
    // of its body.
    close(conn);
  }

  int fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int port_ = 0;
  std::string reply_;
  // Declared last and so destroyed first: its destructor waits for serve, which still reads
  // reply_.
  std::jthread server_;
};

TEST(Http, StreamingHeadComesBeforeTheBodyWhereverTheHeadersEnd) {
  // libcurl ends the headers at a line that starts with a carriage return,
  // blank or not.
  RawReply server("HTTP/1.1 200 OK\r\nX-A: 1\r\n\rn\r\nhello");
  std::vector<std::string> seen;
  Request r = get(server.url());
  // Both callbacks write to the same list, so its order is the order in which the client called
  // them. Returning true lets the transfer go on.
  r.on_head = [&](long status, const Headers&) {
    seen.push_back("head " + std::to_string(status));
    return true;
  };
  r.on_data = [&](std::string_view piece) {
    seen.emplace_back(piece);
    return true;
  };
  (void)request(r);  // the outcome is libcurl's; the order is ours
  // Stops the test before front() is called on an empty list.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "head 200");
  // The odd line after X-A must not make the client announce the head a second time.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "head 200"), 1);
}

TEST(Http, StreamingDeliversPiecesAndIdleLimitStopsAStall) {
  FakeServices fake;
  fake.on("GET", "/sse", fake.stream({{"data: a\n\n", 0ms}, {"data: b\n\n", 0ms}}));
  fake.on("GET", "/stall", fake.stream({{"data: a\n\n", 0ms}, {"data: b\n\n", 60s}}));

  std::string got;
  Request r = get(fake.url() + "/sse");
  // The pieces are joined before comparing, because the network may split or merge them and their
  // borders promise nothing.
  r.on_data = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  auto reply = request(r);
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_EQ(got, "data: a\n\ndata: b\n\n");
  // With on_data set, the body goes to the callback alone and is not collected as well.
  EXPECT_TRUE(reply->body.empty());

  got.clear();
  r.url = fake.url() + "/stall";
  // Without an overall limit only the idle limit can end this transfer: the second piece is due
  // after 60 seconds, and 150 ms of silence is enough to stop.
  r.timeout.reset();
  r.idle_timeout = 150ms;
  reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Timeout);
  // What came before the stall has been delivered, although the call as a whole fails.
  EXPECT_EQ(got, "data: a\n\n");

  // The reader may end the transfer itself.
  r.url = fake.url() + "/stall";
  r.idle_timeout.reset();
  // Neither limit is set any more, so the callback's false is the only thing that ends the
  // transfer. It counts as Aborted, not as a broken connection.
  r.on_data = [](std::string_view) { return false; };
  reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Aborted);
}

TEST(Http, StreamingErrorStatusKeepsTheBodyForTheCaller) {
  FakeServices fake;
  fake.on("GET", "/sse", FakeServices::json(429, json{{"error", {{"message", "slow down"}}}}));
  bool called = false;
  Request r = get(fake.url() + "/sse");
  // Assigns and returns true at once, so a wrong call would be recorded without cutting the
  // transfer short. The body of an error status must go to the error instead, where the caller can
  // read the server's message.
  r.on_data = [&](std::string_view) { return called = true; };
  auto reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(called);
  EXPECT_EQ(reply.error().status, 429);
  EXPECT_NE(reply.error().body.find("slow down"), std::string::npos);
}

TEST(Http, StopTokenAbortsARunningTransfer) {
  FakeServices fake;
  std::stop_source stop;
  auto hang = fake.hang();
  // Runs on the server's thread once the request has arrived, so the stop meets a transfer that is
  // already waiting for its reply.
  fake.on("GET", "/hang", [&stop, hang](const httplib::Request& req, httplib::Response& res) {
    stop.request_stop();  // the client is now waiting inside the transfer
    hang(req, res);
  });
  Request r = get(fake.url() + "/hang");
  // Twice the 30 seconds allowed below, so the time limit can't be what ended the call.
  r.timeout = 60s;
  r.stop = stop.get_token();
  const auto started = std::chrono::steady_clock::now();
  auto reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Http, StreamedUploadOfKnownLength) {
  FakeServices fake;
  fake.on("PUT", "/put", FakeServices::text(200, "stored"));
  const std::string data(100000, 'x');
  std::size_t offset = 0;
  std::uint64_t last_sent = 0, last_total = 0;
  Request r = get(fake.url() + "/put");
  r.method = "PUT";
  // A length known beforehand lets the client send a Content-Length, as checked below, instead of
  // a chunked body.
  r.body_length = data.size();
  // Hands out at most max bytes for each call and moves offset on. Once all 100000 bytes are gone
  // n is 0, which means the end of the data.
  r.body_reader = [&](char* buf, std::size_t max) {
    const std::size_t n = std::min(max, data.size() - offset);
    std::copy_n(data.data() + offset, n, buf);
    offset += n;
    return n;
  };
  r.on_upload_progress = [&](std::uint64_t sent, std::uint64_t total) {
    last_sent = sent;
    last_total = total;
  };
  auto reply = request(r);
  ASSERT_TRUE(reply) << describe(reply.error());
  const auto seen = fake.requests_to("/put");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, data);
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(last_total, data.size());
  // Only the last progress call is looked at: it has to report 100000 of 100000, whatever steps
  // came before.
  EXPECT_EQ(last_sent, data.size());
}

TEST(Http, OversizedReplyFails) {
  FakeServices fake;
  fake.on("GET", "/big", FakeServices::text(200, std::string(10000, 'x')));
  Request r = get(fake.url() + "/big");
  // The body is ten times this limit. The call fails as a whole; no cut-off body is passed on as a
  // success.
  r.max_body = 1000;
  auto reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Other);

  // An error reply still tells its status; its oversized body counts as unreadable.
  fake.on("GET", "/big-error", FakeServices::text(500, std::string(10000, 'x')));
  r.url = fake.url() + "/big-error";
  reply = request(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Status);
  EXPECT_EQ(reply.error().status, 500);
  EXPECT_EQ(reply.error().body, "");
}

TEST(Http, RedirectsAreFollowedSafely) {
  FakeServices fake, other;
  const std::string other_url = "http://localhost:" + std::to_string(other.port());
  // A 307 repeats the request with its method and body, so /final answers "POST {}". The 303 below
  // turns it into a GET without a body, and /final answers "GET ".
  fake.on("POST", "/moved",
          [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 307); });
  fake.on("POST", "/see-other",
          [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 303); });
  fake.on("GET", "/away",
          [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other_url + "/final"); });
  fake.on("GET", "/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.invalid/final");
  });
  fake.on("GET", "/plain-named-127", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.example.invalid/final");
  });
  fake.on("GET", "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  // Answers with the method and body it received, so the reply shows how the redirect was carried
  // out.
  auto echo_method = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  for (auto* f : {&fake, &other}) {
    f->on("GET", "/final", echo_method);
    f->on("POST", "/final", echo_method);
  }

  Request r = json_post(fake.url() + "/moved", "{}");
  r.headers.emplace_back("Authorization", "secret-token");
  auto reply = request(r);
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_EQ(reply->body, "POST {}");
  // The redirect stays on the same host, so the credentials go along.
  EXPECT_EQ(fake.requests_to("/final").back().header("Authorization"), "secret-token");

  r.url = fake.url() + "/see-other";
  reply = request(r);
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_EQ(reply->body, "GET ");

  // Another host never sees the token nor any other credential header.
  Request g = get(fake.url() + "/away");
  // Credentials come under many names, two of these not standard ones, so dropping Authorization
  // alone would not be enough. The harmless Accept must still arrive.
  g.headers = {{"Authorization", "secret-token"},
               {"x-api-key", "provider-key"},
               {"tovix-session", "secret-token"},
               {"Accept", "application/json"}};
  reply = request(g);
  ASSERT_TRUE(reply) << describe(reply.error());
  ASSERT_EQ(other.requests_to("/final").size(), 1u);
  const auto away = other.requests_to("/final")[0];
  EXPECT_FALSE(away.header("Authorization"));
  EXPECT_FALSE(away.header("x-api-key"));
  EXPECT_FALSE(away.header("tovix-session"));
  EXPECT_EQ(away.header("Accept"), "application/json");

  // Plain http away from loopback is refused, also for a name that merely
  // starts like a loopback address; an endless chain stops after 5.
  for (const char* path : {"/plain", "/plain-named-127"}) {
    g.url = fake.url() + path;
    reply = request(g);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().detail, "redirect to an unsafe location refused") << path;
  }
  // Empties the log, so that the count below holds nothing but the loop's requests.
  fake.clear_requests();
  g.url = fake.url() + "/loop";
  reply = request(g);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().detail, "too many redirects");
  // The first request and the 5 redirects that were followed; the sixth answer is again a redirect
  // and ends the chain.
  EXPECT_EQ(fake.requests_to("/loop").size(), 6u);
}

using test::ScopedEnv;

// The failures whose plain "network unavailable" would mislead carry their
// cause and the host it concerns; the others carry none.
TEST(Http, TransportFailuresNameTheirCause) {
  // Holds the files of the test certificate.
  test::TempHome home;
  const auto cert = test::make_test_cert(home.root() / "tls");
  FakeServices untrusted(cert.cert, cert.key), plain;
  untrusted.on("GET", "/hello", FakeServices::text(200, "secure"));
  plain.on("GET", "/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://feed.example.com/latest.json");
  });
  FakeServices proxy;
  proxy.on("GET", "*", FakeServices::text(200, "via proxy"));
  test::ClosedPort closed;
  struct Row {
    const char* name;
    std::string url;
    Kind kind;
    std::string host;
    std::optional<std::string> cause;
  };
  // The placeholder row also shows how a host is reported: mixed case becomes lower case, and the
  // final dot stays. The redirect row names the host the server pointed to, not the one that was
  // asked.
  const Row rows[] = {
      {"an untrusted certificate", untrusted.url() + "/hello", Kind::Certificate, "127.0.0.1",
       "127.0.0.1 的证书不受信任"},
      {"a host that does not resolve", "https://api.no-such-host.test/v1", Kind::Dns, "api.no-such-host.test",
       "找不到服务器 api.no-such-host.test"},
      {"a build's placeholder host", "https://Gateway.Quorvane.INVALID./api", Kind::Unconfigured,
       "gateway.quorvane.invalid.", "这个版本没有配置服务地址"},
      {"a redirect to plain http elsewhere", plain.url() + "/away", Kind::Redirect, "feed.example.com",
       "已拒绝服务器重定向到 feed.example.com"},
      {"a refused connection", closed.url() + "/", Kind::Connect, "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reply = request(get(row.url));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, row.kind) << reply.error().detail;
    // A row without a cause, the refused connection, makes no demand on the host.
    if (row.cause) {
      EXPECT_EQ(reply.error().host, row.host);
    }
    EXPECT_EQ(cause(reply.error()), row.cause);
    // The cause goes in full-width brackets after the general text; without one the text stays as
    // it was.
    EXPECT_EQ(with_cause("网络不可用，稍后再试", reply.error()),
              row.cause ? "网络不可用，稍后再试（" + *row.cause + "）" : "网络不可用，稍后再试");
  }
  // A placeholder is known without asking anyone: not even a proxy.
  ScopedEnv p("HTTPS_PROXY", proxy.url());
  auto reply = request(get("https://updates.quorvane.invalid/latest.json"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Unconfigured);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(Http, ProxyComesFromTheEnvironmentInOrder) {
  const char* names[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  std::vector<std::unique_ptr<ScopedEnv>> clear;
  // Unsets all six for the length of the test, so that a proxy configured on the machine running
  // it has no say, and restores them afterwards.
  for (const char* n : names) clear.push_back(std::make_unique<ScopedEnv>(n, std::nullopt));
  EXPECT_EQ(proxy_from_env(), "");
  {
    // The variables are added from the weakest to the strongest and stay set, so each later check
    // shows the new one winning over those before it. The lower-case https_proxy also beats the
    // upper-case HTTP_PROXY.
    ScopedEnv a("http_proxy", "http://lower-http:1");
    ScopedEnv b("HTTP_PROXY", "http://upper-http:2");
    EXPECT_EQ(proxy_from_env(), "http://upper-http:2");
    ScopedEnv c("https_proxy", "http://lower-https:3");
    EXPECT_EQ(proxy_from_env(), "http://lower-https:3");
    ScopedEnv d("ALL_PROXY", "http://[bad");  // does not parse: the next one counts
    EXPECT_EQ(proxy_from_env(), "http://lower-https:3");
    // ALL_PROXY is still set and still unreadable, so the lower-case form is the next to count.
    ScopedEnv e("all_proxy", "socks5h://all:4");
    EXPECT_EQ(proxy_from_env(), "socks5h://all:4");
  }
  // The proxy is really used: the fake sees the absolute target.
  FakeServices proxy;
  proxy.on("GET", "*", FakeServices::text(200, "via proxy"));
  ScopedEnv p("HTTPS_PROXY", proxy.url());
  // The name target.test does not resolve, so an answer can only have come through the proxy. It
  // also shows that HTTPS_PROXY is used for a plain http address.
  auto reply = request(get("http://target.test/page"));
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_EQ(reply->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The Host header names the site that was asked for, not the proxy.
  EXPECT_EQ(proxy.requests()[0].header("Host"), "target.test");
}

TEST(Http, TlsNeedsTrustAndThenWorks) {
  test::TempHome home;
  const auto cert = test::make_test_cert(home.root() / "tls");
  FakeServices fake(cert.cert, cert.key);
  fake.on("GET", "/hello", FakeServices::text(200, "secure"));

  // Starts from no extra CA, so the first call must fail on the test certificate; the only change
  // before the second call is that the certificate is trusted.
  set_extra_ca_file("");
  auto reply = request(get(fake.url() + "/hello"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Certificate) << reply.error().detail;

  set_extra_ca_file(cert.cert.string());
  reply = request(get(fake.url() + "/hello"));
  // Put back before the assertion, because a failing ASSERT_TRUE leaves the test at once and later
  // tests would go on trusting this certificate.
  set_extra_ca_file("");
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_EQ(reply->body, "secure");
}

// Four threads make five calls each with connections shared between them, and every one must
// succeed: 4 times 5 is 20.
TEST(Http, SharedConnectionsServeConcurrentCalls) {
  FakeServices fake;
  fake.on("GET", "/n", FakeServices::text(200, "ok"));
  std::vector<std::thread> threads;
  // Atomic because all the threads count in it.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        Request r = get(fake.url() + "/n");
        r.shared_connections = true;
        if (request(r)) ++ok;
      }
    });
  }
  // Waits for the threads before the count is read and before the fake and the counter they use go
  // out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
}

}  // namespace
}  // namespace qv::net
