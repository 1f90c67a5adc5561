// One screenshot mask: the drag rectangle, the region it hands on, the size
// label, what it draws, and the capture step's card content.
#include "overlay/overlay.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "overlay/capture.h"
#include "support/gui/process_until.h"
#include "support/paths.h"

namespace qv::overlay {
namespace {

using namespace std::chrono_literals;

// Both sides must pass the minimum on their own: 6 is enough, 5 is not, however long the other
// side is.
TEST(Region, FromADragByTheRules) {
  struct Case {
    const char* name;
    QPointF origin, start, end;
    std::optional<Region> want;
  };
  // Any two opposite corners will do. From (110, 80) to (10, 20) the smaller coordinates give the
  // corner (10, 20) and the differences give 100 × 60. The origin is added last: 1920 + 10 = 1930.
  const Case cases[] = {
      {"6 × 6 is a region", {0, 0}, {10, 10}, {16, 16}, Region{10, 10, 6, 6}},
      {"5 × 40 is none", {0, 0}, {10, 10}, {15, 50}, std::nullopt},
      {"40 × 5 is none", {0, 0}, {10, 10}, {50, 15}, std::nullopt},
      {"a click is none", {0, 0}, {10, 10}, {10, 10}, std::nullopt},
      {"lower right to upper left gives the same rectangle",
       {0, 0},
       {110, 80},
       {10, 20},
       Region{10, 20, 100, 60}},
      {"the window's origin is added", {1920, 0}, {10, 20}, {110, 80}, Region{1930, 20, 100, 60}},
      {"fractions kept", {0, 0}, {0.5, 1.5}, {7, 9}, Region{0.5, 1.5, 6.5, 7.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(region_of(c.origin, c.start, c.end), c.want);
  }
}

// Sizes are cut, not rounded: 320.9 reads 320 and 99.99 reads 99. The label starts 22 pixels above
// the rectangle, 100 - 22 = 78, but never above the window: a top of 10 would give -12 and becomes
// 0.
TEST(SizeLabel, TextCutToWholePixelsAndPlacedAboveTheRectangle) {
  struct Case {
    const char* name;
    QRectF rect;
    QString text;
    QPointF origin;
  };
  const Case cases[] = {
      {"well below the top", {40, 100, 320.9, 180.2}, "320 × 180", {40, 78}},
      {"10 px below the top sits at the top", {40, 10, 6, 6}, "6 × 6", {40, 0}},
      {"exactly 22 px below", {0, 22, 99.99, 7}, "99 × 7", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(size_label(c.rect), c.text);
    EXPECT_EQ(label_origin(c.rect), c.origin);
  }
}

class Mask : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each call of the mask's callback, so tests can check both how often it ran and what
    // it was given.
    mask = std::make_unique<Overlay>([this](std::optional<Region> r) { chosen.push_back(r); });
    mask->setGeometry(0, 0, 800, 500);
    mask->show();
  }

  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    // Qt reports the buttons held after the event, so a release leaves none.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, mask->mapToGlobal(at), button == Qt::NoButton ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    // sendEvent runs the handler before it returns. A test can thus tell what happens during the
    // event from what is put off until flush().
    QApplication::sendEvent(mask.get(), &e);
  }

  void flush() {
    // Several rounds, because handling one posted event can post another.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  void save(const char* name) {
    // The pictures are for looking at; no test compares them.
    const QString dir = QString::fromStdString(qv::test::build_path("test-artifacts/overlay"));
    QDir().mkpath(dir);
    ASSERT_TRUE(mask->grab().save(dir + QStringLiteral("/mask-%1.png").arg(name)));
  }

  std::unique_ptr<Overlay> mask;
  // One entry per call; an entry without a value means the mask closed without a region.
  std::vector<std::optional<Region>> chosen;
};

TEST_F(Mask, DragDrawsTheRectangleAndReleaseHandsTheRegionOnAfterTheEvent) {
  EXPECT_EQ(mask->objectName(), "overlay");
  EXPECT_EQ(mask->cursor().shape(), Qt::CrossCursor);
  EXPECT_TRUE(mask->windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(mask->testAttribute(Qt::WA_ShowWithoutActivating));
  save("idle");

  mouse(QEvent::MouseButtonPress, {420, 300});
  mouse(QEvent::MouseMove, {120, 160});
  EXPECT_EQ(mask->start(), QPointF(420, 300));
  EXPECT_EQ(mask->current(), QPointF(120, 160));
  save("dragging");

  // The release is at another point than the last move, and it is the release that counts: 420 -
  // 100 = 320 wide and 300 - 150 = 150 high.
  mouse(QEvent::MouseButtonRelease, {100, 150});
  EXPECT_TRUE(chosen.empty()) << "handed on only after the release has returned";
  flush();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], (Region{100, 150, 320, 150}));
}

TEST_F(Mask, LabelNearTheTopSitsAtTheWindowsTop) {
  // The rectangle's top at 10 leaves less than the label's 22 pixels, so the label moves to row 0.
  mouse(QEvent::MouseButtonPress, {200, 10});
  mouse(QEvent::MouseMove, {520, 190});
  save("near-top");
  const QImage shot = mask->grab().toImage();
  // The label's dark box begins in the window's first row, at the rectangle's
  // left; beside it only the mask shows.
  EXPECT_EQ(qAlpha(shot.pixel(198, 1)), 0x66);
  // Only a lower bound, unlike the exact value beside the label, as the pixel need only be clearly
  // darker than the bare mask.
  EXPECT_GT(qAlpha(shot.pixel(205, 1)), 0x90);
}

TEST_F(Mask, OtherButtonsAndMovesWithoutAPressChangeNothing) {
  mouse(QEvent::MouseButtonPress, {100, 100}, Qt::RightButton);
  // This move reports the left button as held although the mask saw no left press. The mask must
  // go by its own recorded start, not by the event's buttons.
  mouse(QEvent::MouseMove, {300, 300});
  EXPECT_EQ(mask->start(), std::nullopt);
  mouse(QEvent::MouseButtonRelease, {300, 300}, Qt::RightButton);
  flush();
  EXPECT_TRUE(chosen.empty());
}

// The callback must still run, with no value, so that whoever opened the mask learns that the
// selection is over.
TEST_F(Mask, AReleaseWithoutAPressHereClosesWithoutARegion) {
  mouse(QEvent::MouseButtonRelease, {300, 300});
  flush();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], std::nullopt);
}

