#pragma once
// What crosses the boundary between an explanation run and whoever shows it:
// the request that starts a run, the events it sends back and the sources
// shown under an answer.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv::ai {

// The request that starts one explanation run.
struct Job {
  std::string text;      // the text to explain, as the caller prepared it
  std::string token;     // the user's note-service token
  std::string language;  // answer-language code (settings' primary_language)
  std::string model;     // model reference, e.g. "follow"
  std::string prompt;    // the user's explanation prompt; empty: the built-in one
  bool web_search = false;
  bool notes = false;
  bool tools_allowed = false;
};

// One source shown under an answer.
struct Source {
  std::string id;  // "n1", "w2", ...: what the answer's citation markers name
  std::string title;
  std::string domain;  // web pages only; empty for notes
  std::string snippet;
  std::optional<std::string> url;
  std::optional<std::string> note_id;

  friend bool operator==(const Source&, const Source&) = default;
};

namespace event {

// The current progress line; replaces the previous one.
struct Status {
  std::string text;
  friend bool operator==(const Status&, const Status&) = default;
};
// A remark kept beside the answer (a skipped search, a kept partial answer).
struct Notice {
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};
// The model produced a piece of reasoning; its text is not forwarded.
struct Thinking {
  friend bool operator==(const Thinking&, const Thinking&) = default;
};
// The next non-empty piece of answer text.
struct Delta {
  std::string text;
  friend bool operator==(const Delta&, const Delta&) = default;
};
// A tool call starts: the tool name as the model gave it and the shown query.
struct ToolCall {
  std::string name;
  std::string query;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
// The tool call of that name has finished.
struct ToolDone {
  std::string name;
  friend bool operator==(const ToolDone&, const ToolDone&) = default;
};
// The run's whole source list so far, in numbering order.
struct Sources {
  std::vector<Source> list;
  friend bool operator==(const Sources&, const Sources&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
// The run failed; the text is shown to the user. `open_settings` marks a failure
// the user mends in the settings (a missing or rejected token or key), decided
// where the failure arises. `cause`, when there is one, is why it failed: never
// shown on the card, it goes to standard error and into the error chain.
struct Failed {
  Failed(std::string text_ = {}, bool open_settings_ = false, std::string cause_ = {})
      : text(std::move(text_)), open_settings(open_settings_), cause(std::move(cause_)) {}
  std::string text;
  bool open_settings = false;
  std::string cause;
  friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace event

using Event = std::variant<event::Status, event::Notice, event::Thinking, event::Delta, event::ToolCall,
                           event::ToolDone, event::Sources, event::Done, event::Failed>;

// A readable one-line form of an event, for test failure messages and diagnostics.
std::string describe(const Event& e);

}  // namespace qv::ai
