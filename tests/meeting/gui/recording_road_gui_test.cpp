// The road of a meeting in the graphical program: the meeting action starts a
// recording of the ALSA file device, the second press stops it, and the
// controller's watcher stores it through the fake upload server and note
// service until the record holds the note id.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "fakes/defaults.h"
#include "meeting/alsa_device.h"
#include "meeting/gui/meeting_ui.h"
#include "meeting/store.h"
#include "support/gui/process_until.h"

namespace {
using namespace qv::meeting;

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJ1c2VySWQiOjQyfQ.c2ln";  // userId 42

// A real recording and the fake services' answers, on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(20);

TEST(RecordingRoad, TwoPressesRecordAndTheMeetingBecomesANote) {
  std::signal(SIGPIPE, SIG_IGN);
  qv::test::TempHome home;
  qv::test::AlsaFifoDevice device(home.root());
  qv::test::FakeServices fake;
  qv::test::add_upload_defaults(fake);
  qv::test::add_note_service_defaults(fake);
  fake.use_as_endpoints();
  const auto speech = qv::test::make_speech(home.root(), "the meeting starts now and ends soon");
  ASSERT_FALSE(speech.raw48.empty());
  device.feed(speech.raw48);

  qv::settings::Settings settings;
  settings.tovix_token = kToken;
  std::vector<std::optional<std::string>> labels;
  init(AppLink{[&]() -> qv::settings::Settings& { return settings; }, [] {},
               [&](bool, std::optional<std::string> label) { labels.push_back(std::move(label)); }, [] {},
               [] { return std::optional<std::string>("Ctrl+Alt+R"); }, [] {}});

  toggle();
  ASSERT_TRUE(meetings().recorder());
  ASSERT_TRUE(
      qv::test::process_until([] { return meetings().recorder()->elapsed_ms() >= 1'500; }, kPatience));
  toggle();
  ASSERT_TRUE(qv::test::process_until(
      [] {
        const auto list = store::list();
        return !list.empty() && list[0].note_id.has_value();
      },
      kPatience))
      << "the meeting was not stored";

  const auto m = store::list().at(0);
  EXPECT_EQ(m.status, store::Status::Done);
  EXPECT_EQ(m.note_id, "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(fake.requests_to("/oss/generatePreSignedUrl").size(), 1u);
  const auto puts = fake.requests_to("/put/assets/42/audios/quorvane-" + m.id + ".wav");
  ASSERT_EQ(puts.size(), 1u);
  // The WAV sent holds the recorded duration: 32 bytes per millisecond.
  EXPECT_EQ((puts[0].body.size() - 44) / 32, m.duration_ms);
  EXPECT_EQ(puts[0].body.substr(0, 4), "RIFF");
  const auto notes = fake.requests_to("/api/openapi/voice/meeting");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].json()["duration"], static_cast<double>(m.duration_ms) / 1000.0);
  EXPECT_NE(std::ranges::find(labels, std::optional<std::string>("存入中…")), labels.end());
  EXPECT_TRUE(labels.front().has_value() && labels.front()->starts_with("● "));
  reset();
}

}  // namespace
