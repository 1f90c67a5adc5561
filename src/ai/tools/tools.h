#pragma once
// The two searches that feed an explanation with sources, both served by the AI
// gateway: a web search and a search of the user's notes. Blocking and
// stateless; the agent runs them off its own thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/http/http.h"
#include "ai/tools/search_hit.h"

namespace qv::ai::tools {

using Hits = std::expected<std::vector<SearchHit>, http::CallError>;

// What the agent and `execute` use: 5 web hits, 6 note hits, 8 s per search.
inline constexpr std::uint32_t kWebLimit = 5;
inline constexpr std::uint32_t kNotesTopK = 6;
inline constexpr std::chrono::milliseconds kSearchTimeout = std::chrono::seconds(8);

Hits search_web(std::string_view token, std::string_view query, std::uint32_t limit,
                std::chrono::milliseconds timeout);
Hits search_notes(std::string_view token, std::string_view query, std::uint32_t top_k,
                  std::chrono::milliseconds timeout);

// Hits, or a text handed back to the model as the tool's result. Never fails.
using ToolResult = std::variant<std::vector<SearchHit>, std::string>;
ToolResult execute(std::string_view name, std::string_view arguments, std::string_view token,
                   std::chrono::milliseconds timeout = kSearchTimeout);

// The query of a tool call's arguments (JSON text, possibly serialised twice);
// empty when there is none.
std::string query_arg(std::string_view arguments);

// Reading of the gateway's replies (the value inside the reply envelope).
std::vector<SearchHit> read_web_hits(const nlohmann::ordered_json& reply, std::uint32_t limit);
std::vector<SearchHit> read_note_hits(const nlohmann::ordered_json& reply, std::uint32_t top_k);

}  // namespace qv::ai::tools
