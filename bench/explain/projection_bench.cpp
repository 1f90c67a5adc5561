// Projection of a long answer with citations: the time per character should
// stay flat as the answer grows (linear total cost). 20,000 characters with 200
// citations is the reference size.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "explain_text/explain_text.h"

namespace {

// About `chars` characters with one citation per 100 characters, in the forms a
// model writes: markers, brackets, lenticular brackets and a sources label.
std::string answer_of(std::size_t chars) {
  static const char* kForms[] = {"{{cite:n1}}", "[w2]", "【n3】", " 来源：{{cite:w1}}"};
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; written < chars; ++i) {
    out += "这是一段解释文字，讲到了某个概念的来历、用途和常见的误解，还有一个 [普通括号] 与 {花括号}。";
    out += "再补充几句细节，说明它在实际工作里怎样使用，以及需要留意的地方与例外情况好了好了。";
    out += kForms[i % 4];
    out += "\n";
    written = qv::text::char_count(out);
  }
  return out;
}

void BM_Project(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  const std::string answer = answer_of(chars);
  const std::vector<std::string> ids = {"n1", "w1", "w2", "n3"};
  std::size_t cited = 0;
  for (auto _ : state) {
    auto p = qv::explain_text::project(answer, ids, false);
    cited = p.cited.size();
    benchmark::DoNotOptimize(p);
  }
  if (cited != ids.size()) state.SkipWithError("citations lost");
  state.SetComplexityN(static_cast<benchmark::IterationCount>(chars));
  state.counters["per_char"] =
      benchmark::Counter(static_cast<double>(chars),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Project)->RangeMultiplier(2)->Range(5000, 1280000)->Complexity(benchmark::oN);
BENCHMARK(BM_Project)->Arg(20000)->Name("BM_Project/reference_20000_chars_200_citations");

}  // namespace
