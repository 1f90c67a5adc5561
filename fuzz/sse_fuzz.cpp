// The server-sent event reader, fed in pieces of every size: the events must
// not depend on where the bytes were cut.
#include <string>
#include <vector>

#include "ai/backend/detail/sse.h"
#include "fuzz.h"

namespace {
using qv::ai::backend::sse::Event;
using qv::ai::backend::sse::Parser;

std::vector<std::string> events(std::string_view bytes, std::size_t piece) {
  std::vector<std::string> out;
  Parser parser([&](Event&& ev) { out.push_back(ev.type + '\x1f' + ev.data + '\x1f' + ev.id); }, 4096);
  for (std::size_t at = 0; at < bytes.size(); at += piece) parser.feed(bytes.substr(at, piece));
  parser.finish();
  if (parser.overflowed()) out.emplace_back("overflow");
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, bytes] = qv::fuzz::choose(qv::fuzz::text(data, size));
  const std::size_t piece = 1 + choice % 7;
  const auto whole = events(bytes, bytes.size() + 1);
  const auto cut = events(bytes, piece);
  const auto overflowed = [](const auto& list) { return !list.empty() && list.back() == "overflow"; };
  if (!overflowed(whole) && !overflowed(cut))
    qv::fuzz::expect(cut == whole, "events do not depend on the cuts");
  return 0;
}
