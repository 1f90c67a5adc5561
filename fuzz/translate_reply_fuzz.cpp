// The translation endpoint's replies under any status, and the choice of the
// target language for any text. A reply written around any text gives that
// text trimmed (or the fixed failure when nothing is left), letters are
// counted at most once, and the target is always one of the user's languages.
#include <array>

#include "core/json.h"
#include "core/text.h"
#include "fuzz.h"
#include "translate/translate.h"

namespace {

using qv::fuzz::expect;
using qv::json::Json;

constexpr std::array<const char*, 11> kCodes{"zh", "zh-Hant", "en", "ja", "ko", "fr",
                                             "de", "es",      "it", "pt", "ru"};

// A reply as the endpoint would write it; invalid UTF-8 goes in replaced.
std::string reply(const char* key, const Json& inner, std::string_view text) {
  Json doc = Json::object();
  doc[key] = inner.is_null() ? Json(std::string(text)) : inner;
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::translate;
  const auto [choice, body] = qv::fuzz::choose(qv::fuzz::text(data, size));
  const long status = choice & 1 ? 200 : 400 + choice;
  if (const auto read = read_reply(status, body); read)
    expect(status < 400 && !read->empty() && qv::text::trim(*read) == *read, "a translation is trimmed text");

  // The text sent back, as the reader must give it.
  const std::string translation = reply("translation", nullptr, body);
  const std::string sent = qv::json::parse(translation)->at("translation").get<std::string>();
  const std::string_view expected = qv::text::trim(sent);
  const auto got = read_reply(200, translation);
  if (expected.empty())
    expect(!got && got.error().message() == "翻译结果无效", "a blank translation is refused");
  else
    expect(got && *got == expected, "a translation reads as the text sent, trimmed");
  const std::string refusal = reply("error", Json{{"message", sent}}, {});
  const auto failed = read_reply(status | 400, refusal);
  expect(!failed, "an error status never reads as a translation");
  if (!expected.empty())
    expect(failed.error().message() == expected, "the server's message is shown trimmed");

  const LetterCounts counts = count_letters(body);
  expect(counts.han + counts.kana + counts.hangul + counts.latin <= counts.total,
         "a letter counts in one class");
  expect(counts.total <= qv::text::char_count(body), "no more letters than characters");
  if (const auto language = detect_language(counts))
    expect(*language == "ja" || *language == "ko" || *language == "zh",
           "a detected language is ja, ko or zh");
  const std::string primary = kCodes[choice % kCodes.size()],
                    secondary = kCodes[(choice / 16) % kCodes.size()];
  const std::string target = target_language(body, primary, secondary);
  expect(target == primary || target == secondary, "the target is one of the two languages");
  if (counts.total == 0) expect(target == primary, "a text without letters goes to the primary language");
  return 0;
}
