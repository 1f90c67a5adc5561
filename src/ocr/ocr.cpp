/*
 * Offers text recognition to the program while keeping the OCR libraries in a module that is
 * loaded late. recognize decodes the image, fetches the shared engine and joins the detected
 * blocks. The engine comes from a slot that builds it on demand, after the model folder is located
 * and its files pass a cheap check. Failures travel up as results, some gaining a message for the
 * user on the way.
 */
#include "ocr/ocr.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "build_info.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/text.h"
#include "ocr/detail/engine_slot.h"
#include "ocr/detail/model_files.h"
#include "ocr/detail/module_api.h"

namespace qv::ocr {
namespace fs = std::filesystem;

constexpr int kThreads = 4;

void turn_off_runtime_telemetry() {
  // Overrides a value of the user's own: "0" or "false" would leave it on.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}

fs::path models_dir() {
  // A set variable wins without a check that the folder exists; an empty one counts as unset.
  if (const char* env = std::getenv("QV_MODELS_DIR"); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    const fs::path beside = exe.parent_path() / "models";
    // The overload with `ec` reports a missing or unreadable folder as false instead of throwing,
    // so the search goes on.
    if (fs::is_directory(beside, ec)) return beside;
    const fs::path installed = (exe.parent_path() / build::kInstalledModelsFromProgram).lexically_normal();
    if (fs::is_directory(installed, ec)) return installed;
  }
  return "/work/models";
}

namespace {

// A folder without usable model files is told apart before the OCR libraries
// are loaded for nothing; the text is the one the module gives for it.
Result<void> check_model_files(const fs::path& dir) {
  const ModelFiles files = model_files(dir);
  // The dictionary is not among the files checked here.
  for (const fs::path& file : {files.detection, files.classification, files.recognition}) {
    const auto refused = [&](std::string_view why) {
      return fail(fmt::format("cannot read {}: {}", file.filename().string(), why));
    };
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // refuses it.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return refused(files::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(files::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return refused(files::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kModelMaxBytes)
      return refused(fmt::format("the file is larger than {} bytes", kModelMaxBytes));
  }
  return {};
}

Result<std::unique_ptr<Engine>> build(const fs::path& dir) {
  if (auto ready = check_model_files(dir); !ready) return fail(ready.error());
  auto api = detail::module();
  if (!api) return fail(api.error());
  return (*api)->build_engine(dir, kThreads);
}

}  // namespace

Result<std::shared_ptr<Engine>> EngineSlot::get() {
  {
    std::lock_guard lock(mutex_);
    if (engine_) return engine_;
  }
  // Building runs without the lock, so callers that arrive together may each build an engine.
  const fs::path dir = models_dir();
  auto built = build(dir);
  if (!built)
    return fail(fmt::format("加载 OCR 模型失败（{}）：{}", text::to_valid_utf8(dir.native()),
                            built.error().message()));
  std::shared_ptr<Engine> fresh = std::move(*built);
  std::lock_guard lock(mutex_);
  // The first engine stored wins and everyone gets that one. A surplus one is destroyed after the
  // lock is released, because `fresh` was declared before it.
  if (!engine_) engine_ = std::move(fresh);
  return engine_;
}

Result<std::shared_ptr<Engine>> engine() {
  // Never destroyed: ONNX Runtime must not be torn down by static destructors at exit.
  static EngineSlot* slot = new EngineSlot;
  return slot->get();
}

Result<Image> decode_image(const fs::path& path) {
  auto api = detail::module();
  if (!api) return fail(api.error());
  return (*api)->decode_image(path);
}

Result<std::string> recognize(const fs::path& image) {
  auto rgb = decode_image(image);
  if (!rgb) return fail(rgb.error());
  // Decoding comes first, so an unreadable image does not cost an engine build.
  auto eng = engine();
  if (!eng) return fail(eng.error());
  auto blocks = (*eng)->detect(*rgb);
  if (!blocks) return fail(fmt::format("OCR 识别失败：{}", blocks.error().message()));
  std::string out;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    if (i > 0) out += '\n';
    out += (*blocks)[i];
  }
  return out;
}

}  // namespace qv::ocr
