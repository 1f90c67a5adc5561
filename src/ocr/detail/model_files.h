#pragma once
// The model folder's files under their fixed names. The folder is defined by
// the three models; the dictionary file beside them is optional.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "core/files.h"

namespace qv::ocr {

// The models are 0.5 to 11 MB: a file far larger is no model, and reading it
// whole would take the memory and the time of a device without end.
inline constexpr std::size_t kModelMaxBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kDictionaryMaxBytes = files::kConfigMaxBytes;

struct ModelFiles {
  std::filesystem::path detection, classification, recognition;
  // Read only when the recognition model carries no dictionary of its own.
  std::filesystem::path dictionary;
};

inline ModelFiles model_files(const std::filesystem::path& dir) {
  return {dir / "ch_PP-OCRv5_mobile_det.onnx", dir / "ch_ppocr_mobile_v2.0_cls_infer.onnx",
          dir / "ch_PP-OCRv5_rec_mobile_infer.onnx", dir / "ppocr_keys_v1.txt"};
}

// The bytes of a regular file of at most `max_bytes`: a FIFO, a device or a
// folder in a file's place fails at once, without a read that could wait.
inline Result<std::string> read_model_file(const std::filesystem::path& file, std::size_t max_bytes) {
  auto bytes = files::read_config(file, max_bytes);
  if (bytes && *bytes) return std::move(**bytes);
  const std::string why = bytes ? files::os_error_text(ENOENT) : bytes.error().message();
  return fail(fmt::format("cannot read {}: {}", file.filename().string(), why));
}

}  // namespace qv::ocr
