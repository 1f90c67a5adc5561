/*
 * Holds what the provider adapters share: mapping finish reasons, reading JSON leniently,
 * collecting the answer and ending the stream. Decoder's text() and reasoning() store a piece in
 * the Capture and emit it as a chunk; finish() turns what was collected into the End event. Once
 * End or an Error is out, `finished_` makes later emits do nothing.
 */
#include "ai/backend/detail/wire.h"

#include <array>
#include <utility>

#include "core/json.h"

namespace qv::ai::backend::client {

// The match is exact and case-sensitive: "stop" and "STOP" have a row each, while "Stop" gives
// Other.
StopReason normalize_stop(std::string_view r) {
  struct Row {
    std::string_view name;
    StopReason stop;
  };
  // Keep the size equal to the number of rows. A larger one would add rows with an empty name, and
  // an empty reason would then map to Completed, the first enumerator.
  static constexpr std::array<Row, 20> kRows{{
      {"stop", StopReason::Completed},
      {"end_turn", StopReason::Completed},
      {"STOP", StopReason::Completed},
      {"length", StopReason::OutputLimit},
      {"max_tokens", StopReason::OutputLimit},
      {"MAX_TOKENS", StopReason::OutputLimit},
      {"incomplete", StopReason::OutputLimit},
      {"tool_calls", StopReason::ToolCall},
      {"function_call", StopReason::ToolCall},
      {"tool_use", StopReason::ToolCall},
      {"content_filter", StopReason::ContentFilter},
      {"refusal", StopReason::ContentFilter},
      {"SAFETY", StopReason::ContentFilter},
      {"RECITATION", StopReason::ContentFilter},
      {"BLOCKLIST", StopReason::ContentFilter},
      {"PROHIBITED_CONTENT", StopReason::ContentFilter},
      {"SPII", StopReason::ContentFilter},
      {"IMAGE_SAFETY", StopReason::ContentFilter},
      {"stop_sequence", StopReason::StopSequence},
      {"STOP_SEQUENCE", StopReason::StopSequence},
  }};
  for (const auto& row : kRows)
    if (row.name == r) return row.stop;
  return StopReason::Other;
}

namespace wire {

std::string str(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::size_t> index_of(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  // A negative, fractional or quoted index reads as none.
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::size_t>();
}

// Example, all with index 0: id "a" with "{" opens call 0, a piece without id adds "}" to it, id
// "b" opens call 1, and later pieces without id go to call 1.
std::size_t Capture::tool_piece(std::optional<std::size_t> index, std::string_view id, std::string_view name,
                                std::string_view arguments) {
  auto latest_with_index = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = calls_.size(); i-- > 0;)
      if (calls_[i].index == index) return i;
    return std::nullopt;
  };
  std::optional<std::size_t> pos;
  if (!id.empty()) {
    for (std::size_t i = 0; i < calls_.size() && !pos; ++i)
      if (calls_[i].id == id) pos = i;
    if (!pos && index) {
      // An id that comes later than the first piece joins the call of the same index, as long as
      // that call has no id yet.
      auto same = latest_with_index();
      if (same && calls_[*same].id.empty()) pos = same;
    }
  } else if (index) {
    pos = latest_with_index();
  } else if (!calls_.empty()) {
    // With neither id nor index, the piece continues the last call.
    pos = calls_.size() - 1;
  }
  if (!pos) {
    calls_.push_back(Pending{index, {}, {}, {}, {}});
    pos = calls_.size() - 1;
  }
  Pending& call = calls_[*pos];
  if (call.id.empty()) call.id.assign(id);
  if (call.name.empty()) {
    call.name.assign(name);
  } else if (!name.empty() && name != call.name) {
    call.name.append(name);  // a name streamed in pieces
  }
  // Fragments are joined unparsed; end() parses the whole.
  call.arguments.append(arguments);
  return *pos;
}

void Capture::tool_signature(std::size_t position, std::string signature) {
  // A position that tool_piece() did not return is ignored.
  if (position < calls_.size()) calls_[position].signature = std::move(signature);
}

End Capture::end(StopReason stop) const {
  End end;
  end.stop = stop;
  // A field is set only if it was asked for and something came in, so an answer without text gives
  // no value, not an empty string.
  if (options_.capture_text && has_text_) end.text = text_;
  if (options_.capture_reasoning && has_reasoning_) end.reasoning = reasoning_;
  if (options_.capture_tool_calls && !calls_.empty()) {
    std::vector<ToolCall> calls;
    for (const auto& p : calls_) {
      // A call that never received arguments keeps the empty object.
      ToolCall call{p.id, p.name, Json::object(), p.signature};
      if (!p.arguments.empty()) {
        // Arguments that are not JSON are kept as their text.
        auto parsed = json::parse(p.arguments);
        call.arguments = parsed ? std::move(*parsed) : Json(p.arguments);
      }
      calls.push_back(std::move(call));
    }
    end.calls = std::move(calls);
  }
  return end;
}

void Decoder::text(std::string t) {
  // An empty text still says the answer has begun (servers open with one).
  if (!t.empty()) capture_.text(t);
  emit(TextChunk{std::move(t)});
}

void Decoder::reasoning(std::string t) {
  if (t.empty()) return;
  capture_.reasoning(t);
  emit(ReasoningChunk{std::move(t)});
}

void Decoder::finish(StopReason stop) {
  if (finished_) return;
  // Must come before the flag is set, since emit() drops everything once `finished_` is true.
  emit(capture_.end(stop));
  finished_ = true;
}

void Decoder::fail(Error err) {
  // The first ending stands: an error after End, or a second error, is dropped.
  if (finished_) return;
  emit(std::move(err));
  finished_ = true;
}

void Decoder::bad_payload() {
  Error err;
  err.kind = Error::Kind::Stream;
  err.text = "the event stream carried data that is not JSON";
  fail(std::move(err));
}

}  // namespace wire
}  // namespace qv::ai::backend::client
