#include "ocr/ocr.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "ocr/detail/engine_slot.h"
#include "ocr/detail/image.h"
#include "ocr/detail/pipeline.h"

namespace qv::ocr {
namespace fs = std::filesystem;

constexpr int kThreads = 4;

fs::path models_dir() {
  if (const char* env = std::getenv("QV_MODELS_DIR"); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    const fs::path beside = exe.parent_path() / "models";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return "/work/models";
}

Result<std::shared_ptr<Engine>> EngineSlot::get() {
  {
    std::lock_guard lock(mutex_);
    if (engine_) return engine_;
  }
  const fs::path dir = models_dir();
  auto built = Engine::build(model_files(dir), kThreads);
  if (!built)
    return fail(fmt::format("加载 OCR 模型失败（{}）：{}", text::to_valid_utf8(dir.native()), built.error().message()));
  std::shared_ptr<Engine> fresh = std::move(*built);
  std::lock_guard lock(mutex_);
  if (!engine_) engine_ = std::move(fresh);
  return engine_;
}

Result<std::shared_ptr<Engine>> engine() {
  // Never destroyed: ONNX Runtime must not be torn down by static destructors at exit.
  static EngineSlot* slot = new EngineSlot;
  return slot->get();
}

Result<std::string> recognize(const fs::path& image) {
  auto rgb = decode_image(image);
  if (!rgb) return fail(rgb.error());
  auto eng = engine();
  if (!eng) return fail(eng.error());
  auto blocks = (*eng)->detect(*rgb, Params{});
  if (!blocks) return fail(fmt::format("OCR 识别失败：{}", blocks.error().message()));
  std::string out;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    if (i > 0) out += '\n';
    out += (*blocks)[i];
  }
  return out;
}

}  // namespace qv::ocr
