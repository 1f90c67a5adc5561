// Where a recognition spends its time, per stage, for screenshot-like images of
// a few sizes; and whether resident memory settles over images of many sizes.
//
//   build/bench/bench_ocr [--benchmark_filter=...]
// Needs ImageMagick's `convert` and the Noto Sans CJK SC font to draw the images.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/detail/image.h"
#include "ocr/ocr.h"
#include "ocr/detail/pipeline.h"

namespace qv::ocr {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-ocr-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// Columns of mixed Chinese and English lines at a screen font size, like a
// screenshot of documents.
fs::path screenshot(int width, int height) {
  const fs::path out = work_dir() / fmt::format("shot-{}x{}.png", width, height);
  if (fs::exists(out)) return out;
  // No single quotes inside: the lines go into the shell command quoted.
  static const char* const kLines[] = {
      "光学字符识别把图片中的文字转换成可以编辑的文本。",
      "The engine detects text lines and reads each one.",
      "今天天气很好，我们去公园散步，顺便讨论项目进度。",
      "Release 1.30 fixes memory growth on new shapes.",
      "会议纪要：下周三下午两点在三楼会议室继续讨论。",
      "Open the settings window to change the hotkeys.",
  };
  std::string cmd = fmt::format("convert -size {}x{} xc:white -font Noto-Sans-CJK-SC -pointsize 16 -fill black", width, height);
  int n = 0;
  for (int x = 20; x + 420 <= width; x += 460)
    for (int y = 36; y + 10 <= height; y += 28) cmd += fmt::format(" -annotate +{}+{} '{}'", x, y, kLines[n++ % 6]);
  cmd += fmt::format(" '{}'", out.string());
  if (std::system(cmd.c_str()) != 0) {
    fmt::print(stderr, "cannot draw the benchmark image: {}\n", cmd);
    std::exit(1);
  }
  return out;
}

std::shared_ptr<Engine> shared_engine() {
  auto e = engine();
  if (!e) {
    fmt::print(stderr, "{}\n", e.error().message());
    std::exit(1);
  }
  return *e;
}

// One recognition split into its stages, as `recognize` runs them.
void BM_Recognize(benchmark::State& state) {
  const fs::path image = screenshot(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto eng = shared_engine();
  double decode = 0, total = 0, blocks = 0;
  StageTimes t;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto rgb = decode_image(image);
    decode += ms_since(start);
    if (!rgb) return state.SkipWithError(rgb.error().message().c_str());
    auto found = eng->detect(*rgb, Params{}, &t);
    if (!found) return state.SkipWithError(found.error().message().c_str());
    std::string text;
    for (const auto& b : *found) text += b + '\n';
    benchmark::DoNotOptimize(text);
    blocks = static_cast<double>(found->size());
    total += ms_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  const double model = t.detection_model + t.classification_model + t.recognition_model;
  state.counters["decode_ms"] = decode / n;
  state.counters["detection_ms"] = t.detection / n;
  state.counters["classification_ms"] = t.classification / n;
  state.counters["recognition_ms"] = t.recognition / n;
  state.counters["rest_ms"] = (total - decode - t.detection - t.classification - t.recognition) / n;
  state.counters["detection_onnx_ms"] = t.detection_model / n;
  state.counters["classification_onnx_ms"] = t.classification_model / n;
  state.counters["recognition_onnx_ms"] = t.recognition_model / n;
  state.counters["onnx_ms"] = model / n;
  state.counters["outside_onnx_pct"] = 100.0 * (total - model) / total;
  state.counters["blocks"] = blocks;
}
BENCHMARK(BM_Recognize)
    ->Args({800, 600})
    ->Args({1366, 768})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Recognitions of twenty different sizes; resident memory must level off.
void BM_MemoryOverTwentySizes(benchmark::State& state) {
  const cv::Mat base = cv::imread(screenshot(2560, 1440).string());
  std::vector<fs::path> images;
  for (int i = 0; i < 20; ++i) {
    const int w = 480 + i * 64, h = 320 + i * 36;
    cv::Mat scaled;
    cv::resize(base(cv::Rect(0, 0, std::min(w, base.cols), std::min(h, base.rows))), scaled, cv::Size(w, h));
    images.push_back(work_dir() / fmt::format("size-{:02}.png", i));
    cv::imwrite(images.back().string(), scaled);
  }
  // The sizes once growing, then once more shrinking: a second pass must not add memory.
  for (auto _ : state) {
    for (std::size_t n = 0; n < 2 * images.size(); ++n) {
      const std::size_t i = n < images.size() ? n : 2 * images.size() - 1 - n;
      auto text = recognize(images[i]);
      if (!text) return state.SkipWithError(text.error().message().c_str());
      if (n == 0 || (n + 1) % 10 == 0) state.counters[fmt::format("rss_mib_after_{:02}", n + 1)] = resident_kib() / 1024.0;
    }
  }
}
BENCHMARK(BM_MemoryOverTwentySizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::ocr

int main(int argc, char** argv) {
  if (const char* d = std::getenv("QV_MODELS_DIR"); !d || !*d) ::setenv("QV_MODELS_DIR", QV_MODELS_SOURCE_DIR, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto start = std::chrono::steady_clock::now();
  auto first = qv::ocr::shared_engine();
  fmt::print("engine build: {:.0f} ms, resident {:.0f} MiB\n", qv::ocr::ms_since(start), qv::ocr::resident_kib() / 1024.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Every recognition above went through the one engine built before them.
  fmt::print("engine built once: {}\n", qv::ocr::shared_engine() == first ? "yes" : "NO");
  std::error_code ec;
  std::filesystem::remove_all(qv::ocr::work_dir(), ec);
  return 0;
}
