/*
 * Turns an RGB image into texts with three ONNX models: one finds text boxes, one tells whether a
 * crop is upside down, one reads it. Engine::build loads the models and the labels and refuses a
 * set whose output shapes do not match what run indexes later. detect checks the image, takes the
 * mutex and calls run, which keeps the crops in reading order from the first stage to the texts.
 * Each stage fills a planar float buffer, wraps it as a tensor and reads the result while the
 * output value is alive. Exceptions of ONNX Runtime and OpenCV come back from run as failed
 * results.
 */
#include "ocr/detail/pipeline.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>
#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "ocr/detail/ctc.h"
#include "ocr/detail/db_boxes.h"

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

// One loaded network with the names and shapes its file declares for the first input and output. A
// dimension the file leaves open is -1 in the shapes.
struct Model {
  Ort::Session session{nullptr};
  std::string input, output;
  std::vector<std::int64_t> input_shape, output_shape;

  // Runs the model on one NCHW float tensor; returns the output and adds the time spent.
  Ort::Value run(std::vector<float>& data, const std::array<std::int64_t, 4>& shape, double* model_ms) {
    static const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    // The tensor is a view of `data`, not a copy, so the vector must stay alive and keep its size
    // until Run returns.
    Ort::Value in = Ort::Value::CreateTensor<float>(cpu, data.data(), data.size(), shape.data(), shape.size());
    const char* in_name = input.c_str();
    const char* out_name = output.c_str();
    const auto start = Clock::now();
    auto out = session.Run(Ort::RunOptions{nullptr}, &in_name, &in, 1, &out_name, 1);
    // Added rather than assigned, so a stage that runs the model several times ends up with the
    // sum.
    if (model_ms) *model_ms += ms_since(start);
    return std::move(out.front());
  }
};

