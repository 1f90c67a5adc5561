// Storing a meeting against the fake upload server, object storage and note
// service: the wire formats, the stages, the resume rules and every failure text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <filesystem>
#include <limits>

#include "fakes/defaults.h"
#include "fakes/test_cert.h"
#include "meeting/meeting.h"
#include "meeting/upload.h"
#include "support/cli_run.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using namespace qv::meeting;
using Json = nlohmann::ordered_json;

// Out-of-range and NaN floats can't be converted to an integer without undefined behaviour, so the
// odd rows pin what must be decided before any cast: below zero and NaN give 0, too large gives
// the maximum.
TEST(Percent, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Row {
    const char* name;
    float fraction;
    std::uint32_t percent;
  };
  // The float nearest 0.005 is slightly below it. Multiplied by 100 in float the product rounds to
  // exactly 0.5 and gives 1, but in double it stays just under a half and would give 0. 1e30
  // becomes 1e32, far past the 4294967295 an unsigned 32-bit value can hold.
  const Row rows[] = {{"zero", 0.0f, 0},
                      {"a half percent rounds up", 0.005f, 1},
                      {"just under a half rounds down", 0.0049f, 0},
                      {"whole", 1.0f, 100},
                      {"negative gives 0", -0.5f, 0},
                      {"not a number gives 0", std::numeric_limits<float>::quiet_NaN(), 0},
                      {"huge saturates", 1e30f, std::numeric_limits<std::uint32_t>::max()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(upload::percent(row.fraction), row.percent);
  }
}

// A server that takes the start of each request and then resets the
// connection, as a storage host dropping an upload midway does.
class ResettingServer {
 public:
  // The socket listens before the thread starts, so a client that connects early waits in the
  // backlog instead of being refused.
  ResettingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one; getsockname below reads back which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses fd_, which must be set and listening by then.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // The way out of the loop: the destructor's shutdown makes the waiting accept fail.
        if (c < 0) return;
        char buf[8192];
        (void)::recv(c, buf, sizeof buf, 0);
        // Lingering switched on with a time of zero makes close send a reset instead of the usual
        // orderly end, so the client sees a broken connection and not a finished reply.
        const linger reset{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(c);
      }
    });
  }
  // The order matters: shutdown wakes the accept, join waits until the thread has left, and only
  // then is the descriptor closed. Closing first could let its number be reused while the thread
  // still accepts on it.
  ~ResettingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/put/a.wav"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A token whose payload is {"userId":42}.
const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJ1c2VySWQiOjQyfQ.c2ln";

class Upload : public ::testing::Test {
 protected:
  // Runs before each test, and FailureTexts calls it again for each row, so that the routes, the
  // endpoints, the saved meeting and the audio file a row has changed are set up anew.
  void SetUp() override {
    qv::test::add_upload_defaults(fake);
    qv::test::add_note_service_defaults(fake);
    fake.use_as_endpoints();
    meeting.id = "20240102-030405";
    meeting.title = "周会";
    meeting.started_at = 1'700'000'000;
    // Given in milliseconds but sent to the note service in seconds, as 90.5. The start time goes
    // the other way, from seconds to milliseconds.
    meeting.duration_ms = 90'500;
    meeting.status = store::Status::Done;
    // One moment with text inside blanks and one of blanks alone: the first is sent trimmed as a
    // "note", the second as a "flag" without a text.
    meeting.moments = {{1'000, "  要点  "}, {2'000, "   "}};
    meeting.save();
    qv::test::write_text(*store::audio_path(meeting.id), std::string(1'000, 'a'));
  }
  // Blocks until the channel is closed and drained. After upload::run the test has to close it
  // itself; after upload::spawn the loop ends without that, so the spawned work must close it on
  // failure too.
  std::vector<upload::Stage> stages_of(const upload::Stages& s) {
    std::vector<upload::Stage> out;
    while (auto st = s->pop_wait()) out.push_back(*st);
    return out;
  }
  qv::test::TempHome home;
  qv::test::FakeServices fake;
  store::Meeting meeting;
  // The short 300 ms limit keeps the row whose PUT hangs quick; tests that need more patience make
  // their own Limits.
  upload::Limits limits{std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(300)};
};

TEST_F(Upload, StoresTheAudioAndCreatesTheNote) {
  auto s = std::make_shared<qv::Channel<upload::Stage>>();
  // The blanks and the line feed around the token must be gone by the time it is sent: the presign
  // request below carries exactly kToken.
  auto note = upload::run(meeting, "  " + kToken + "\n", s, limits);
  ASSERT_TRUE(note) << upload::friendly(note.error());
  // run leaves the channel open, and without this close stages_of would wait forever.
  s->close();
  const auto stages = stages_of(s);
  // Further progress reports may fall between the first and the last, so only both ends are fixed.
  // The check also keeps the size() - 2 index below in range.
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), upload::Stage(upload::Uploading{0.0f}));
  EXPECT_EQ(stages[stages.size() - 2], upload::Stage(upload::Uploading{1.0f}));
  EXPECT_EQ(stages.back(), upload::Stage(upload::Creating{}));

