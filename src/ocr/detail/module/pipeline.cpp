#include "ocr/detail/module/pipeline.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "ocr/detail/module/ctc.h"
#include "ocr/detail/module/db_boxes.h"
#include "ocr/detail/module/dictionary.h"
#include "ocr/detail/module/worker_pool.h"

namespace qv::ocr {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kClsHeight = 48, kClsWidth = 192;
constexpr int kRecBaseWidth = 320;
constexpr std::size_t kClsBatch = 6;
constexpr float kClsThreshold = 0.9f;
constexpr float kDropScore = 0.5f;

// ONNX Runtime wants one environment per process; it outlives every engine.
Ort::Env& ort_env() {
  static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "quorvane-ocr");
  return *env;
}

struct Model {
  Ort::Session session{nullptr};
  std::string input, output;
  std::vector<std::int64_t> input_shape, output_shape;

  // Runs the model on one NCHW float tensor; returns the output and adds the time spent.
  Ort::Value run(std::vector<float>& data, const std::array<std::int64_t, 4>& shape, double* model_ms) {
    static const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    Ort::Value in =
        Ort::Value::CreateTensor<float>(cpu, data.data(), data.size(), shape.data(), shape.size());
    const char* in_name = input.c_str();
    const char* out_name = output.c_str();
    const auto start = Clock::now();
    auto out = session.Run(Ort::RunOptions{nullptr}, &in_name, &in, 1, &out_name, 1);
    if (model_ms) *model_ms += ms_since(start);
    return std::move(out.front());
  }
};

Ort::SessionOptions session_options(int threads) {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  // The arena keeps the peak of every input shape it has seen, forever; images vary in size.
  options.DisableCpuMemArena();
  options.DisableMemPattern();
  // Idle workers would otherwise spin between operators; on a busy desktop that
  // burned about half again the CPU time for no faster result.
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  return options;
}

Result<Model> load_model(const std::filesystem::path& file, int threads) {
  auto bytes = read_model_file(file, kModelMaxBytes);
  if (!bytes) return fail(bytes.error());
  try {
    Model m;
    m.session = Ort::Session(ort_env(), bytes->data(), bytes->size(), session_options(threads));
    if (m.session.GetInputCount() != 1 || m.session.GetOutputCount() < 1)
      return fail(fmt::format("{}: unexpected model inputs or outputs", file.filename().string()));
    Ort::AllocatorWithDefaultOptions alloc;
    m.input = m.session.GetInputNameAllocated(0, alloc).get();
    m.output = m.session.GetOutputNameAllocated(0, alloc).get();
    m.input_shape = m.session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    m.output_shape = m.session.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    if (m.input_shape.size() != 4 || (m.input_shape[1] != 3 && m.input_shape[1] != -1))
      return fail(fmt::format("{}: the model does not take 3-channel images", file.filename().string()));
    return m;
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("{}: {}", file.filename().string(), e.what()));
  }
}

// Writes an RGB image into `out` as planar B, G, R floats ((v / 255 - mean) / std),
// the layout the PaddleOCR models were trained on. `out` holds `width` columns
// per row; columns past the image stay as they are.
void to_planar_bgr(const cv::Mat& rgb, const float mean[3], const float stddev[3], float* out, int width) {
  const std::size_t plane = static_cast<std::size_t>(rgb.rows) * width;
  float scale[3], shift[3];
  for (int c = 0; c < 3; ++c) {
    scale[c] = 1.0f / (255.0f * stddev[c]);
    shift[c] = -mean[c] / stddev[c];
  }
  for (int y = 0; y < rgb.rows; ++y) {
    const std::uint8_t* px = rgb.ptr<std::uint8_t>(y);
    float* b = out + static_cast<std::size_t>(y) * width;
    float* g = b + plane;
    float* r = g + plane;
    for (int x = 0; x < rgb.cols; ++x, px += 3) {
      r[x] = px[0] * scale[2] + shift[2];
      g[x] = px[1] * scale[1] + shift[1];
      b[x] = px[2] * scale[0] + shift[0];
    }
  }
}

constexpr float kDetMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kDetStd[3] = {0.229f, 0.224f, 0.225f};
constexpr float kHalf[3] = {0.5f, 0.5f, 0.5f};

float distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The box cut out of the image and straightened; tall crops are turned to lie flat.
cv::Mat crop(const cv::Mat& rgb, const Quad& q) {
  const int w = std::max(1, static_cast<int>(std::fmax(distance(q[0], q[1]), distance(q[2], q[3]))));
  const int h = std::max(1, static_cast<int>(std::fmax(distance(q[0], q[3]), distance(q[1], q[2]))));
  const cv::Point2f src[4] = {{q[0].x, q[0].y}, {q[1].x, q[1].y}, {q[2].x, q[2].y}, {q[3].x, q[3].y}};
  const cv::Point2f dst[4] = {{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
  cv::Mat out;
  cv::warpPerspective(rgb, out, cv::getPerspectiveTransform(src, dst), cv::Size(w, h), cv::INTER_CUBIC,
                      cv::BORDER_REPLICATE);
  if (static_cast<float>(h) / static_cast<float>(w) >= 1.5f)
    cv::rotate(out, out, cv::ROTATE_90_COUNTERCLOCKWISE);
  return out;
}

// Resizes `img` to `height`, keeping its aspect ratio up to `max_width`.
cv::Mat fit_height(const cv::Mat& img, int height, int max_width) {
  const double ratio = static_cast<double>(img.cols) / img.rows;
  const int w = std::clamp(static_cast<int>(std::ceil(height * ratio)), 1, max_width);
  cv::Mat out;
  cv::resize(img, out, cv::Size(w, height), 0, 0, cv::INTER_LINEAR);
  return out;
}

// The first failure of jobs that run side by side.
class FirstError {
 public:
  void set(Error e) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(e);
  }
  std::optional<Error> take() { return std::move(error_); }

 private:
  std::mutex mutex_;
  std::optional<Error> error_;
};

// Runs `step`, turning the libraries' exceptions into errors.
template <class F>
auto guarded(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  } catch (const cv::Exception& e) {
    return fail(e.err);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

class PipelineEngine final : public Engine {
 public:
  PipelineEngine(Model det, Model cls, Model rec, Labels labels, Params params, int threads)
      : det_(std::move(det)),
        cls_(std::move(cls)),
        rec_(std::move(rec)),
        labels_(std::move(labels)),
        params_(params),
        pool_(static_cast<std::size_t>(std::max(1, threads) - 1)) {
    if (rec_.input_shape[2] > 0) rec_height_ = static_cast<int>(rec_.input_shape[2]);
  }

  Result<std::vector<std::string>> detect(const Image& image, StageTimes* times) override;

 private:
  Result<std::vector<Quad>> find_boxes(const cv::Mat& rgb, StageTimes& t);
  Result<std::vector<cv::Mat>> cut_lines(const cv::Mat& rgb, const std::vector<Quad>& boxes);
  Result<std::vector<bool>> upside_down_lines(const std::vector<cv::Mat>& lines, StageTimes& t);
  Result<Decoded> read_line(const cv::Mat& line, double* model_ms);
  Result<Decoded> read_either_way(const cv::Mat& line, bool upside_down, double* model_ms);
  Result<std::vector<std::string>> read_lines(const std::vector<cv::Mat>& lines,
                                              const std::vector<bool>& upside_down, StageTimes& t);

  Model det_, cls_, rec_;
  Labels labels_;
  Params params_;
  int rec_height_ = 48;
  std::mutex mutex_;
  WorkerPool pool_;
};

Result<std::vector<std::string>> PipelineEngine::detect(const Image& image, StageTimes* times) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != std::size_t(image.width) * image.height * 3)
    return fail("the image is not 8-bit RGB");
  // OpenCV reads the pixels in place; nothing writes to them.
  const cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.rgb.data()));
  std::lock_guard lock(mutex_);
  StageTimes local;
  StageTimes& t = times ? *times : local;
  auto found = [&]() -> Result<std::vector<std::string>> {
    auto start = Clock::now();
    auto boxes = find_boxes(rgb, t);
    if (!boxes) return fail(boxes.error());
    auto lines = cut_lines(rgb, *boxes);
    t.detection += ms_since(start);
    if (!lines) return fail(lines.error());
    auto upside_down = upside_down_lines(*lines, t);
    if (!upside_down) return fail(upside_down.error());
    return read_lines(*lines, *upside_down, t);
  }();
  // Freed tensors stay in the allocator's per-thread pools otherwise, and every
  // image size leaves its own peak there.
  ::malloc_trim(0);
  return found;
}

