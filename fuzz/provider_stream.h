#pragma once
// A provider's streamed reply, read as the chat client reads it: the event
// reader, then the provider's adapter, which must end exactly once, with
// nothing after its end, and whose end holds exactly the text and reasoning
// its pieces carried.

#include <exception>
#include <memory>
#include <string>

#include "ai/backend/detail/sse.h"
#include "ai/backend/detail/wire.h"
#include "fuzz.h"

namespace qv::fuzz {

template <class MakeDecoder>
int provider_stream(std::string_view bytes, MakeDecoder make) {
  namespace client = ai::backend::client;
  client::Options options;
  options.capture_text = options.capture_reasoning = options.capture_tool_calls = true;
  int ends = 0;
  std::string text, reasoning;
  std::unique_ptr<client::wire::Decoder> decoder = make(options, [&](client::Event&& ev) {
    expect(ends == 0, "nothing follows the end of a stream");
    if (const auto* piece = std::get_if<client::TextChunk>(&ev)) text += piece->text;
    if (const auto* piece = std::get_if<client::ReasoningChunk>(&ev)) reasoning += piece->text;
    if (const auto* end = std::get_if<client::End>(&ev)) {
      expect(end->text.value_or("") == text, "the answer's text is its pieces joined");
      expect(end->reasoning.value_or("") == reasoning, "the reasoning is its pieces joined");
    }
    if (std::holds_alternative<client::End>(ev) || std::holds_alternative<client::Error>(ev)) ++ends;
  });
  // As the client does: a JSON shape no reader expected fails the stream.
  ai::backend::sse::Parser parser(
      [&](ai::backend::sse::Event&& ev) {
        try {
          decoder->on_event(ev);
        } catch (const std::exception&) {
          decoder->fail(client::Error{});
        }
      },
      1 << 16);
  parser.feed(bytes);
  parser.finish();
  decoder->on_close();
  decoder->fail(client::Error{});
  expect(ends == 1, "a stream ends exactly once");
  return 0;
}

}  // namespace qv::fuzz