  const auto presign = fake.requests_to("/oss/generatePreSignedUrl").at(0);
  // The 42 comes from the token's payload and the rest of the name from the meeting's id, so the
  // same meeting goes to the same object again.
  EXPECT_EQ(presign.body,
            R"({"objectId":"assets/42/audios/quorvane-20240102-030405.wav","contentType":"audio/wav"})");
  EXPECT_EQ(presign.header("Authorization"), kToken);
  EXPECT_EQ(presign.header("Accept"), "application/json");
  const auto put = fake.requests_to("/put/assets/42/audios/quorvane-20240102-030405.wav").at(0);
  EXPECT_EQ(put.header("Content-Type"), "audio/wav");
  EXPECT_EQ(put.header("Content-Length"), "1000");
  // The presigned address is what grants access to the storage, so the user's token must not
  // travel there.
  EXPECT_FALSE(put.header("Authorization"));
  EXPECT_EQ(put.body.size(), 1'000u);
  const std::string audio_url = fake.url() + "/storage/assets/42/audios/quorvane-20240102-030405.wav";
  // Read back from the store, not from the local meeting: the address has to be on disk for a
  // later run to resume from it.
  EXPECT_EQ(store::list().at(0).audio_url, audio_url);
  const auto created = fake.requests_to("/api/openapi/voice/meeting").at(0);
  // Compared as text, so the order of the keys counts too; ordered_json keeps them as written
  // here.
  EXPECT_EQ(created.body,
            Json({{"audioUrl", audio_url},
                  {"fileName", "audio.wav"},
                  {"duration", 90.5},
                  {"startedAt", 1'700'000'000'000},
                  {"moments", Json::array({Json{{"timeMs", 1000}, {"kind", "note"}, {"text", "要点"}},
                                           Json{{"timeMs", 2000}, {"kind", "flag"}}})}})
                .dump());
}

// Two saved fields decide where a run starts. With a note id there is nothing left to do and not
// one request goes out; with only an audio address the upload is skipped and just the note is
// created.
TEST_F(Upload, ResumeRules) {
  auto s = std::make_shared<qv::Channel<upload::Stage>>();
  store::Meeting stored = meeting;
  stored.note_id = "n-1";
  EXPECT_EQ(upload::run(stored, kToken, s, limits), "n-1");
  EXPECT_TRUE(fake.requests().empty());
  store::Meeting half = meeting;
  half.audio_url = "https://storage.example/a.wav";
  ASSERT_TRUE(upload::run(half, kToken, s, limits));
  EXPECT_TRUE(fake.requests_to("/oss/generatePreSignedUrl").empty());
  EXPECT_EQ(fake.requests_to("/api/openapi/voice/meeting").size(), 1u);
}

// Each row breaks one step before the audio is stored, then checks the text of the final Failed
// stage and that no audio address was saved.
TEST_F(Upload, FailureTexts) {
  struct Row {
    const char* name;
    std::function<void(qv::test::FakeServices&, store::Meeting&, std::string&)> setup;
    std::string text;
  };
  using F = qv::test::FakeServices;
  ResettingServer resetting;
  const auto cert = qv::test::make_test_cert(home.root() / "tls");
  // Serves TLS with a certificate that nothing here adds to the trusted ones.
  F untrusted(cert.cert, cert.key);
  // Changes the upload endpoint alone and leaves the others as they are.
  const auto upload_at = [](std::string url) {
    auto e = qv::endpoints();
    e.upload = std::move(url);
    qv::set_endpoints(e);
  };
  const Row rows[] = {
      {"audio file gone", [](F&, store::Meeting& m, std::string&) { fs::remove(*store::audio_path(m.id)); },
       "录音文件不见了"},
      {"no user id in the token", [](F&, store::Meeting&, std::string& t) { t = "not-a-token"; },
       "Tovix Token 无效，请在设置里重新填写"},
      {"presign status",
       [](F& f, store::Meeting&, std::string&) {
         f.on("POST", "/oss/generatePreSignedUrl", F::text(502, "bad"));
       },
       "获取上传地址失败（502）"},
      {"token rejected",
       [](F& f, store::Meeting&, std::string&) {
         // The HTTP status is 200 here; the refusal is only in the code of the JSON body, which
         // therefore has to be read before the reply counts as a success.
         f.on("POST", "/oss/generatePreSignedUrl", F::json(200, Json{{"code", "000002"}}));
       },
       "Tovix Token 无效或已过期"},
      {"no url",
       [](F& f, store::Meeting&, std::string&) {
         f.on("POST", "/oss/generatePreSignedUrl",
              F::json(200, Json{{"code", "000000"}, {"data", Json::object()}}));
       },
       "获取上传地址失败"},
      {"url not on the web",
       [](F& f, store::Meeting&, std::string&) {
         // An address that is present but not a web one gets the same text as a missing one, and
         // the audio must not be sent to it.
         f.on("POST", "/oss/generatePreSignedUrl",
              F::json(200, Json{{"code", "000000"}, {"data", {{"url", "file:///etc/passwd"}}}}));
       },
       "获取上传地址失败"},
      {"numeric code without a message",
       [](F& f, store::Meeting&, std::string&) {
         // The number 0 is not the success code, which is the string "000000". With no msg to
         // show, the text falls back to an unknown error.
         f.on("POST", "/oss/generatePreSignedUrl", F::json(200, Json{{"code", 0}}));
       },
       "获取上传地址失败：未知错误"},
      {"server message shown",
       [](F& f, store::Meeting&, std::string&) {
         f.on("POST", "/oss/generatePreSignedUrl", F::json(200, Json{{"code", "100"}, {"msg", "配额已满"}}));
       },
       "获取上传地址失败：配额已满"},
      {"put refused",
       [](F& f, store::Meeting&, std::string&) { f.on("PUT", "/put/*", F::text(403, "denied")); },
       "上传录音失败（403）"},
      {"put redirected",
       [](F& f, store::Meeting&, std::string&) {
         // The redirect must not be followed: the 302 itself is reported as the failed status.
         f.on("PUT", "/put/*", [](const httplib::Request&, httplib::Response& res) {
           res.status = 302;
           res.set_header("Location", "/elsewhere");
         });
       },
       "上传录音失败（302）"},
      {"connection reset during the put",
       [&resetting](F& f, store::Meeting&, std::string&) {
         // Presigning works and hands out the resetting server's address, so the failure falls in
         // the PUT.
         f.on("POST", "/oss/generatePreSignedUrl",
              F::json(200, Json{{"code", "000000"}, {"data", {{"url", resetting.url()}}}}));
       },
       "网络不可用，稍后再试"},
      {"put stalls after the body",
       [](F& f, store::Meeting&, std::string&) { f.on("PUT", "/put/*", f.hang()); }, "网络不可用，稍后再试"},
      {"upload server unreachable",
       [](F&, store::Meeting&, std::string&) {
         auto e = qv::endpoints();
         e.upload = "http://127.0.0.1:1";
         qv::set_endpoints(e);
       },
       "网络不可用，稍后再试"},
      {"upload server's certificate not trusted",
       [&](F&, store::Meeting&, std::string&) { upload_at(untrusted.url()); },
       "网络不可用，稍后再试（127.0.0.1 的证书不受信任）"},
      {"a build given no service hosts",
       [&](F&, store::Meeting&, std::string&) { upload_at("https://upload.quorvane.invalid"); },
       "网络不可用，稍后再试（这个版本没有配置服务地址）"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    // Copies, so that what a row does to its meeting or token does not reach the next row.
    store::Meeting m = meeting;
    std::string token = kToken;
    row.setup(fake, m, token);
    auto s = std::make_shared<qv::Channel<upload::Stage>>();
    testing::internal::CaptureStderr();
    // Kept in a variable until the row ends, because destroying the thread stops the upload.
    const auto thread = upload::spawn(m, token, s, limits);
    const auto stages = stages_of(s);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), upload::Stage(upload::Failed{row.text}));
    EXPECT_FALSE(store::list().at(0).audio_url);
    fake.use_as_endpoints();
  }
}