// Detection on the bordered image, scaled so its longest side fits and both
// sides are multiples of 32; boxes in image coordinates and reading order.
Result<std::vector<Quad>> PipelineEngine::find_boxes(const cv::Mat& rgb, StageTimes& t) {
  return guarded([&]() -> Result<std::vector<Quad>> {
    const Params& p = params_;
    cv::Mat padded;
    cv::copyMakeBorder(rgb, padded, p.border, p.border, p.border, p.border, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255));
    const int pw = padded.cols, ph = padded.rows;
    const int longest = std::max(pw, ph);
    const double scale = longest > p.max_side ? static_cast<double>(p.max_side) / longest : 1.0;
    const int dw = std::max(32, static_cast<int>(std::lround(pw * scale / 32)) * 32);
    const int dh = std::max(32, static_cast<int>(std::lround(ph * scale / 32)) * 32);
    cv::Mat resized;
    cv::resize(padded, resized, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    padded.release();
    std::vector<float> input(static_cast<std::size_t>(3) * dw * dh);
    to_planar_bgr(resized, kDetMean, kDetStd, input.data(), dw);
    resized.release();
    Ort::Value out = det_.run(input, {1, 3, dh, dw}, &t.detection_model);
    std::vector<float>().swap(input);
    auto shape = out.GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 4 || shape[2] != dh || shape[3] != dw)
      return fail("OCR detection returned an unexpected shape");
    const cv::Mat prob(dh, dw, CV_32FC1, out.GetTensorMutableData<float>());
    std::vector<Quad> boxes = db_boxes(prob, {p.box_threshold, p.box_score, p.unclip_ratio});
    const float sx = static_cast<float>(pw) / dw, sy = static_cast<float>(ph) / dh;
    const float max_x = static_cast<float>(rgb.cols), max_y = static_cast<float>(rgb.rows);
    std::vector<Quad> kept;
    for (Quad& q : boxes) {
      for (Point& pt : q) {
        pt.x = std::clamp(pt.x * sx - p.border, 0.0f, max_x);
        pt.y = std::clamp(pt.y * sy - p.border, 0.0f, max_y);
      }
      if (distance(q[0], q[1]) > 3 && distance(q[0], q[3]) > 3) kept.push_back(q);
    }
    std::vector<Quad> ordered;
    for (std::size_t i : reading_order(kept)) ordered.push_back(kept[i]);
    return ordered;
  });
}

// Each box cut out and straightened, side by side on the pool.
Result<std::vector<cv::Mat>> PipelineEngine::cut_lines(const cv::Mat& rgb, const std::vector<Quad>& boxes) {
  std::vector<cv::Mat> lines(boxes.size());
  FirstError error;
  pool_.for_each(boxes.size(), [&](std::size_t i) {
    auto cut = guarded([&]() -> Result<void> {
      lines[i] = crop(rgb, boxes[i]);
      return {};
    });
    if (!cut) error.set(cut.error());
  });
  if (auto e = error.take()) return fail(*e);
  return lines;
}

// The lines that the angle model finds upside down.
Result<std::vector<bool>> PipelineEngine::upside_down_lines(const std::vector<cv::Mat>& lines,
                                                            StageTimes& t) {
  const auto start = Clock::now();
  auto turned = guarded([&]() -> Result<std::vector<bool>> {
    std::vector<int> upside(lines.size(), 0);
    if (!params_.classify_angle || lines.empty()) return std::vector<bool>(lines.size(), false);
    const std::size_t one = static_cast<std::size_t>(3) * kClsHeight * kClsWidth;
    for (std::size_t b = 0; b < lines.size(); b += kClsBatch) {
      const std::size_t n = std::min(kClsBatch, lines.size() - b);
      std::vector<float> batch(n * one, 0.0f);
      for (std::size_t i = 0; i < n; ++i)
        to_planar_bgr(fit_height(lines[b + i], kClsHeight, kClsWidth), kHalf, kHalf, batch.data() + i * one,
                      kClsWidth);
      const std::array<std::int64_t, 4> shape = {static_cast<std::int64_t>(n), 3, kClsHeight, kClsWidth};
      Ort::Value res = cls_.run(batch, shape, &t.classification_model);
      const float* p = res.GetTensorData<float>();
      for (std::size_t i = 0; i < n; ++i)
        upside[b + i] = p[2 * i + 1] > p[2 * i] && p[2 * i + 1] > kClsThreshold ? 1 : 0;
    }
    if (params_.common_angle) {
      const int count = static_cast<int>(std::count(upside.begin(), upside.end(), 1));
      std::fill(upside.begin(), upside.end(), 2 * count > static_cast<int>(upside.size()) ? 1 : 0);
    }
    return std::vector<bool>(upside.begin(), upside.end());
  });
  t.classification += ms_since(start);
  return turned;
}