Result<Model> load_model(const std::filesystem::path& file, int threads) {
  auto bytes = files::read(file);
  if (!bytes) return fail(fmt::format("cannot read {}: {}", file.filename().string(), bytes.error().message()));
  try {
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
    Model m;
    m.session = Ort::Session(ort_env(), bytes->data(), bytes->size(), options);
    // Further outputs are tolerated, but only the first is ever requested.
    if (m.session.GetInputCount() != 1 || m.session.GetOutputCount() < 1)
      return fail(fmt::format("{}: unexpected model inputs or outputs", file.filename().string()));
    Ort::AllocatorWithDefaultOptions alloc;
    m.input = m.session.GetInputNameAllocated(0, alloc).get();
    m.output = m.session.GetOutputNameAllocated(0, alloc).get();
    Ort::TypeInfo in_info = m.session.GetInputTypeInfo(0);
    m.input_shape = in_info.GetTensorTypeAndShapeInfo().GetShape();
    Ort::TypeInfo out_info = m.session.GetOutputTypeInfo(0);
    m.output_shape = out_info.GetTensorTypeAndShapeInfo().GetShape();
    // The later stages index the shape as batch, channels, height, width. A channel count of -1 is
    // left open by the model and accepts the 3 planes given here.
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
  // The plane size comes from the image's own rows, so the tensor's height has to equal rgb.rows;
  // only the width may be larger.
  const std::size_t plane = static_cast<std::size_t>(rgb.rows) * width;
  float scale[3], shift[3];
  for (int c = 0; c < 3; ++c) {
    // The formula is unfolded to v * scale + shift, so that the division is done once per channel.
    // With mean and deviation 0.5, scale is 1/127.5 and shift is -1: 0 becomes -1 and 255 becomes
    // 1.
    scale[c] = 1.0f / (255.0f * stddev[c]);
    shift[c] = -mean[c] / stddev[c];
  }
  for (int y = 0; y < rgb.rows; ++y) {
    const std::uint8_t* px = rgb.ptr<std::uint8_t>(y);
    float* b = out + static_cast<std::size_t>(y) * width;
    float* g = b + plane;
    float* r = g + plane;
    for (int x = 0; x < rgb.cols; ++x, px += 3) {
      // Pixels arrive as R, G, B, but the first plane and the constants at index 0 belong to blue,
      // so red takes index 2 and the last plane.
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
  // Opposite edges of a skewed box differ in length; the longer one sets the size so that no
  // detail is squeezed out. The floor of 1 keeps the output from being empty.
  const int w = std::max(1, static_cast<int>(std::fmax(distance(q[0], q[1]), distance(q[2], q[3]))));
  const int h = std::max(1, static_cast<int>(std::fmax(distance(q[0], q[3]), distance(q[1], q[2]))));
  const cv::Point2f src[4] = {{q[0].x, q[0].y}, {q[1].x, q[1].y}, {q[2].x, q[2].y}, {q[3].x, q[3].y}};
  const cv::Point2f dst[4] = {{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
  cv::Mat out;
  cv::warpPerspective(rgb, out, cv::getPerspectiveTransform(src, dst), cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  // A crop 40 wide and 60 high reaches 1.5 and is turned to 60 by 40; one 50 wide and 60 high
  // stays as it is.
  if (static_cast<float>(h) / static_cast<float>(w) >= 1.5f) cv::rotate(out, out, cv::ROTATE_90_COUNTERCLOCKWISE);
  return out;
}

// Resizes `img` to `height`, keeping its aspect ratio up to `max_width`.
cv::Mat fit_height(const cv::Mat& img, int height, int max_width) {
  const double ratio = static_cast<double>(img.cols) / img.rows;
  // A 100 by 20 crop at height 48 becomes 240 wide. With a maximum of 192 it is squeezed to 192
  // instead of being cut off.
  const int w = std::clamp(static_cast<int>(std::ceil(height * ratio)), 1, max_width);
  cv::Mat out;
  cv::resize(img, out, cv::Size(w, height), 0, 0, cv::INTER_LINEAR);
  return out;
}

}  // namespace

// Everything run needs besides the image. rec_height holds unless the recognition model fixes a
// height of its own.
struct Engine::Models {
  Model det, cls, rec;
  Labels labels;
  int rec_height = 48;
};

ModelFiles model_files(const std::filesystem::path& dir) {
  return {dir / "ch_PP-OCRv5_mobile_det.onnx", dir / "ch_ppocr_mobile_v2.0_cls_infer.onnx",
          dir / "ch_PP-OCRv5_rec_mobile_infer.onnx", dir / "ppocr_keys_v1.txt"};
}

Engine::Engine(std::unique_ptr<Models> models) : models_(std::move(models)) {}
Engine::~Engine() = default;

Result<std::unique_ptr<Engine>> Engine::build(const ModelFiles& files, int threads) {
  auto det = load_model(files.detection, threads);
  if (!det) return fail(det.error());
  auto cls = load_model(files.classification, threads);
  if (!cls) return fail(cls.error());
  auto rec = load_model(files.recognition, threads);
  if (!rec) return fail(rec.error());
  auto labels = Labels::load(files.dictionary);
  if (!labels) return fail(labels.error());

  const auto& cls_out = cls->output_shape;
  // run reads two scores per crop at p[2 * i] and p[2 * i + 1], which holds only for a second
  // dimension of 2.
  if (cls_out.size() != 2 || cls_out[1] != 2)
    return fail(fmt::format("{}: not a two-angle classifier", files.classification.filename().string()));
  const auto& rec_out = rec->output_shape;
  // The decoder maps each class to a label, so the counts must agree exactly; an open class
  // dimension of -1 is refused too. The message subtracts 2 on both sides to speak of labels
  // instead of classes.
  if (rec_out.size() != 3 || rec_out[2] != static_cast<std::int64_t>(labels->class_count()))
    return fail(fmt::format("{} holds {} labels but {} expects {}", files.dictionary.filename().string(),
                            labels->class_count() - 2, files.recognition.filename().string(),
                            rec_out.size() == 3 ? rec_out[2] - 2 : -1));
  auto models = std::make_unique<Models>(Models{std::move(*det), std::move(*cls), std::move(*rec), std::move(*labels)});
  // load_model has made sure of four dimensions. An open height is -1 and leaves the default of
  // 48.
  if (models->rec.input_shape[2] > 0) models->rec_height = static_cast<int>(models->rec.input_shape[2]);
  return std::unique_ptr<Engine>(new Engine(std::move(models)));
}

Result<std::vector<std::string>> Engine::detect(const cv::Mat& rgb, const Params& params, StageTimes* times) {
  if (rgb.type() != CV_8UC3 || rgb.empty()) return fail("the image is not 8-bit RGB");
  std::lock_guard lock(mutex_);
  StageTimes local;
  // The caller's times are added to and not reset, so one StageTimes can sum up several images.
  auto found = run(*models_, rgb, params, times ? *times : local);
  // Freed tensors stay in the allocator's per-thread pools otherwise, and every
  // image size leaves its own peak there.
  ::malloc_trim(0);
  return found;
}

Result<std::vector<std::string>> Engine::run(Models& m, const cv::Mat& rgb, const Params& params, StageTimes& t) {
  try {
    // Detection on the bordered image, scaled so its longest side fits and both sides are multiples of 32.
    auto start = Clock::now();
    cv::Mat padded;
    cv::copyMakeBorder(rgb, padded, params.border, params.border, params.border, params.border, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255));
    const int pw = padded.cols, ph = padded.rows;
    const int longest = std::max(pw, ph);
    // Large images are shrunk, small ones are never enlarged here. With the default parameters a
    // 1920 by 1080 image is 2020 by 1180 with its border, scale is about 0.507, and the input
    // becomes 1024 by 608, since 598 / 32 rounds to 19.
    const double scale = longest > params.max_side ? static_cast<double>(params.max_side) / longest : 1.0;
    const int dw = std::max(32, static_cast<int>(std::lround(pw * scale / 32)) * 32);
    const int dh = std::max(32, static_cast<int>(std::lround(ph * scale / 32)) * 32);
    cv::Mat resized;
    cv::resize(padded, resized, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    padded.release();
    std::vector<float> input(static_cast<std::size_t>(3) * dw * dh);
    to_planar_bgr(resized, kDetMean, kDetStd, input.data(), dw);
    resized.release();
    Ort::Value out = m.det.run(input, {1, 3, dh, dw}, &t.detection_model);
    // Swapping with an empty vector gives the memory back, which clear() would not. Like the
    // releases above, it keeps the large buffers from piling up.
    std::vector<float>().swap(input);
    auto shape = out.GetTensorTypeAndShapeInfo().GetShape();
    // The matrix below trusts dw and dh for its extent, so any other output size has to stop here.
    if (shape.size() != 4 || shape[2] != dh || shape[3] != dw) return fail("OCR detection returned an unexpected shape");
    // A view into the output tensor's memory: `out` must outlive `prob`.
    const cv::Mat prob(dh, dw, CV_32FC1, out.GetTensorMutableData<float>());
    std::vector<Quad> boxes = db_boxes(prob, {params.box_threshold, params.box_score, params.unclip_ratio});
    // Back to image coordinates.
    const float sx = static_cast<float>(pw) / dw, sy = static_cast<float>(ph) / dh;
    // Each side was rounded to 32 on its own, so the two axes have different factors. In the
    // example above, x = 512 maps to 512 * 2020 / 1024 - 50 = 960.
    const float max_x = static_cast<float>(rgb.cols), max_y = static_cast<float>(rgb.rows);
    std::vector<Quad> kept;
    for (Quad& q : boxes) {
      for (Point& p : q) {
        p.x = std::clamp(p.x * sx - params.border, 0.0f, max_x);
        p.y = std::clamp(p.y * sy - params.border, 0.0f, max_y);
      }
      // Clamping flattens a box that lay wholly in the border to no width or height; it is dropped
      // here along with specks of up to 3 pixels.
      if (distance(q[0], q[1]) > 3 && distance(q[0], q[3]) > 3) kept.push_back(q);
    }
    const std::vector<std::size_t> order = reading_order(kept);
    std::vector<cv::Mat> crops;
    crops.reserve(order.size());
    // From here on, index i means the same block in `crops`, `labels` and `decoded`, which carries
    // the reading order through to the texts.
    for (std::size_t i : order) crops.push_back(crop(rgb, kept[i]));
    t.detection += ms_since(start);

    // Angle: crops read upside down are turned.
    start = Clock::now();
    if (params.classify_angle && !crops.empty()) {
      std::vector<int> labels(crops.size(), 0);
      for (std::size_t b = 0; b < crops.size(); b += kClsBatch) {
        // The last batch may be smaller: 14 crops run as 6, 6 and 2.
        const std::size_t n = std::min(kClsBatch, crops.size() - b);
        const std::size_t one = static_cast<std::size_t>(3) * kClsHeight * kClsWidth;
        // Columns to the right of a narrow crop keep this 0, which is mid-grey after the
        // normalisation with 0.5.
        std::vector<float> batch(n * one, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
          to_planar_bgr(fit_height(crops[b + i], kClsHeight, kClsWidth), kHalf, kHalf, batch.data() + i * one, kClsWidth);
        Ort::Value res = m.cls.run(batch, {static_cast<std::int64_t>(n), 3, kClsHeight, kClsWidth}, &t.classification_model);
        // Two scores per crop, upright first and upside down second. The second must both win and
        // exceed the threshold, so a doubtful crop is left as it is.
        const float* p = res.GetTensorData<float>();
        for (std::size_t i = 0; i < n; ++i)
          labels[b + i] = p[2 * i + 1] > p[2 * i] && p[2 * i + 1] > kClsThreshold ? 1 : 0;
      }
      if (params.common_angle) {
        const int upside = static_cast<int>(std::count(labels.begin(), labels.end(), 1));
        // Only a strict majority turns the whole image: 3 of 5 turns every crop, 2 of 4 turns
        // none.
        std::fill(labels.begin(), labels.end(), 2 * upside > static_cast<int>(labels.size()) ? 1 : 0);
      }
      for (std::size_t i = 0; i < crops.size(); ++i)
        if (labels[i] == 1) cv::rotate(crops[i], crops[i], cv::ROTATE_180);
    }
    t.classification += ms_since(start);

    // Recognition one crop at a time: padding a crop to the width of others in a
    // batch changes what the model reads in it.
    start = Clock::now();
    std::vector<Decoded> decoded(crops.size());
    const int h = m.rec_height;
    // The least input width, scaled with the model's height: 320 at height 48, 213 at height 32.
    const int min_w = h * kRecBaseWidth / 48;
    for (std::size_t i = 0; i < crops.size(); ++i) {
      const double ratio = static_cast<double>(crops[i].cols) / crops[i].rows;
      // A 100 by 20 crop needs 240 columns and is padded to 320; a 400 by 20 crop gets 960. Since
      // w is never below the scaled width, fit_height does not squeeze the text here.
      const int w = std::max(min_w, static_cast<int>(std::ceil(h * ratio)));
      std::vector<float> input(static_cast<std::size_t>(3) * h * w, 0.0f);
      to_planar_bgr(fit_height(crops[i], h, w), kHalf, kHalf, input.data(), w);
      Ort::Value res = m.rec.run(input, {1, 3, h, w}, &t.recognition_model);
      auto rs = res.GetTensorTypeAndShapeInfo().GetShape();
      // ctc_decode walks rs[1] steps of rs[2] scores over the raw buffer, so the shape is checked
      // before the pointer is handed on.
      if (rs.size() != 3 || rs[0] != 1 || rs[2] != static_cast<std::int64_t>(m.labels.class_count()))
        return fail("OCR recognition returned an unexpected shape");
      decoded[i] = ctc_decode(res.GetTensorData<float>(), static_cast<std::size_t>(rs[1]), static_cast<std::size_t>(rs[2]), m.labels);
    }
    // Blocks that read as nothing or score below 0.5 are left out without a trace. An image
    // without text thus gives an empty list, not a failure.
    std::vector<std::string> texts;
    for (Decoded& d : decoded)
      if (!d.text.empty() && d.score >= kDropScore) texts.push_back(std::move(d.text));
    t.recognition += ms_since(start);
    return texts;
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  } catch (const cv::Exception& e) {
    return fail(e.err);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace qv::ocr