// The PUT handler deletes the meeting while its upload is running. Saving the audio address
// afterwards must not bring the meeting's directory back.
TEST_F(Upload, AMeetingDeletedDuringTheUploadIsNotMadeAgain) {
  fake.on("PUT", "/put/*", [this](const httplib::Request&, httplib::Response& res) {
    store::remove(meeting.id);
    res.status = 200;
  });
  auto s = std::make_shared<qv::Channel<upload::Stage>>();
  (void)upload::run(meeting, kToken, s, limits);
  EXPECT_FALSE(fs::exists(*store::root() / meeting.id));
}

// Only the gateway is moved, so presigning and the PUT succeed and creating the note fails. The
// saved address lets the next run start at the note, as in ResumeRules.
TEST_F(Upload, ANoteServiceOutOfReachIsANetworkFailureAndTheAudioStaysStored) {
  auto e = qv::endpoints();
  e.gateway = "http://127.0.0.1:1";
  qv::set_endpoints(e);
  auto s = std::make_shared<qv::Channel<upload::Stage>>();
  const auto thread = upload::spawn(meeting, kToken, s, limits);
  const auto stages = stages_of(s);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back(), upload::Stage(upload::Failed{"网络不可用，稍后再试"}));
  EXPECT_TRUE(store::list().at(0).audio_url);
}