TEST(CaptureContent, FromTheCaptureStepsResult) {
  struct Case {
    const char* name;
    Result<Recognised> result;
    std::variant<std::string, popup::Failure> input;
    std::string note;
  };
  // A failure shows its outermost message and no timing. The ideographic space counts as blank
  // too. Times are cut to whole milliseconds: 120,999,999 ns gives 120.
  const Case cases[] = {
      {"the step's failure, its outer message only", fail(Error("细节").context(kNotImplemented)),
       popup::Failure{kNotImplemented}, ""},
      {"blank text", Recognised{" \u3000\n", 120'999'999ns}, popup::Failure{kNoText}, "OCR 120 ms"},
      {"recognised text", Recognised{"你好", 2s + 5'000'000ns}, std::string("你好"), "OCR 2005 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CardContent got = card_content(c.result);
    EXPECT_EQ(got.input, c.input);
    EXPECT_EQ(got.note, c.note);
  }
}

TEST(Capture, OnLinuxFailsAtOnceWithoutWritingTheFile) {
  const auto path = std::filesystem::path(QDir::tempPath().toStdString()) / "qv-capture-probe.png";
  // A file left by an earlier run would make the check for its absence fail.
  std::filesystem::remove(path);
  const auto result = linux_capture({0, 0, 10, 10}, path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), kNotImplemented);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(capture_path().filename(), "quorvane-capture.png");
}

TEST(Capture, HandsTheContentAndTheRegionsAnchorToTheCard) {
  std::optional<std::pair<CardContent, placement::Anchor>> opened;
  // The recognition step is passed in, so this test needs neither a screen nor models.
  start_capture(
      {100, 200, 60, 40}, [&](CardContent c, placement::Anchor a) { opened.emplace(std::move(c), a); },
      [](const Region&, const std::filesystem::path&) -> Result<Recognised> {
        return Recognised{"text", 3ms};
      },
      0ms);
  // The card is opened through the event loop, so the loop has to run until the callback has
  // filled in the result.
  ASSERT_TRUE(test::process_until([&] { return opened.has_value(); }));
  EXPECT_EQ(opened->first.input, (std::variant<std::string, popup::Failure>(std::string("text"))));
  EXPECT_EQ(opened->first.note, "OCR 3 ms");
  // The anchor is the region's horizontal middle, 100 + 60 / 2 = 130, then its top, 200, and its
  // bottom, 200 + 40 = 240.
  EXPECT_EQ(opened->second, (placement::Anchor{130, 200, 240}));
}

}  // namespace
}  // namespace qv::overlay
