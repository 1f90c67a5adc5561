// The tray program recording a meeting when a logout sends it SIGTERM: the
// recording ends as Stop ends it before the program exits, and the next start
// stores it.
#include <QProcess>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "meeting/alsa_device.h"
#include "meeting/store.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace qv::meeting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the program and waits for its start-up line.
bool start(QProcess& program) {
  program.start(QString::fromStdString(qv::test::build_path("src/quorvane")), {});
  if (!program.waitForStarted(10'000)) return false;
  QByteArray out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Output may arrive in pieces, so it is gathered until a newline shows up. The state check ends
  // the wait early if the program dies before printing one.
  while (!out.contains('\n') && program.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < deadline) {
    program.waitForReadyRead(200);
    out += program.readAllStandardOutput();
  }
  return out.contains('\n');
}

// Builds the value from the highest byte down, so bytes 10 27 00 00 (hex) give 0x2710, or 10000.
// The unsigned cast keeps bytes above 0x7F from sign-extending into the result. The caller must
// make sure that four bytes exist from `at`.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST(TrayExitX11, SigtermFinishesTheRecordingAndTheNextStartStoresIt) {
  qv::test::TempHome home;
  qv::test::AlsaFifoDevice device(home.root());
  device.feed(std::string(48'000 * 4 * 30, '\x10'));
  QProcess program;
  ASSERT_TRUE(start(program)) << program.readAllStandardError().toStdString();
  ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);
  std::optional<store::Meeting> live;
  const bool recording = qv::test::wait_until([&] {
    auto list = store::list();
    if (list.empty()) return false;
    live = list[0];
    std::error_code ec;
    // Waits for the 44-byte header plus 64,000 bytes of audio. A failed file_size returns the
    // largest possible value, which would pass the comparison, so the error code is tested after
    // it.
    return fs::file_size(*store::audio_path(live->id), ec) > 44 + 2 * 32'000 && !ec;
  });
  // A failed ASSERT returns from the test at once, so the program is killed first.
  if (!recording) program.kill();
  ASSERT_TRUE(recording) << "the hotkey started no recording";

  const auto signalled = std::chrono::steady_clock::now();
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(10'000));
  const auto took = std::chrono::steady_clock::now() - signalled;
  // An unhandled SIGTERM would be reported as CrashExit.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
  EXPECT_LT(took, 3s);

  auto saved = store::find(live->id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, store::Status::Done);
  const std::string wav = qv::test::read_text(*store::audio_path(live->id));
  // Must hold before the header is read and 44 is subtracted from the unsigned size.
  ASSERT_GT(wav.size(), 44u + 2 * 32'000);
  EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the header does not count the tail";
  // Two bytes per sample at 16,000 samples a second: 64,000 bytes are 32,000 samples, or 2,000 ms.
  EXPECT_EQ(saved->duration_ms, (wav.size() - 44) / 2 * 1'000 / 16'000);
  EXPECT_FALSE(saved->upload_error);

  // The next start stores it; without a token that ends in the record's note.
  QProcess again;
  ASSERT_TRUE(start(again));
  // Each poll reloads the record, so the check below reads the latest copy.
  EXPECT_TRUE(qv::test::wait_until([&] {
    saved = store::find(live->id);
    return saved && saved->upload_error;
  }));
  EXPECT_EQ(saved->upload_error, "填写 Tovix Token 后才能存入 Tovix");
  ASSERT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  EXPECT_TRUE(again.waitForFinished(20'000));
}

}  // namespace
}  // namespace qv::meeting
