// The chat client's reading of a reply that carried no event: a JSON error
// object sent in place of the stream. Read as the client reads it, through the
// event reader and the adapter of the format the first byte picks, the stream
// ends exactly once, and the text the user sees for its failure never holds
// the provider's key, however the reply echoes it.
#include <exception>
#include <memory>
#include <string>

#include "ai/backend/backend.h"
#include "ai/backend/client.h"
#include "ai/backend/detail/sse.h"
#include "ai/backend/detail/wire.h"
#include "fuzz.h"

namespace {

namespace client = qv::ai::backend::client;
using qv::fuzz::expect;

constexpr const char* kKey = "sk-fuzz-key-0123456789";
const client::Format* const kFormats[] = {&client::kOpenAiFormat, &client::kAnthropicFormat,
                                          &client::kGeminiFormat};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, raw] = qv::fuzz::choose(qv::fuzz::text(data, size));
  const client::Format& format = *kFormats[choice % std::size(kFormats)];
  client::Options options;
  options.capture_text = true;
  int ends = 0;
  std::optional<client::Error> failure;
  auto decoder = format.decoder(options, [&](client::Event&& ev) {
    if (auto* err = std::get_if<client::Error>(&ev)) failure = *err;
    if (std::holds_alternative<client::End>(ev) || std::holds_alternative<client::Error>(ev)) ++ends;
  });
  bool any_event = false;
  qv::ai::backend::sse::Parser parser(
      [&](qv::ai::backend::sse::Event&& ev) {
        any_event = true;
        try {
          decoder->on_event(ev);
        } catch (const std::exception&) {
          decoder->fail(client::Error{});
        }
      },
      1 << 16);
  parser.feed(raw);
  parser.finish();
  decoder->on_close();
  if (!decoder->finished() && !any_event) {
    if (auto err = client::plain_reply_error(raw)) {
      expect(err->kind == client::Error::Kind::Provider && err->value.is_object(),
             "a plain reply's error is the provider's object");
      decoder->fail(std::move(*err));
    }
  }
  decoder->fail(client::Error{});
  expect(ends == 1, "a stream ends exactly once");
  if (failure) {
    for (bool official : {false, true}) {
      const auto shown = qv::ai::backend::friendly(*failure, {kKey}, official);
      expect(shown.text.find(kKey) == std::string::npos, "the key is never shown");
    }
  }
  return 0;
}
