#pragma once
// The body of an explanation card. While the answer streams in, the card lays
// it out itself from the answer's blocks: text flows that keep chips next to
// their words, list markers, quotes and code blocks; only the blocks that
// changed since the last update are rebuilt. Once the answer is done it is one
// selectable text in the same look, its chips still opening their sources.
// Before any answer text is visible the body is the run's status line.

#include <functional>
#include <string>
#include <vector>

#include <QUrl>
#include <QWidget>

#include "explain_text/layout.h"
#include "popup/gui/detail/answer_view.h"
#include "popup/gui/detail/palette.h"
#include "popup/popup.h"

class QVBoxLayout;

namespace qv::popup::gui {

class TextView;

// A selectable Markdown view (raw HTML off, nothing loaded) at 15 px with
// 22 px lines in the primary text colour; links are reported to `on_link`.
TextView* markdown_view(const QString& id, const QString& markdown, const Palette& palette,
                        std::function<void(const QString&)> on_link, QWidget* parent);

class ExplainBody : public QWidget {
  Q_OBJECT
 public:
  // Opening a chip's source and opening a link, as the finished answer does.
  using Actions = detail::AnswerView::Actions;

  ExplainBody(Actions actions, QWidget* parent);

  void show_answer(const Popup& card, const std::string& text, bool streaming, const Palette& palette);

 private:
  // One block of the live layout as last built.
  struct Frame {
    QWidget* widget = nullptr;
    explain_text::Block block;
    int before = -1;                 // spacing class of the block before, -1 for none
    std::vector<std::string> chips;  // source id each chip opens, empty when inert
  };

  void show_status(const Popup& card);
  void show_final(const Popup& card, const std::string& visible);
  void show_live(const Popup& card, const explain_text::Projected& projected);
  void clear_live();
  QWidget* build_frame(std::size_t index, const Frame& frame, const Popup& card,
                       const explain_text::Projected& projected);
  QWidget* build_flow(std::size_t index, const explain_text::TextBlock& block, const Popup& card,
                      const explain_text::Projected& projected);
  QWidget* chip(std::size_t index, std::uint64_t n, std::size_t k, const Popup& card,
                const explain_text::Projected& projected);
  QWidget* link(std::size_t index, const explain_text::Link& run, std::size_t k);

  Actions actions_;
  const Palette* palette_ = nullptr;
  std::string citations_shown_;  // the citations the chips were built for
  TextView* status_ = nullptr;
  detail::AnswerView* final_ = nullptr;
  TextView* blank_ = nullptr;
  QWidget* live_ = nullptr;
  QVBoxLayout* live_layout_ = nullptr;
  std::vector<Frame> frames_;
};

}  // namespace qv::popup::gui
