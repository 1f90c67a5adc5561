// The explanation body: the live layout while an answer streams in, the final
// Markdown view, chips and links.
#include "popup/gui/detail/explain_body.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <fmt/format.h>

#include "popup/gui/card_fixture.h"
#include "popup/gui/detail/answer_document.h"
#include "popup/gui/detail/answer_view.h"
#include "popup/gui/detail/explain_parts.h"
#include "popup/gui/detail/inline_flow.h"
#include "popup/gui/detail/palette.h"
#include "support/gui/layout_check.h"

namespace qv::popup::gui {
namespace {

// The last character is deliberately not ASCII: an address that gets percent-encoded on its way to
// the opener no longer equals this string.
const std::string kWikiUrl = "https://zh.wikipedia.org/wiki/熵";

// Adds explanation cards with a fixed set of sources to the card fixture, a log of opened
// addresses, and access to the blocks of the live layout.
class ExplainBodyTest : public CardViewTest {
 protected:
  // The sources are a note without an address, a web page and an ftp address. Chip numbers come
  // from the order in which an answer cites them and not from this list.
  static Popup explanation(Phase phase, std::string source = "熵") {
    auto card = Popup::create(kTitleExplain, std::move(source), std::move(phase), "");
    card.explanation = true;
    card.model = ModelTag{"follow", "Tovix Flash"};
    card.citations = {
        Citation{"n1", "熵的笔记", "", "熵是混乱度", std::nullopt, "not-a-note"},
        Citation{"w1", "维基百科：熵", "zh.wikipedia.org", "", kWikiUrl, std::nullopt},
        Citation{"w2", "FTP 上的讲义", "files.example.com", "", "ftp://files.example.com/a", std::nullopt},
    };
    return card;
  }

  // The hook captures the fixture, so the log is a member: it outlives the views, which are locals
  // of the tests.
  CardHooks recording_hooks() {
    CardHooks hooks;
    hooks.open_url = [this](const std::string& url) { opened.push_back(url); };
    return hooks;
  }

  // The live layout's block frames, in order.
  static std::vector<QWidget*> frames(CardView& view) {
    // The result is empty when the card has no live layout. The pointers belong to the view and
    // can go stale with the next notify().
    QWidget* live = find(view, "explain-live");
    std::vector<QWidget*> out;
    for (int i = 0; live && i < live->layout()->count(); ++i)
      out.push_back(live->layout()->itemAt(i)->widget());
    return out;
  }

  // The card's picture, once nothing in it is out of place.
  static void shoot(CardView& view, const std::string& name) {
    SCOPED_TRACE(name);
    // EXPECT lets the function go on after a fault, so the picture that shows it is saved as well.
    EXPECT_EQ(qv::test::layout_faults(view), std::vector<std::string>{});
    save(view, name.c_str());
  }

