/*
 * Chooses a target language from the letters of the text, posts the text to the translation
 * endpoint and reads the reply. count_letters supplies the counts from which target_language
 * decides, partly through detect_language; translate puts the resulting code into the request and
 * passes status and body to read_reply. Nothing is kept between calls.
 */
#include "translate/translate.h"

#include <chrono>

#include <fmt/format.h>
#include "core/endpoints.h"
#include "core/json.h"
#include "core/text.h"
#include "net/http.h"

namespace qv::translate {
namespace {

using Json = nlohmann::ordered_json;

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// 2 × count ≥ total: at least half of the letters, a tie included.
bool at_least_half(std::size_t count, std::size_t total) { return 2 * count >= total; }

}  // namespace

// Digits, spaces and punctuation are skipped. Letters of other scripts raise only `total` and so
// lower the share of every class: "Abc 漢字 Я" gives total 6, latin 3, han 2.
LetterCounts count_letters(std::string_view s) {
  LetterCounts n;
  for (char32_t c : text::to_u32(s)) {
    if (!text::is_alphabetic(c)) continue;
    ++n.total;
    if (in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0x20000, 0x2A6DF))
      ++n.han;
    else if (in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF))
      ++n.kana;
    else if (in(c, 0x1100, 0x11FF) || in(c, 0xAC00, 0xD7AF))
      ++n.hangul;
    else if (in(c, 'A', 'Z') || in(c, 'a', 'z') || in(c, 0x00C0, 0x024F))
      ++n.latin;
  }
  return n;
}

std::optional<std::string> detect_language(const LetterCounts& n) {
  if (n.total == 0) return std::nullopt;
  // Kana goes first and one is enough, since Japanese text may be mostly Han: "日本語の" has three Han
  // letters and one kana, and is "ja". Hangul precedes Han, so an even split between them gives
  // "ko".
  if (n.kana >= 1) return "ja";
  if (n.hangul >= 1 && at_least_half(n.hangul, n.total)) return "ko";
  if (n.han >= 1 && at_least_half(n.han, n.total)) return "zh";
  return std::nullopt;
}

std::string target_language(std::string_view s, std::string_view primary, std::string_view secondary) {
  const LetterCounts n = count_letters(s);
  bool in_primary = false;
  // Without letters the share test would hold, as 2 × 0 ≥ 0, and "123" would pass for English;
  // such text goes to the primary language instead.
  if (n.total > 0) {
    const auto detected = detect_language(n);
    // detect_language has no answer for Latin letters, so "en" is judged by their share directly.
    // A primary code not named in these branches never matches, and the text then always goes to
    // the primary language.
    if (primary == "en")
      in_primary = at_least_half(n.latin, n.total);
    else if (primary == "zh" || primary == "zh-Hant")
      in_primary = detected == "zh";
    else if (primary == "ja" || primary == "ko")
      in_primary = detected == primary;
  }
  return std::string(in_primary ? secondary : primary);
}

Result<std::string> translate(std::string_view input, std::string_view primary, std::string_view secondary) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return fail("没有可翻译的文字");

  const Json body{{"text", std::string(trimmed)},
                  {"sourceLanguage", "auto"},
                  {"targetLanguage", target_language(trimmed, primary, secondary)}};
  net::Request req = net::json_post(endpoints().translate + "/trn/v1/text/translation",
                                    body.dump(-1, ' ', false, Json::error_handler_t::replace));
  req.timeout = std::chrono::seconds(20);  // no token goes to this endpoint

  auto reply = net::exchange(req);
  if (!reply && reply.error().kind == net::HttpError::Kind::Module) return fail(reply.error().detail);
  if (!reply) return fail(fmt::format("网络不可用：{}", net::describe(reply.error())));

  return read_reply(reply->status, reply->body);
}

Result<std::string> read_reply(long status, std::string_view body) {
  auto parsed = json::parse(body);
  // The error status is handled before a parse failure, so an error page that is not JSON is
  // reported by its status. A usable `error.message` takes precedence over that.
  if (status >= 400) {
    if (parsed && parsed->is_object()) {
      const Json& err = *parsed;
      const auto e = err.find("error");
      if (e != err.end() && e->is_object()) {
        const auto m = e->find("message");
        if (m != e->end() && m->is_string()) {
          const std::string_view msg = text::trim(m->get_ref<const std::string&>());
          if (!msg.empty()) return fail(std::string(msg));
        }
      }
    }
    return fail(fmt::format("翻译请求失败（{}）", status));
  }

  if (!parsed) return fail(fmt::format("Failed to read JSON: {}", parsed.error().message()));
  const Json& result = *parsed;
  if (result.is_object()) {
    const auto it = result.find("translation");
    if (it != result.end() && it->is_string()) {
      const std::string_view t = text::trim(it->get_ref<const std::string&>());
      // A blank translation is treated like a missing one and ends in the failure below.
      if (!t.empty()) return std::string(t);
    }
  }
  return fail("翻译结果无效");
}

}  // namespace qv::translate
