// The model-free parts of the OCR pipeline: label decoding and reading order.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/detail/module/ctc.h"
#include "ocr/detail/module/reading_order.h"

namespace qv::ocr {
namespace {

TEST(Labels, BlankFirstThenDictionaryLinesThenSpace) {
  auto labels = Labels::parse("甲\r\n乙\n'");
  ASSERT_TRUE(labels) << labels.error().message();
  ASSERT_EQ(labels->class_count(), 5u);
  EXPECT_EQ((*labels)[0], "");
  EXPECT_EQ((*labels)[1], "甲");
  EXPECT_EQ((*labels)[2], "乙");
  EXPECT_EQ((*labels)[3], "'");
  EXPECT_EQ((*labels)[4], " ");
  // A final line feed adds no empty label.
  EXPECT_EQ(Labels::parse("a\nb\n")->class_count(), 4u);
  EXPECT_FALSE(Labels::parse(""));
  EXPECT_FALSE(Labels::parse("a\n\xff\n"));
}

TEST(Ctc, CollapsesRepeatsDropsBlanksAndAverages) {
  auto labels = Labels::parse("a\nb");  // classes: blank, a, b, space
  ASSERT_TRUE(labels);
  // Per step the best class: a a blank a b space b b
  const std::vector<int> best = {1, 1, 0, 1, 2, 3, 2, 2};
  std::vector<float> probs;
  for (int b : best)
    for (int c = 0; c < 4; ++c) probs.push_back(c == b ? 0.7f : 0.1f);
  const Decoded d = ctc_decode(probs.data(), best.size(), 4, *labels);
  EXPECT_EQ(d.text, "aab b");
  EXPECT_FLOAT_EQ(d.score, 0.7f);
  EXPECT_EQ(ctc_decode(probs.data(), 0, 4, *labels).text, "");
}

Quad box(float x, float y, float w, float h) {
  return {Point{x, y}, Point{x + w, y}, Point{x + w, y + h}, Point{x, y + h}};
}

TEST(ReadingOrder, LinesTopToBottomBoxesLeftToRight) {
  struct Case {
    const char* name;
    std::vector<Quad> boxes;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one line, given right to left", {box(300, 10, 100, 30), box(10, 12, 100, 30)}, {1, 0}},
      {"two lines", {box(10, 60, 100, 30), box(10, 10, 100, 30)}, {1, 0}},
      // A box slightly lower on the left still reads before the one on the right.
      {"uneven line, then a line below",
       {box(300, 10, 80, 30), box(10, 18, 80, 30), box(10, 70, 80, 30)},
       {1, 0, 2}},
      // A tall box beside two short lines does not merge them.
      {"short lines beside a tall box",
       {box(10, 10, 80, 20), box(10, 40, 80, 20), box(200, 5, 80, 60)},
       {0, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(reading_order(c.boxes), c.order) << c.name;
}

}  // namespace
}  // namespace qv::ocr