  std::vector<std::string> opened;
};

TEST_F(ExplainBodyTest, BeforeAnyAnswerTextTheBodyIsTheStatusLine) {
  // The answer so far only repeats the selection.
  const std::string selection = "量子纠缠是一种量子力学现象";
  // The streamed text is the selection plus a blank line, and the same selection is the card's
  // source. None of it counts as answer yet, so the live layout stays hidden.
  auto card = explanation(Streaming{selection + "\n\n"}, selection);
  card.status = "正在调用 搜索笔记：纠缠";
  auto view = open(card);
  auto* status = find<QTextBrowser>(*view, "explain-status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->toPlainText(), "正在调用 搜索笔记：纠缠");
  EXPECT_FALSE(find(*view, "explain-live")->isVisible());

  // Without a status the line falls back to a general text. The widget found before is still the
  // one in use after notify().
  view->card().status.clear();
  view->notify();
  EXPECT_EQ(status->toPlainText(), "正在生成…");
}

TEST_F(ExplainBodyTest, FinalAnswerKeepsItsChipsAndOpensAddressesAsWritten) {
  // Four chips are expected: n1, w1 and w2 in braces are numbered 1 to 3, and the later [w1]
  // repeats number 2. The a[1] inside the code fence looks like a citation but has to stay code.
  auto view = open(explanation(Done{"熵{{cite:n1}}是混乱度{{cite:w1}}，另见{{cite:w2}}。\n\n"
                                    "```\na[1] = 2\n```\n\n再说一次 [w1]，见 " +
                                    kWikiUrl}),
                   recording_hooks());
  auto* final_view = find<detail::AnswerView>(*view, "explanation");
  ASSERT_NE(final_view, nullptr);
  EXPECT_TRUE(final_view->isVisible());
  EXPECT_FALSE(find(*view, "explain-live")->isVisible());

  // Copying a selection gives the chips as bracketed numbers.
  final_view->selectAll();
  view->copy();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith(QStringLiteral("熵[1]是混乱度[2]，另见[3]。"))) << copied.toStdString();
  EXPECT_TRUE(copied.contains(QStringLiteral("a[1] = 2"))) << copied.toStdString();

  // Every chip with a source is an anchor; the address is kept as written.
  QStringList anchors;
  // The fragments are visited in document order and each address is kept once, so the list also
  // fixes the order of the anchors.
  for (QTextBlock b = final_view->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (f.isAnchor() && !anchors.contains(f.anchorHref())) anchors.append(f.anchorHref());
    }
  }
  const QString wiki = QString::fromStdString(kWikiUrl);
  // Chip anchors count positions and not sources: the second w1 chip has index 3 although it
  // shares its source with index 1. The bare address comes last, under its own text.
  EXPECT_EQ(anchors, (QStringList{detail::chip_anchor(0), detail::chip_anchor(1), detail::chip_anchor(2),
                                  detail::chip_anchor(3), wiki}));
  emit final_view->anchorClicked(QUrl(wiki));
  // Index 1 is the first w1 chip, so it opens the same address as the bare link emitted before it,
  // and the log holds that address twice.
  emit final_view->anchorClicked(QUrl(detail::chip_anchor(1)));
  EXPECT_EQ(opened, (std::vector<std::string>{kWikiUrl, kWikiUrl}));
  shoot(*view, "explain-final-light");
}

TEST_F(ExplainBodyTest, AFenceThatIsNoneKeepsItsListLinesAsText) {
  // A backquote in the info line makes it no fence: its lines read as
  // Markdown, and the list among them belongs to the document they were read into.
  const std::string answer = "```a`b\n- one\n- two\n";
  const Popup card = explanation(Done{answer});
  const explain_text::Projected projected = card.projected(answer);
  QTextDocument doc;
  std::vector<std::string> chip_ids;
  // This calls the writer without a card view, in the order it needs: project the answer, lay out
  // the projected text, then write the blocks into the document.
  detail::write_answer(&doc, explain_text::layout(projected.display), card, projected, light_palette(),
                       chip_ids);
  const QString text = doc.toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("one")) && text.contains(QStringLiteral("two")))
      << text.toStdString();
}

TEST_F(ExplainBodyTest, ChipsShowTheirSourceAndOpenIt) {
  auto view =
      open(explanation(Streaming{
               "笔记里说{{cite:n1}}，网页说{{cite:w1}}，还有\uE0009\uE001和 ftp{{cite:w2}} 见 " + kWikiUrl}),
           recording_hooks());
  // The names hold the block, the cited number and a running count within the block. Links share
  // that count, so the address after four chips is ex-0-link-5.
  auto* note = find<detail::Chip>(*view, "ex-0-cite-1-1");
  auto* web = find<detail::Chip>(*view, "ex-0-cite-2-2");
  auto* past = find<detail::Chip>(*view, "ex-0-cite-9-3");
  auto* ftp = find<detail::Chip>(*view, "ex-0-cite-3-4");
  ASSERT_TRUE(note && web && past && ftp);
  EXPECT_EQ(note->toolTip(), "笔记《熵的笔记》");
  EXPECT_EQ(web->toolTip(), QStringLiteral("维基百科：熵\n%1").arg(QString::fromStdString(kWikiUrl)));
  EXPECT_EQ(ftp->toolTip(), "FTP 上的讲义\nftp://files.example.com/a");
  EXPECT_EQ(web->text, light_palette().accent);
  EXPECT_EQ(web->cursor().shape(), Qt::PointingHandCursor);

  // Number 9 is past the cited ids: grey, no tooltip, and a click does nothing.
  EXPECT_EQ(past->text, light_palette().secondary_text);
  EXPECT_TRUE(past->toolTip().isEmpty());
  EXPECT_NE(past->cursor().shape(), Qt::PointingHandCursor);
  click(past);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(view->card().note_peek);

  // Addresses reach the opener as written, not percent-encoded.
  click(web);
  EXPECT_EQ(opened, std::vector<std::string>{kWikiUrl});
  // The bare address goes through the same hook as the chip, so the log now holds the same string
  // twice.
  click(find(*view, "ex-0-link-5"));
  EXPECT_EQ(opened, (std::vector<std::string>{kWikiUrl, kWikiUrl}));
  click(note);
  ASSERT_TRUE(view->card().note_peek);
  // The note id is passed on as it stands; it need not look like a number for the peek to open.
  EXPECT_EQ(view->card().note_peek->note_id, "not-a-note");
}

