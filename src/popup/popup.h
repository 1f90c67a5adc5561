#pragma once
// The state of the one floating card: a translation card, an explanation card
// or a failure shown in either. Touched only on the UI thread; the card view
// draws it and redraws after every change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "explain_text/explain_text.h"
#include "placement/card_frame.h"
#include "settings/settings.h"

namespace qv::popup {

inline constexpr std::string_view kTitleSelection = "划词翻译";
inline constexpr std::string_view kTitleScreenshot = "截图翻译";
inline constexpr std::string_view kTitleExplain = "AI 解释";

// What a failed card shows.
struct Failure {
  std::string message;
  bool open_settings = false;   // offer "打开设置"
  bool retry = false;           // offer "重试"
  std::uint8_t permission = 3;  // 3: none, the only kind produced here

  // The error's outermost message only; its causes are not shown.
  static Failure from(const Error& err);
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Waiting {
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Streaming {
  std::string text;
  friend bool operator==(const Streaming&, const Streaming&) = default;
};
struct Done {
  std::string text;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  Failure failure;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Phase = std::variant<Waiting, Streaming, Done, Failed>;

struct ModelTag {
  std::string model;  // the model reference the run used
  std::string label;  // its display label
};

struct PeekLoading {};
struct PeekLoaded {
  std::string body;
};
struct PeekFailed {
  std::string message;
};

// A note preview shown instead of the body.
struct NotePeek {
  std::variant<PeekLoading, PeekLoaded, PeekFailed> state;
  std::string note_id;
  std::string title;
  std::string snippet;  // the quoted passage to find in the note
  bool copied = false;
};

// One source of the run, as the engine sent it.
struct Citation {
  std::string id;  // "n1", "w2", …
  std::string title;
  std::string domain;
  std::string snippet;
  std::optional<std::string> url;
  std::optional<std::string> note_id;
};

// The source line as last fitted to the card width.
struct SourceCache {
  std::string text;
  std::uint64_t width = 0;
  std::size_t source_len = 0;
};

// Kept from opening, for placing the card again when its size changes.
struct Placement {
  placement::Anchor anchor;
  placement::Area area;
  bool above = false;
};

struct ReplaceIdle {};
struct ReplaceBusy {};
struct ReplaceFailed {
  std::string message;
};
using ReplaceState = std::variant<ReplaceIdle, ReplaceBusy, ReplaceFailed>;

// A scroll position; the view applies it to its scroll area and keeps it
// current so a redraw does not lose the place.
struct ScrollHandle {
  double x = 0;
  double y = 0;
};

using settings::CardSize;

struct Size {
  double width = 0;
  double height = 0;
};

struct Popup {
  std::string title;
  std::string source;
  Phase phase;
  std::string status;
  std::vector<std::string> notices;
  std::vector<Citation> citations;
  std::optional<std::string> copied_citation;
  std::vector<std::string> cited_ids;
  std::string note;
  ReplaceState replace_state;
  ScrollHandle body_scroll;
  std::optional<NotePeek> note_peek;
  ScrollHandle note_scroll;
  std::optional<SourceCache> source_cache;
  std::optional<ModelTag> model;
  ScrollHandle menu_scroll;
  std::optional<std::uint64_t> run;
  std::optional<std::uint64_t> measured_revision;
  std::optional<CardSize> saved_size;
  std::optional<Placement> placement;
  Size measured_size;
  std::uint64_t revision = 0;
  std::uint32_t settle_frames = 0;
  bool explanation = false;
  bool copied = false;
  bool replace_available = false;
  bool settled = false;
  bool source_expanded = false;
  bool pinned = false;
  bool menu_open = false;

  static Popup create(std::string_view title, std::string source, Phase phase, std::string note);

  // Prepares an open explanation card for a new run; title, source, pin,
  // placement and measured size stay.
  void restart_explain(std::uint64_t run_id, ModelTag tag);

  // The answer's projection over this card's citations, streaming exactly in
  // the Streaming phase.
  explain_text::Projected projected(std::string_view answer) const;

  // The answer an explanation card shows and copies: without the model's echo
  // of the selection, or the whole text when nothing else is left.
  std::string visible_answer(std::string_view text) const;

  // The first citation with `id`, if any.
  const Citation* citation(std::string_view id) const;

  // The source as the card shows it: whole when expanded, else its non-empty
  // trimmed lines joined by one space.
  std::string source_text() const;
};

// The first `n` characters of `chars` with trailing white space removed,
// followed by "…". `n` must not exceed the length.
std::string displayed_source(std::u32string_view chars, std::size_t n);

}  // namespace qv::popup
