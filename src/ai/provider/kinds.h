#pragma once
// The kinds of model provider, one row each in kinds.cpp: how ai-config.json
// names a kind (a provider's `sdk_provider_id`), the wire format its chat calls
// speak, and how its base URL is completed. Every question about a kind is
// answered there. A kind that speaks a known format is one row; a new format is
// its row, its adapter (one file under ai/backend that defines its Format) and
// its line below.

#include <span>
#include <string_view>

namespace qv::ai::backend::client {
// A wire format of the chat client: how a call is sent and how its streamed
// reply is read (ai/backend/detail/wire.h).
struct Format;
extern const Format kOpenAiFormat;     // OpenAI-compatible Chat Completions, openai.cpp
extern const Format kAnthropicFormat;  // Anthropic Messages, anthropic.cpp
extern const Format kGeminiFormat;     // Gemini streamGenerateContent, gemini.cpp
}  // namespace qv::ai::backend::client

namespace qv::ai::provider {

struct Kind {
  // As synced: lower case, no white space (checked at compile time). Empty in
  // the fallback row, which stands for every id no other row names.
  std::string_view sdk_id;
  const backend::client::Format* format;
  // The base path given to a URL that has none ("/v1"); empty: it stays without.
  std::string_view default_path;
  // The kind's own API host, where a "/v1" path is a legacy spelling of the root.
  std::string_view own_host;
};

// Every kind, the fallback first.
std::span<const Kind> kinds();

// The kind whose adapter a chat call uses: the id compared exactly as synced
// ("Anthropic" is not Anthropic).
const Kind& kind(std::string_view sdk_id);

// The kind as base URLs read it: white space around the id and the case of its
// ASCII letters do not count.
const Kind& url_kind(std::string_view sdk_id);

}  // namespace qv::ai::provider