TEST_F(ExplainBodyTest, LinesBreakOnlyWhereTheRulesAllow) {
  const QString closing = QStringLiteral("!),.:;?]’”…！），：；？、。》」』");
  const struct {
    const char* name;
    std::string answer;
  } rows[] = {
      {"closing punctuation stays with the word before",
       "温度升高时分子运动加快，系统的熵增大。能量分散得越开，熵就越大。孤立系统的熵永不减少！为什么？因为…"
       "…"},
      {"an opening bracket stays with what follows",
       "熵（entropy）是《热力学》中的「重要」概念，用来度量（无序）程度，也叫“混乱度”。"},
      {"a chip stays with the text before it",
       "熵增{{cite:n1}}是自发过程{{cite:w1}}的方向{{cite:n1}}，宇宙的熵{{cite:w1}}一直在增加{{cite:n1}}"},
      {"a full stop and its space after a chip stay on the chip's line",
       "The entropy of the system grows here{{cite:n1}}. Then more words follow{{cite:w1}}, and more words "
       "after them{{cite:n1}}; until the line ends{{cite:w1}}: so it goes on and on{{cite:n1}}."},
      {"a link label moves as a whole",
       "参见 [the entropy article on the English wikipedia](https://en.wikipedia.org/wiki/Entropy) 了解更多"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto view = open(explanation(Streaming{row.answer}));
    auto* flow = view->findChild<detail::FlowBlock*>();
    ASSERT_NE(flow, nullptr);
    // Only the last row has a link; for the others this is null and the width check is skipped.
    auto* link = view->findChild<detail::LinkLabel*>();
    bool wrapped = false;
    // Steps of 3 px from 90 to 420 give 111 widths per row, so line ends fall at many different
    // places in the text.
    for (int width = 90; width <= 420; width += 3) {
      flow->resize(width, flow->height());
      const QStringList lines = flow->line_texts();
      wrapped = wrapped || lines.size() > 1;
      for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines.join(" | ").toStdString());
        const QString& line = lines[i];
        if (i > 0) {
          EXPECT_FALSE(closing.contains(line.front())) << width;
          // line_texts() writes a chip as its name in angle brackets, so a line that starts with
          // this prefix starts with a chip.
          EXPECT_FALSE(line.startsWith(QStringLiteral("<ex-0-cite"))) << width;
        }
        // The last line is left out, since no text follows it that an opening bracket could be
        // parted from.
        if (i + 1 < lines.size()) {
          EXPECT_FALSE(QStringLiteral("([（「『《“‘").contains(line.back())) << width;
        }
      }
      // Never cut while the line has room for the whole label.
      if (link && link->sizeHint().width() <= width) {
        EXPECT_EQ(link->width(), link->sizeHint().width()) << width;
      }
    }
    // If no width had made the text wrap, the checks on line starts and ends would have passed
    // without testing anything.
    EXPECT_TRUE(wrapped);
  }
}

TEST_F(ExplainBodyTest, BlocksGetTheirSpacingMarkersAndIds) {
  auto view = open(explanation(
      Streaming{"# 标题\n- 一级\n```\nx = [1]\n```\n  - 二级\n    - 三级\n1、第一\n> 引用的话\n段落"}));
  const std::vector<QWidget*> f = frames(*view);
  ASSERT_EQ(f.size(), 8u);
  // The first block has no space above it. An item right after a heading or another item gets 6 px
  // and the rest get 12, so the item after the code block has 12 again.
  const int above[] = {0, 6, 12, 12, 6, 6, 12, 12};
  for (std::size_t i = 0; i < f.size(); ++i)
    EXPECT_EQ(f[i]->layout()->contentsMargins().top(), above[i]) << i;
  EXPECT_EQ(f[0]->y(), 0);

  // The number in the name is the block's index: heading 0, first item 1, code 2. The [1] in the
  // code is not turned into a chip.
  auto* code = find<QTextBrowser>(*view, "explain-code-2");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->toPlainText().trimmed(), "x = [1]");

  const struct {
    std::size_t frame;
    const char* marker;
    // Each list level indents by 16 px, giving 0, 16 and 32. Bullets have a 16 px column and the
    // number 22 px. The marker written as "1、" is shown as "1.".
    int indent, column;
  } lists[] = {{1, "•", 0, 16}, {3, "◦", 16, 16}, {4, "◦", 32, 16}, {5, "1.", 0, 22}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.marker);
    auto* marker = f[l.frame]->findChild<QLabel*>();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->text(), QString::fromUtf8(l.marker));
    EXPECT_EQ(marker->x(), l.indent);
    EXPECT_EQ(marker->width(), l.column);
  }
  // The quote's text sits 12 px right of its 2 px border.
  EXPECT_EQ(f[6]->findChild<detail::FlowBlock*>()->x(), 14);
}

