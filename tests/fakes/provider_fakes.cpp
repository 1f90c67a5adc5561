/*
 * Builds the event streams of three chat providers and the handlers that send them. Small
 * functions format single events; the answer functions string these together in each provider's
 * order, turning one Answer into a list of chunks. That list goes to a handler, which ends the
 * body properly, breaks it off or falls silent, or which repeats a piece without end. The list can
 * be edited between the two steps.
 */
#include "fakes/provider_fakes.h"

#include <chrono>
#include <memory>

#include "fakes/defaults.h"

namespace qv::test::providers {
namespace {

// dump() escapes line breaks inside strings, so the JSON stays on one data line; the blank line
// after it ends the event.
std::string data_line(const Json& j) { return "data: " + j.dump() + "\n\n"; }

// Cuts near the middle and steps back over UTF-8 continuation bytes (10xxxxxx). A three-byte
// character in double quotes is 5 bytes: the cut starts at 2, inside the character, and moves to
// 1, giving the opening quote and then the rest. An empty string gives two empty halves, and a
// lone multi-byte character gives an empty first half.
std::pair<std::string, std::string> halves(const std::string& s) {
  // Split on a character boundary so each half stays valid UTF-8.
  std::size_t mid = s.size() / 2;
  while (mid > 0 && (static_cast<unsigned char>(s[mid]) & 0xC0) == 0x80) --mid;
  return {s.substr(0, mid), s.substr(mid)};
}

}  // namespace

std::string gemini_path(std::string_view model) {
  return "/v1beta/models/" + std::string(model) + ":streamGenerateContent";
}

// finish_reason is present in each chunk, as null until the closing one, so a client must test its
// value and not whether the key exists.
std::string openai_chunk(const Json& delta, const Json& finish_reason) {
  return data_line(
      Json{{"id", "chatcmpl-1"},
           {"object", "chat.completion.chunk"},
           {"created", 1700000000},
           {"model", "fake"},
           {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}});
}

// The end marker is not JSON, so a client has to recognise it before parsing the data.
std::string openai_done() { return "data: [DONE]\n\n"; }

// The type is written both on the event line and as the first key of the data. The body's keys are
// copied after it, so a "type" in the body would replace the one in the data but not the one on
// the event line.
std::string anthropic_event(std::string_view type, Json body) {
  Json data{{"type", type}};
  for (auto& [k, v] : body.items()) data[k] = v;
  return "event: " + std::string(type) + "\ndata: " + data.dump() + "\n\n";
}

std::string gemini_chunk(const Json& parts, std::string_view finish_reason) {
  Json cand{{"content", {{"parts", parts}, {"role", "model"}}}, {"index", 0}};
  // Unlike the OpenAI format, the key is left out altogether while there is no reason to report.
  if (!finish_reason.empty()) cand["finishReason"] = finish_reason;
  return data_line(Json{{"candidates", Json::array({cand})}, {"modelVersion", "fake"}});
}

// A line that starts with a colon is a comment in server-sent events: it keeps the connection busy
// but carries no event data.
std::string comment(std::string_view text) { return ": " + std::string(text) + "\n\n"; }

std::vector<Chunk> openai_answer(const Answer& a) {
  std::vector<Chunk> out;
  out.push_back({openai_chunk({{"role", "assistant"}, {"content", ""}})});
  if (!a.reasoning.empty()) out.push_back({openai_chunk({{"reasoning_content", a.reasoning}})});
  for (const auto& t : a.text) out.push_back({openai_chunk({{"content", t}})});
  for (std::size_t i = 0; i < a.calls.size(); ++i) {
    const auto& c = a.calls[i];
    auto [first, second] = halves(c.arguments);
    // The first event of a call carries its id and name, the second just the index and the
    // remaining arguments, so a client must join them by index. Arguments of "{}" arrive as "{"
    // and then "}", neither of which is valid JSON alone.
    out.push_back({openai_chunk(
        {{"tool_calls", Json::array({{{"index", i},
                                      {"id", c.id},
                                      {"type", "function"},
                                      {"function", {{"name", c.name}, {"arguments", first}}}}})}})});
    out.push_back({openai_chunk(
        {{"tool_calls", Json::array({{{"index", i}, {"function", {{"arguments", second}}}}})}})});
  }
  // An explicit finish wins; otherwise the reason follows from whether there are calls, even when
  // text was sent as well.
  std::string finish = !a.finish.empty() ? a.finish : a.calls.empty() ? "stop" : "tool_calls";
  out.push_back({openai_chunk(Json::object(), finish)});
  out.push_back({openai_done()});
  return out;
}

std::vector<Chunk> anthropic_answer(const Answer& a) {
  std::vector<Chunk> out;
  out.push_back(
      {anthropic_event("message_start", {{"message",
                                          {{"id", "msg_1"},
                                           {"type", "message"},
                                           {"role", "assistant"},
                                           {"content", Json::array()},
                                           {"model", "fake"},
                                           {"stop_reason", nullptr},
                                           {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}})});
  // One counter numbers the blocks across all kinds and moves on after each stop. With reasoning,
  // text and two calls the indexes are 0, 1, 2 and 3; without reasoning the text takes 0.
  std::size_t index = 0;
  if (!a.reasoning.empty()) {
    out.push_back(
        {anthropic_event("content_block_start",
                         {{"index", index}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}})});
    out.push_back({anthropic_event(
        "content_block_delta",
        {{"index", index}, {"delta", {{"type", "thinking_delta"}, {"thinking", a.reasoning}}}})});
    // The signature comes as a delta of its own inside the thinking block, so it must be sent
    // before that block's stop.
    out.push_back({anthropic_event(
        "content_block_delta",
        {{"index", index}, {"delta", {{"type", "signature_delta"}, {"signature", "sig=="}}}})});
    out.push_back({anthropic_event("content_block_stop", {{"index", index}})});
    ++index;
  }
  if (!a.text.empty()) {
    out.push_back({anthropic_event("content_block_start",
                                   {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}})});
    // A ping in the middle of an open block checks that a client passes over events without
    // content.
    out.push_back({anthropic_event("ping")});
    for (const auto& t : a.text)
      out.push_back({anthropic_event("content_block_delta",
                                     {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", t}}}})});
    out.push_back({anthropic_event("content_block_stop", {{"index", index}})});
    ++index;
  }
  for (const auto& c : a.calls) {
    auto [first, second] = halves(c.arguments);
    out.push_back({anthropic_event(
        "content_block_start",
        {{"index", index},
         {"content_block",
          {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", Json::object()}}}})});
    // The block starts with an empty input object; the real input follows as two pieces of JSON
    // text to be joined before parsing.
    for (const auto& part : {first, second})
      out.push_back({anthropic_event(
          "content_block_delta",
          {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}})});
    out.push_back({anthropic_event("content_block_stop", {{"index", index}})});
    ++index;
  }
  std::string finish = !a.finish.empty() ? a.finish : a.calls.empty() ? "end_turn" : "tool_use";
  // The stop reason comes after the last block has closed, and before message_stop.
  out.push_back(
      {anthropic_event("message_delta", {{"delta", {{"stop_reason", finish}, {"stop_sequence", nullptr}}},
                                         {"usage", {{"output_tokens", 15}}}})});
  out.push_back({anthropic_event("message_stop")});
  return out;
}

std::vector<Chunk> gemini_answer(const Answer& a) {
  std::vector<Chunk> out;
  if (!a.reasoning.empty())
    out.push_back({gemini_chunk(Json::array({{{"text", a.reasoning}, {"thought", true}}}))});
  for (const auto& t : a.text) out.push_back({gemini_chunk(Json::array({{{"text", t}}}))});
  // Calls are not split here: they share one chunk, with args as a JSON value instead of text.
  // Json::parse throws if a call's arguments are not valid JSON, the empty string included. The
  // call's id is not sent.
  if (!a.calls.empty()) {
    Json parts = Json::array();
    for (std::size_t i = 0; i < a.calls.size(); ++i) {
      Json part{{"functionCall", {{"name", a.calls[i].name}, {"args", Json::parse(a.calls[i].arguments)}}}};
      // Only the first call of a step carries the signature.
      if (i == 0) part["thoughtSignature"] = "c2lnLTE=";
      parts.push_back(std::move(part));
    }
    out.push_back({gemini_chunk(parts)});
  }
  out.push_back({gemini_chunk(Json::array({{{"text", ""}}}), !a.finish.empty() ? a.finish : "STOP")});
  return out;
}

FakeServices::Handler sse(FakeServices& fake, std::vector<Chunk> chunks, Ending ending) {
  switch (ending) {
    case Ending::Close:
      return fake.stream(std::move(chunks));
    // The extra chunk is the start of a comment, due an hour later, so the client sees an open
    // connection with nothing arriving.
    case Ending::Silent:
      // The wait ends when the fake stops.
      chunks.push_back({":", std::chrono::hours(1)});
      return fake.stream(std::move(chunks));
    case Ending::Drop:
      break;
  }
  // This path writes the chunks back to back and ignores their delays.
  return [chunks = std::move(chunks)](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // The position is made anew for each request, so a repeated request gets the stream from its
    // start. It is shared because the provider is called once per piece and has to remember where
    // it was.
    auto next = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider("text/event-stream",
                                     [chunks, next](std::size_t, httplib::DataSink& sink) {
                                       if (*next >= chunks.size())
                                         return false;  // closes without the last chunk of the body
                                       const Chunk& c = chunks[(*next)++];
                                       return sink.write(c.data.data(), c.data.size());
                                     });
  };
}

FakeServices::Handler endless(std::vector<Chunk> head, std::string repeated) {
  return [head = std::move(head), repeated = std::move(repeated)](const httplib::Request&,
                                                                  httplib::Response& res) {
    res.status = 200;
    auto next = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream", [head, repeated, next](std::size_t, httplib::DataSink& sink) {
          // Once the head is used up the position stays at its end and the repeated piece is
          // chosen each time. Delays in the head are ignored.
          const std::string& piece = *next < head.size() ? head[(*next)++].data : repeated;
          // False once the client has gone, which ends the response.
          return sink.write(piece.data(), piece.size());
        });
  };
}

void add_managed_chat_defaults(FakeServices& fake) {
  // Makes five events: the role, two pieces of text, the finish "stop" and the end marker.
  fake.on("POST", kGatewayChatPath, sse(fake, openai_answer({{"这是", "一个解释。"}, {}, {}, {}})));
}

QV_FAKE_DEFAULTS("managed chat", add_managed_chat_defaults);

}  // namespace qv::test::providers
