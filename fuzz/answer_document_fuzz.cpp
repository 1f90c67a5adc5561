// The answer document: a final answer's projection and layout written into a
// text document as the card shows it. Whatever the model wrote: every answer
// block starts a document block, in order; only chips of the card's sources
// are clickable, each numbered by the chip order; and every link in the
// document is a chip or an address the answer named (its links, and Markdown
// links inside its fenced blocks), so no plain text, HTML or inline code
// becomes a link.
// Input: the answer, a NUL, then the source ids separated by new lines.
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <set>

#include "explain_text/layout.h"
#include "fuzz.h"
#include "popup/gui/detail/answer_document.h"

namespace {

using namespace qv;
using fuzz::expect;

void ensure_application() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_answer_document";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= text.size() && out.size() < 8;) {
    const auto end = std::min(text.find('\n', at), text.size());
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

void collect_anchors(const QTextDocument& doc, std::set<QString>& into) {
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) into.insert(it.fragment().charFormat().anchorHref());
}

// The addresses the answer names: its links, and what Markdown makes a link
// inside its fenced blocks (which the card reads as Markdown, HTML off).
std::set<QString> named_links(const std::vector<explain_text::Block>& blocks) {
  std::set<QString> named;
  for (const auto& block : blocks) {
    if (const auto* code = std::get_if<explain_text::CodeBlock>(&block)) {
      QTextDocument fenced;
      fenced.setMarkdown(QString::fromStdString(code->text),
                         QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                         QTextDocument::MarkdownNoHTML));
      collect_anchors(fenced, named);
      continue;
    }
    for (const auto& run : std::get<explain_text::TextBlock>(block).runs)
      if (const auto* link = std::get_if<explain_text::Link>(&run))
        named.insert(QString::fromStdString(link->url));
  }
  return named;
}

}  // namespace

// Fontconfig keeps its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ensure_application();
  const auto [answer, id_text] = fuzz::split(fuzz::text(data, size));
  popup::Popup card;
  card.explanation = true;
  std::vector<std::string> ids = lines(id_text);
  for (std::size_t i = 0; i < ids.size(); ++i)
    card.citations.push_back({ids[i], "title " + ids[i], "", "", std::nullopt, std::nullopt});
  card.phase = popup::Done{std::string(answer)};
  const explain_text::Projected projected = card.projected(answer);
  const auto blocks = explain_text::layout(projected.display);

  QTextDocument doc;
  std::vector<std::string> chip_ids;
  const auto starts =
      popup::gui::detail::write_answer(&doc, blocks, card, projected, popup::gui::light_palette(), chip_ids);

  expect(starts.size() == blocks.size(), "each answer block has its document block");
  for (std::size_t i = 0; i < starts.size(); ++i) {
    expect(starts[i] >= 0 && starts[i] < doc.blockCount(), "a block start lies in the document");
    if (i > 0) expect(starts[i] > starts[i - 1], "answer blocks follow one another");
  }
  for (const auto& id : chip_ids)
    expect(card.citation(id) != nullptr, "only the card's sources are clickable");

  const std::set<QString> named = named_links(blocks);
  std::set<QString> anchors, chip_anchors;
  collect_anchors(doc, anchors);
  for (const QString& href : anchors) {
    if (href.startsWith(QStringLiteral("#chip-")))
      chip_anchors.insert(href);
    else
      expect(named.contains(href), "every link is one the answer named");
  }
  for (std::size_t i = 0; i < chip_ids.size(); ++i)
    expect(chip_anchors.contains(popup::gui::detail::chip_anchor(i)), "every clickable chip has its anchor");
  expect(chip_anchors.size() == chip_ids.size(), "no chip anchor without a source");
  return 0;
}
