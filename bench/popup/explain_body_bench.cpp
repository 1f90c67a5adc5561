// The explanation card while an answer streams in: the cost of one pump that
// brings 50 more characters into an answer of 1,000 to 40,000 characters, and
// of the switch to the Markdown view when the answer is done. The answer is
// made of paragraphs of about 120 characters with citations and blank lines
// between them, as models write, so the last
// block stays small while the answer grows: a pump's cost should follow the
// last block, not the whole answer. Offscreen, with the card shown.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>

#include "core/text.h"
#include "popup/gui/card_view.h"

namespace {

using namespace qv::popup;

std::string answer_of(std::size_t chars) {
  static const char* kCites[] = {"{{cite:n1}}", "{{cite:w1}}", "", "{{cite:w2}}"};
  std::string out = "## 熵\n";
  for (std::size_t i = 0; qv::text::char_count(out) < chars; ++i) {
    out += "熵是描述系统**混乱程度**的物理量，孤立系统的熵永不减少";
    out += kCites[i % 4];
    out += "。统计力学里它与微观状态数 `Ω` 有关，信息论里它度量不确定性（Shannon entropy）。\n\n";
  }
  return out;
}

Popup card_of(std::string answer) {
  auto card = Popup::create(kTitleExplain, "熵", Streaming{std::move(answer)}, "");
  card.explanation = true;
  card.citations = {
      Citation{"n1", "熵的笔记", "", "s", std::nullopt, "ab-1"},
      Citation{"w1", "维基百科", "zh.wikipedia.org", "s", "https://zh.wikipedia.org/", std::nullopt},
      Citation{"w2", "另一页", "example.com", "s", "https://example.com/", std::nullopt}};
  return card;
}

struct Shown {
  explicit Shown(std::string answer)
      : view(card_of(std::move(answer)), {}, gui::CardTimings{std::chrono::milliseconds(0)}) {
    view.resize(440 + 32, 460 + 32);
    view.show();
    for (int i = 0; i < 50; ++i) QApplication::processEvents();
  }
  // What the explanation pump does with a batch: change the phase, raise the
  // revision, bring the card up to date, and let the layout run.
  void apply(Phase phase) {
    view.card().phase = std::move(phase);
    ++view.card().revision;
    view.notify();
    QApplication::processEvents();
  }
  gui::CardView view;
};

void BM_Pump(benchmark::State& state) {
  const std::string base = answer_of(static_cast<std::size_t>(state.range(0)));
  // Two different 50-character tails, so every pump changes the last block.
  const std::string tails[] = {std::string("这一句是新到的五十个字符，") +
                                   "用来模拟一次泵送带来的增量文本内容而已，再补几个字凑足五十个。",
                               std::string("另一句也是新到的五十个字符，") +
                                   "同样用来模拟一次泵送的增量，文字不同以便最后一块总在变化呀。"};
  Shown shown(base);
  std::size_t i = 0;
  for (auto _ : state) shown.apply(Streaming{base + tails[i++ % 2]});
  state.counters["chars"] = static_cast<double>(qv::text::char_count(base));
}
BENCHMARK(BM_Pump)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_SwitchToMarkdown(benchmark::State& state) {
  const std::string answer = answer_of(static_cast<std::size_t>(state.range(0)));
  Shown shown(answer);
  for (auto _ : state) {
    state.PauseTiming();
    shown.apply(Streaming{answer});
    state.ResumeTiming();
    shown.apply(Done{answer});
  }
}
BENCHMARK(BM_SwitchToMarkdown)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
