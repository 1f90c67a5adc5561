// Opening a source of an explanation from the card: notes in the card's note
// preview (fetched in the background), web pages through the URL opener,
// anything else by copying its title.
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "core/gui/background.h"
#include "core/text.h"
#include "explain_text/explain_text.h"
#include "popup/gui/card_view.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/note_preview.h"

namespace qv::popup::gui {

void CardView::open_citation(const std::string& id) {
  const Citation* c = card_.citation(id);
  if (!c) return;
  if (c->note_id) {
    open_note(*c->note_id, c->title, c->snippet);
  } else if (c->url) {
    open_link(q(*c->url));
  } else {
    QGuiApplication::clipboard()->setText(q(c->title));
    card_.copied_citation = c->id;
    notify();
  }
}

void CardView::open_note(const std::string& note_id, const std::string& title, const std::string& snippet) {
  if (card_.note_peek && card_.note_peek->note_id == note_id &&
      !std::holds_alternative<PeekFailed>(card_.note_peek->state)) {
    return;
  }
  card_.note_peek = NotePeek{PeekLoading{}, note_id, title, snippet, false};
  card_.note_scroll = ScrollHandle{};
  ++card_.revision;
  notify();

  const std::string token = hooks_.note_token ? hooks_.note_token() : std::string();
  ui::in_background(
      this, [token, note_id] { return tovix::fetch_note(token, note_id); },
      [this, note_id](const Result<tovix::Note>& result) { note_fetched(note_id, result); });
}

void CardView::note_fetched(const std::string& note_id, const Result<tovix::Note>& result) {
  // A preview closed or showing another note by now drops the result.
  if (!card_.note_peek || card_.note_peek->note_id != note_id) return;
  NotePeek& peek = *card_.note_peek;
  bool scroll = false;
  if (!result) {
    peek.state = PeekFailed{result.error().message()};
  } else {
    if (text::trim(peek.title).empty() || peek.title == "笔记") peek.title = result->title;
    const auto range = explain_text::locate_snippet(result->body, peek.snippet);
    scroll = range && !text::trim(std::string_view(result->body).substr(0, range->first)).empty();
    peek.state = PeekLoaded{result->body};
  }
  ++card_.revision;
  notify();
  if (scroll && preview_) preview_->scroll_to_passage();
}

}  // namespace qv::popup::gui
