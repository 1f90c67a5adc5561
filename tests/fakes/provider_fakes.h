#pragma once
// Fake model providers for the chat client: OpenAI-compatible Chat Completions,
// Anthropic Messages and Gemini streamGenerateContent, each streaming its
// documented server-sent event format from a FakeServices instance. Pieces are
// built one by one so a test can split tool calls, add keep-alive lines, put an
// error in the middle, stop the connection or go silent.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"

namespace qv::test::providers {

using Json = nlohmann::ordered_json;

inline constexpr const char* kOpenAiPath = "/v1/chat/completions";
inline constexpr const char* kAnthropicPath = "/v1/messages";
inline constexpr const char* kGatewayChatPath = "/api/gateway/v2/chat/completions";
// Gemini's path for a model: /v1beta/models/<model>:streamGenerateContent (query alt=sse).
std::string gemini_path(std::string_view model);

// One event of each format, as sent on the wire.
std::string openai_chunk(const Json& delta, const Json& finish_reason = nullptr);
std::string openai_done();
std::string anthropic_event(std::string_view type, Json body = Json::object());
std::string gemini_chunk(const Json& parts, std::string_view finish_reason = {});
std::string comment(std::string_view text = "keep-alive");

struct Call {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
};

// A whole answer: the text in the given pieces, the reasoning (if any) first, then
// the calls, each call's arguments split over two events; then the finish.
struct Answer {
  std::vector<std::string> text;
  std::vector<Call> calls;
  std::string reasoning;
  std::string finish;  // the provider's own finish reason; empty: the usual one
};
std::vector<Chunk> openai_answer(const Answer& a);
std::vector<Chunk> anthropic_answer(const Answer& a);
std::vector<Chunk> gemini_answer(const Answer& a);

enum class Ending {
  Close,   // the body ends properly
  Drop,    // the connection closes in the middle of the chunked body
  Silent,  // nothing more is sent until the fake stops
};

// Streams the pieces as text/event-stream with the given ending.
FakeServices::Handler sse(FakeServices& fake, std::vector<Chunk> chunks, Ending ending = Ending::Close);

// Streams `head`, then `repeated` again and again until the client goes away
// or the fake stops: a provider that never stops trickling.
FakeServices::Handler endless(std::vector<Chunk> head, std::string repeated);

// The gateway's managed chat completions with a short streamed answer, for the
// standalone fake.
void add_managed_chat_defaults(FakeServices& fake);

}  // namespace qv::test::providers