// One line through the recognition model at its own width: padding a line to
// the width of others in a batch changes what the model reads in it.
Result<Decoded> PipelineEngine::read_line(const cv::Mat& line, double* model_ms) {
  return guarded([&]() -> Result<Decoded> {
    const int h = rec_height_;
    const double ratio = static_cast<double>(line.cols) / line.rows;
    const int w = std::max(h * kRecBaseWidth / 48, static_cast<int>(std::ceil(h * ratio)));
    std::vector<float> input(static_cast<std::size_t>(3) * h * w, 0.0f);
    to_planar_bgr(fit_height(line, h, w), kHalf, kHalf, input.data(), w);
    Ort::Value res = rec_.run(input, {1, 3, h, w}, model_ms);
    auto rs = res.GetTensorTypeAndShapeInfo().GetShape();
    if (rs.size() != 3 || rs[0] != 1 || rs[2] != static_cast<std::int64_t>(labels_.class_count()))
      return fail("OCR recognition returned an unexpected shape");
    return ctc_decode(res.GetTensorData<float>(), static_cast<std::size_t>(rs[1]),
                      static_cast<std::size_t>(rs[2]), labels_);
  });
}

// The angle model squeezes a whole line into a short strip, and on long lines
// of small text it can take an upright line for one upside down: such a line
// is read both ways and the surer reading is kept.
Result<Decoded> PipelineEngine::read_either_way(const cv::Mat& line, bool upside_down, double* model_ms) {
  auto upright = read_line(line, model_ms);
  if (!upright || !upside_down) return upright;
  auto turned = guarded([&]() -> Result<Decoded> {
    cv::Mat over;
    cv::rotate(line, over, cv::ROTATE_180);
    return read_line(over, model_ms);
  });
  if (!turned) return turned;
  return turned->score > upright->score ? std::move(turned) : std::move(upright);
}

// The lines read side by side on the pool, each with single-threaded model
// runs; texts in line order, unsure readings dropped.
Result<std::vector<std::string>> PipelineEngine::read_lines(const std::vector<cv::Mat>& lines,
                                                            const std::vector<bool>& upside_down,
                                                            StageTimes& t) {
  const auto start = Clock::now();
  std::vector<Decoded> decoded(lines.size());
  std::vector<double> model_ms(lines.size(), 0), line_ms(lines.size(), 0);
  FirstError error;
  pool_.for_each(lines.size(), [&](std::size_t i) {
    const auto begin = Clock::now();
    if (auto d = read_either_way(lines[i], upside_down[i], &model_ms[i]))
      decoded[i] = std::move(*d);
    else
      error.set(d.error());
    line_ms[i] = ms_since(begin);
  });
  if (auto e = error.take()) return fail(*e);
  std::vector<std::string> texts;
  for (Decoded& d : decoded)
    if (!d.text.empty() && d.score >= kDropScore) texts.push_back(std::move(d.text));
  const double wall = ms_since(start);
  double model = 0, busy = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) model += model_ms[i], busy += line_ms[i];
  // The model's share of the workers' time, applied to the stage's wall time.
  if (busy > 0) t.recognition_model += wall * model / busy;
  t.recognition += wall;
  return texts;
}

}  // namespace

Result<std::unique_ptr<Engine>> build_engine(const ModelFiles& files, int threads, const Params& params) {
  // Parallel work goes through the engine's own pool; OpenCV's would add a
  // second set of threads, each with allocator pools of its own.
  cv::setNumThreads(1);
  auto det = load_model(files.detection, threads);
  if (!det) return fail(det.error());
  auto cls = load_model(files.classification, threads);
  if (!cls) return fail(cls.error());
  // Lines are read side by side, each run on its worker's own thread.
  auto rec = load_model(files.recognition, 1);
  if (!rec) return fail(rec.error());
  auto labels = guarded([&] { return recognition_labels(rec->session, files.dictionary); });
  if (!labels) return fail(labels.error());

  const auto& cls_out = cls->output_shape;
  if (cls_out.size() != 2 || cls_out[1] != 2)
    return fail(fmt::format("{}: not a two-angle classifier", files.classification.filename().string()));
  const auto& rec_out = rec->output_shape;
  if (rec_out.size() != 3 || rec_out[2] != static_cast<std::int64_t>(labels->class_count()))
    return fail(fmt::format("the dictionary holds {} labels but {} expects {}", labels->class_count() - 2,
                            files.recognition.filename().string(),
                            rec_out.size() == 3 ? rec_out[2] - 2 : -1));
  return std::make_unique<PipelineEngine>(std::move(*det), std::move(*cls), std::move(*rec),
                                          std::move(*labels), params, threads);
}

}  // namespace qv::ocr
