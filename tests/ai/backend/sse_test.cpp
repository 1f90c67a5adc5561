#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/backend/detail/sse.h"

namespace qv::ai::backend::sse {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;  // type, data

Events parse_pieces(const std::vector<std::string_view>& pieces) {
  Events out;
  Parser p([&](Event&& e) { out.emplace_back(e.type, e.data); });
  for (auto piece : pieces) p.feed(piece);
  p.finish();
  return out;
}

// A stream that mixes every line ending, a byte-order mark, comments, named
// events, multi-line data, a field without a colon and multi-byte characters.
const std::string kRecorded =
    "\xEF\xBB\xBF"
    ": keep-alive\r\n\r\n"
    "data: {\"a\":\"é中\"}\n\n"
    "event: content_block_delta\r\n"
    "data: line one\r\n"
    "data:line two\r\r"
    "id: 7\n"
    "retry: 100\n"
    "data\n"
    "\n"
    "event: ping\n\n"  // an event name without data dispatches nothing
    "data: 😀 tail\r\n"
    "\r\n"
    "data: [DONE]\n";  // closed right after, without the blank line

const Events kExpected = {
    {"message", "{\"a\":\"é中\"}"},
    {"content_block_delta", "line one\nline two"},
    {"message", ""},
    {"message", "😀 tail"},
    {"message", "[DONE]"},
};

TEST(SseParser, RecordedStreamWhole) { EXPECT_EQ(parse_pieces({kRecorded}), kExpected); }

TEST(SseParser, SameEventsWhereverTheStreamIsCut) {
  const std::string_view all(kRecorded);
  for (std::size_t i = 0; i <= all.size(); ++i) {
    ASSERT_EQ(parse_pieces({all.substr(0, i), all.substr(i)}), kExpected) << "cut at byte " << i;
    for (std::size_t j = i; j <= all.size(); j += 7)
      ASSERT_EQ(parse_pieces({all.substr(0, i), all.substr(i, j - i), all.substr(j)}), kExpected)
          << "cut at bytes " << i << " and " << j;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
  EXPECT_EQ(parse_pieces(bytes), kExpected);
}

TEST(SseParser, UnfinishedLastLineIsDropped) {
  EXPECT_EQ(parse_pieces({"data: a\n\ndata: half"}), (Events{{"message", "a"}}));
}

}  // namespace
}  // namespace qv::ai::backend::sse