TEST_F(ExplainBodyTest, OnlyTheBlocksThatChangedAreRebuilt) {
  auto view = open(explanation(Streaming{"第一段{{cite:n1}}\n第二段"}));
  const std::vector<QWidget*> before = frames(*view);
  ASSERT_EQ(before.size(), 2u);
  // Text added without a line break extends the last block, so only that one may be replaced. Kept
  // blocks are recognised by an unchanged widget address; the old pointers are compared but never
  // followed.
  std::get<Streaming>(view->card().phase).text += "还在写";
  view->notify();
  std::vector<QWidget*> after = frames(*view);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);

  // A new line adds a third block and leaves the second as it was, so both earlier widgets have to
  // survive.
  std::get<Streaming>(view->card().phase).text += "\n第三段";
  view->notify();
  const std::vector<QWidget*> third = frames(*view);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[0], after[0]);
  EXPECT_EQ(third[1], after[1]);

  // New sources change what the chips open: every block is built again.
  view->card().citations.pop_back();
  view->notify();
  EXPECT_NE(frames(*view)[0], third[0]);
}

TEST_F(ExplainBodyTest, PicturesOfAStreamingAndAFinalAnswer) {
  const std::string answer =
      "## 熵是什么\n"
      "熵是描述系统**混乱程度**的物理量{{cite:n1}}。孤立系统的熵永不减少{{cite:w1}}，这就是热力学第二定律。\n"
      "- 统计力学里，熵与微观状态数 `Ω` 有关：`S = k ln Ω`{{cite:w1}}\n"
      "  - 微观状态越多，熵越大\n"
      "1. 信息论里的熵（Shannon entropy）度量不确定性\n"
      "> 能量总是从集中走向分散。\n"
      "```python\nimport math\nS = k * math.log(omega)\n```\n"
      "详见 https://zh.wikipedia.org/wiki/熵 和 [维基百科条目](https://en.wikipedia.org/wiki/Entropy)。";
  for (const bool dark : {false, true}) {
    // The light pass comes first, because the dark palette stays in force for the rest of the
    // test, including the pictures after the loop.
    if (dark) use_dark();
    const char* theme = dark ? "dark" : "light";
    auto streaming = open(explanation(Streaming{answer}, "entropy"));
    shoot(*streaming, fmt::format("explain-streaming-{}", theme));
    auto done = open(explanation(Done{answer}, "entropy"));
    shoot(*done, fmt::format("explain-done-{}", theme));
  }
  // A chip right after a bare address, and an answer longer than the card.
  auto after_address =
      open(explanation(Streaming{"详见 https://example.com/a {{cite:w1}}. Then more words follow here."}));
  shoot(*after_address, "explain-chip-after-address");
  std::string long_answer;
  for (int i = 1; i <= 12; ++i) {
    // fmt reads doubled braces as single ones, so four in the format string leave the two that a
    // citation needs.
    long_answer += fmt::format(
        "## 第 {} 节\n熵是描述系统混乱程度的物理量{{{{cite:n1}}}}，孤立系统的熵永不减少"
        "{{{{cite:w1}}}}。The entropy of an isolated system never decreases.\n",
        i);
  }
  auto long_card = open(explanation(Streaming{long_answer}));
  shoot(*long_card, "explain-long-streaming");
  // The same card goes from streaming to done, so the final view has to take over from the live
  // layout in an open window, which the pictures of freshly opened cards do not cover.
  long_card->card().phase = Done{long_answer};
  // The revision is raised by hand because the phase was changed directly; settle() then gives the
  // card time to measure the finished answer before the picture is taken.
  ++long_card->card().revision;
  long_card->notify();
  settle(*long_card);
  shoot(*long_card, "explain-long-done");
}

}  // namespace
}  // namespace qv::popup::gui
