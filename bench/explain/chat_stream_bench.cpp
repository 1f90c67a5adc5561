// The chat client reading a long answer from a local server: the time per
// delta should stay flat as the answer grows (linear total cost).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai/backend/client.h"
#include "fakes/provider_fakes.h"

namespace {

namespace client = qv::ai::backend::client;
namespace pf = qv::test::providers;

void BM_ChatStream(benchmark::State& state) {
  const auto deltas = static_cast<std::size_t>(state.range(0));
  qv::test::FakeServices fake;
  pf::Answer answer;
  // The marker number cycles through w1 to w9: delta 0 carries [w1], delta 8 [w9] and delta 9 [w1]
  // again.
  for (std::size_t i = 0; i < deltas; ++i)
    answer.text.push_back("文本片段 [w" + std::to_string(i % 9 + 1) + "] ");
  fake.on("POST", pf::kOpenAiPath, pf::sse(fake, pf::openai_answer(answer)));
  const client::Target target{fake.url() + "/v1/", std::string("sk-bench-0123456789"), &client::kOpenAiFormat,
                              "m"};
  client::Options options;
  options.capture_text = true;

  std::size_t seen = 0;
  for (auto _ : state) {
    auto stream = client::Client().stream(target, {}, options);
    for (;;) {
      auto next = (*stream)->next(std::chrono::seconds(30));
      // Any status but Ready ends the read, be it the normal end or a failure, so only the count
      // checked after the loop tells a whole answer from a cut one.
      if (next.status != client::Stream::Status::Ready) break;
      if (std::holds_alternative<client::TextChunk>(*next.event)) ++seen;
    }
  }
  // The count runs on across iterations: 256 deltas over 3 iterations must give 768 text chunks,
  // one per delta.
  if (seen != deltas * state.iterations()) state.SkipWithError("deltas lost");
  state.SetComplexityN(static_cast<benchmark::IterationCount>(deltas));
  // The rate flag scales by iterations and divides by time; inverting gives seconds per delta, so
  // 1024 deltas in 2 ms show about 1.95 µs.
  state.counters["per_delta"] =
      benchmark::Counter(static_cast<double>(deltas),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Sizes run 256, 1024, 4096, 16384. Wall time counts the waits on the server, which this thread's
// CPU time would miss.
BENCHMARK(BM_ChatStream)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
