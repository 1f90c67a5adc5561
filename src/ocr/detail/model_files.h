#pragma once
// The model folder's files under their fixed names. The folder is defined by
// the three models; the dictionary file beside them is optional.

#include <filesystem>

namespace qv::ocr {

struct ModelFiles {
  std::filesystem::path detection, classification, recognition;
  // Read only when the recognition model carries no dictionary of its own.
  std::filesystem::path dictionary;
};

inline ModelFiles model_files(const std::filesystem::path& dir) {
  return {dir / "ch_PP-OCRv5_mobile_det.onnx", dir / "ch_ppocr_mobile_v2.0_cls_infer.onnx",
          dir / "ch_PP-OCRv5_rec_mobile_infer.onnx", dir / "ppocr_keys_v1.txt"};
}

}  // namespace qv::ocr