TEST_F(Upload, ProgressEndsAtAWholeHundredPercent) {
  // Big enough that the client's reads are each well under 2 % of the file.
  qv::test::write_text(*store::audio_path(meeting.id), std::string(5'000'000, 'a'));
  auto s = std::make_shared<qv::Channel<upload::Stage>>();
  // Progress is the point here, not the reply's time limit: a slow (instrumented) build gets room.
  const upload::Limits roomy{std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5)};
  ASSERT_TRUE(upload::run(meeting, kToken, s, roomy));
  s->close();
  std::vector<float> fractions;
  for (const auto& stage : stages_of(s))
    if (const auto* u = std::get_if<upload::Uploading>(&stage)) fractions.push_back(u->fraction);
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_EQ(fractions.back(), 1.0f);
  // The end must be reported once, even though both the last bytes sent and the finished PUT could
  // announce it.
  EXPECT_EQ(std::ranges::count(fractions, 1.0f), 1);
  // Steps of at least 2 % allow 50 reports after the opening 0.0, plus one for the closing 1.0,
  // which makes 52.
  EXPECT_LE(fractions.size(), 52u);
}

TEST_F(Upload, DroppingTheThreadStopsAStalledUpload) {
  fake.on("PUT", "/put/*", fake.hang());
  upload::Limits patient = limits;
  // Far longer than the 30 seconds checked below, so only the stop at the end of the scope can
  // finish the upload in time.
  patient.put_reply = std::chrono::minutes(10);
  auto s = std::make_shared<qv::Channel<upload::Stage>>();
  const auto started = std::chrono::steady_clock::now();
  {
    // The thread is destroyed at the end of this block, and that has to both stop the hanging
    // transfer and return. Waiting for a first stage makes sure there is work to interrupt.
    auto thread = upload::spawn(meeting, kToken, s, patient);
    while (!s->try_pop()) std::this_thread::yield();  // the upload is under way
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(store::list().at(0).audio_url);
}

TEST_F(Upload, SubcommandPrintsStagesAndSavesTheNoteId) {
  auto run = qv::test::run_entry_captured({"meeting-upload", meeting.id, kToken});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Uploading(0.0)\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with("Uploading(1.0)\nCreating\nDone(\"0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b\")\n"))
      << run.out;
  // The token is given on the command line but must not be echoed in the output.
  EXPECT_EQ(run.out.find(kToken), std::string::npos);
  EXPECT_EQ(store::list().at(0).note_id, "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b");
  auto missing = qv::test::run_entry_captured({"meeting-upload", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: 没有找到会议 nope\n");
}

}  // namespace
