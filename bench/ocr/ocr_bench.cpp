// Where a recognition spends its time, per stage, for screenshot-like images of
// a few sizes; and whether resident memory settles over images of many sizes.
//
//   build/bench/bench_ocr [--benchmark_filter=...]
// Needs ImageMagick's `convert` and the Noto Sans CJK SC font to draw the images.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/text.h"
#include "ocr/ocr.h"

namespace qv::ocr {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-ocr-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// No single quotes inside: the lines go into the shell command quoted.
const char* const kLines[] = {
    "光学字符识别把图片中的文字转换成可以编辑的文本。", "The engine detects text lines and reads each one.",
    "今天天气很好，我们去公园散步，顺便讨论项目进度。", "Release 1.30 fixes memory growth on new shapes.",
    "会议纪要：下周三下午两点在三楼会议室继续讨论。",   "Open the settings window to change the hotkeys.",
};

struct DrawnLine {
  int x, y;
  std::string text;
};

// The lines drawn on a screenshot of this size, in drawing order.
std::vector<DrawnLine> drawn_lines(int width, int height) {
  std::vector<DrawnLine> lines;
  for (int x = 20; x + 420 <= width; x += 460)
    for (int y = 36; y + 10 <= height; y += 28) lines.push_back({x, y, kLines[lines.size() % 6]});
  return lines;
}

// Columns of mixed Chinese and English lines at a screen font size, like a
// screenshot of documents.
fs::path screenshot(int width, int height) {
  const fs::path out = work_dir() / fmt::format("shot-{}x{}.png", width, height);
  if (fs::exists(out)) return out;
  std::string cmd = fmt::format(
      "convert -size {}x{} xc:white -font Noto-Sans-CJK-SC -pointsize 16 -fill black", width, height);
  for (const DrawnLine& line : drawn_lines(width, height))
    cmd += fmt::format(" -annotate +{}+{} '{}'", line.x, line.y, line.text);
  cmd += fmt::format(" '{}'", out.string());
  if (std::system(cmd.c_str()) != 0) {
    fmt::print(stderr, "cannot draw the benchmark image: {}\n", cmd);
    std::exit(1);
  }
  return out;
}

// Code points without white space: engines differ in the spaces they put
// between Chinese characters.
std::u32string letters(const std::string& s) {
  std::u32string out;
  for (char32_t c : text::to_u32(s))
    if (!text::is_white_space(c)) out += c;
  return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The non-empty lines of an engine's output, as letters.
std::vector<std::u32string> read_lines(const std::string& found) {
  std::vector<std::u32string> read;
  std::size_t pos = 0;
  while (pos <= found.size()) {
    const std::size_t end = std::min(found.find('\n', pos), found.size());
    if (auto l = letters(found.substr(pos, end - pos)); !l.empty()) read.push_back(std::move(l));
    pos = end + 1;
  }
  return read;
}

struct Score {
  double cer = 0;       // character error rate
  int lines_found = 0;  // read with at most a fifth of their letters wrong
};

// `found` against the drawn lines, each drawn line matched with the read line
// closest to it, so the order in which an engine walks the columns does not count.
Score score(const std::string& found, const std::vector<DrawnLine>& drawn) {
  const std::vector<std::u32string> read = read_lines(found);
  std::size_t errors = 0, total = 0;
  Score out;
  for (const DrawnLine& line : drawn) {
    const std::u32string want = letters(line.text);
    std::size_t best = want.size();
    for (const auto& r : read) best = std::min(best, edit_distance(want, r));
    errors += best;
    total += want.size();
    if (5 * best <= want.size()) ++out.lines_found;
  }
  out.cer = total ? static_cast<double>(errors) / static_cast<double>(total) : 0;
  return out;
}

double character_error_rate(const std::string& found, int width, int height) {
  return score(found, drawn_lines(width, height)).cer;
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
  std::string text;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto rgb = decode_image(image);
    decode += ms_since(start);
    if (!rgb) return state.SkipWithError(rgb.error().message().c_str());
    auto found = eng->detect(*rgb, &t);
    if (!found) return state.SkipWithError(found.error().message().c_str());
    text.clear();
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
  state.counters["cer_pct"] =
      100 * character_error_rate(text, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_Recognize)
    ->Args({800, 600})
    ->Args({1366, 768})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Runs Tesseract on `image` and returns its text, or nothing when it fails.
// `threads` 0 lets it use every core.
std::optional<std::string> tesseract(const fs::path& image, int threads = 0) {
  const std::string limit = threads > 0 ? fmt::format("OMP_THREAD_LIMIT={} ", threads) : "";
  const std::string cmd =
      fmt::format("{}tesseract '{}' stdout -l chi_sim+eng 2>/dev/null", limit, image.string());
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The same screenshots through Tesseract (chi_sim+eng) for comparison; its
// process start and model load, timed on an empty image, are subtracted.
void BM_Tesseract(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const fs::path image = screenshot(width, height);
  const fs::path empty = work_dir() / "empty.png";
  if (!fs::exists(empty) &&
      std::system(fmt::format("convert -size 64x64 xc:white '{}'", empty.string()).c_str()) != 0)
    return state.SkipWithError("cannot draw the empty image");
  double startup = 0, total = 0;
  std::string text;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!tesseract(empty)) return state.SkipWithError("tesseract with chi_sim+eng is not installed");
    startup += ms_since(start);
    start = Clock::now();
    auto found = tesseract(image);
    if (!found) return state.SkipWithError("tesseract failed");
    total += ms_since(start);
    text = *found;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["startup_ms"] = startup / n;
  state.counters["recognition_ms"] = (total - startup) / n;
  state.counters["cer_pct"] = 100 * character_error_rate(text, width, height);
}
BENCHMARK(BM_Tesseract)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A dense page: two columns of 36 lines at 17 px, Chinese and English lines
// alternating, each line its own text.
std::vector<DrawnLine> dense_lines() {
  std::vector<DrawnLine> lines;
  for (int column = 0; column < 2; ++column)
    for (int row = 0; row < 36; ++row) {
      const int n = column * 36 + row;
      const bool chinese = row % 2 == 0;
      const char* const a = kLines[(2 * (n / 2) + (chinese ? 0 : 1)) % 6];
      const char* const b = kLines[(2 * (n / 2 + 1) + (chinese ? 0 : 1)) % 6];
      lines.push_back(
          {20 + 960 * column, 22 + 29 * row,
           chinese ? fmt::format("第{}行：{}{}", n + 1, a, b) : fmt::format("Line {}: {} {}", n + 1, a, b)});
    }
  for (DrawnLine& l : lines) {  // at most about 880 px wide
    const std::u32string u = text::to_u32(l.text);
    const std::size_t keep = l.text.starts_with("Line") ? 100 : 48;
    if (u.size() > keep) l.text = text::to_utf8(u.substr(0, keep));
  }
  return lines;
}

fs::path dense_page() {
  const fs::path out = work_dir() / "dense.png";
  if (fs::exists(out)) return out;
  std::string cmd = "convert -size 1920x1080 xc:white -font Noto-Sans-CJK-SC -pointsize 17 -fill black";
  for (const DrawnLine& line : dense_lines())
    cmd += fmt::format(" -annotate +{}+{} '{}'", line.x, line.y, line.text);
  cmd += fmt::format(" '{}'", out.string());
  if (std::system(cmd.c_str()) != 0) {
    fmt::print(stderr, "cannot draw the dense page: {}\n", cmd);
    std::exit(1);
  }
  return out;
}

void report(benchmark::State& state, const std::string& text) {
  const Score s = score(text, dense_lines());
  state.counters["lines_found"] = s.lines_found;
  state.counters["lines_drawn"] = static_cast<double>(dense_lines().size());
  state.counters["cer_pct"] = 100 * s.cer;
}

// The dense page through our pipeline (engine already built).
void BM_DensePage(benchmark::State& state) {
  const fs::path image = dense_page();
  std::string text;
  for (auto _ : state) {
    auto found = recognize(image);
    if (!found) return state.SkipWithError(found.error().message().c_str());
    text = *found;
  }
  report(state, text);
}
BENCHMARK(BM_DensePage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The dense page through Tesseract (chi_sim+eng), process start and model load
// included; the argument is its thread limit, 0 for all cores.
void BM_DensePageTesseract(benchmark::State& state) {
  const fs::path image = dense_page();
  std::string text;
  for (auto _ : state) {
    auto found = tesseract(image, static_cast<int>(state.range(0)));
    if (!found) return state.SkipWithError("tesseract with chi_sim+eng is not installed");
    text = *found;
  }
  report(state, text);
}
BENCHMARK(BM_DensePageTesseract)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return 0;
}
long resident_kib() { return status_kib("VmRSS:"); }

// Recognitions of twenty different sizes; resident memory must level off.
void BM_MemoryOverTwentySizes(benchmark::State& state) {
  const fs::path base = screenshot(2560, 1440);
  std::vector<fs::path> images;
  for (int i = 0; i < 20; ++i) {
    const int w = 480 + i * 64, h = 320 + i * 36;
    images.push_back(work_dir() / fmt::format("size-{:02}.png", i));
    const std::string cmd =
        fmt::format("convert '{}' -crop {}x{}+0+0 +repage '{}'", base.string(), w, h, images.back().string());
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("cannot cut the benchmark images");
  }
  // The sizes once growing, then once more shrinking: a second pass must not add memory.
  for (auto _ : state) {
    for (std::size_t n = 0; n < 2 * images.size(); ++n) {
      const std::size_t i = n < images.size() ? n : 2 * images.size() - 1 - n;
      auto text = recognize(images[i]);
      if (!text) return state.SkipWithError(text.error().message().c_str());
      if (n == 0 || (n + 1) % 10 == 0)
        state.counters[fmt::format("rss_mib_after_{:02}", n + 1)] = resident_kib() / 1024.0;
    }
  }
}
BENCHMARK(BM_MemoryOverTwentySizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One dense screenshot a hundred times in a row: resident memory must stay flat.
void BM_HundredInARow(benchmark::State& state) {
  const fs::path image = screenshot(1920, 1080);
  for (auto _ : state) {
    for (int n = 1; n <= 100; ++n) {
      auto text = recognize(image);
      if (!text) return state.SkipWithError(text.error().message().c_str());
      if (n == 1 || n % 25 == 0)
        state.counters[fmt::format("rss_mib_after_{:03}", n)] = resident_kib() / 1024.0;
    }
  }
  state.counters["peak_rss_mib"] = status_kib("VmHWM:") / 1024.0;
}
BENCHMARK(BM_HundredInARow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::ocr

int main(int argc, char** argv) {
  if (const char* d = std::getenv("QV_MODELS_DIR"); !d || !*d)
    ::setenv("QV_MODELS_DIR", QV_MODELS_SOURCE_DIR, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto start = std::chrono::steady_clock::now();
  auto first = qv::ocr::shared_engine();
  fmt::print("engine build: {:.0f} ms, resident {:.0f} MiB\n", qv::ocr::ms_since(start),
             qv::ocr::resident_kib() / 1024.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Every recognition above went through the one engine built before them.
  fmt::print("engine built once: {}\n", qv::ocr::shared_engine() == first ? "yes" : "NO");
  std::error_code ec;
  std::filesystem::remove_all(qv::ocr::work_dir(), ec);
  return 0;
}
