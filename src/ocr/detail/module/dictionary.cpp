/*
 * Takes the first label source that is present; one that is present but does not parse ends in an
 * error instead of a fallback.
 */
#include "ocr/detail/module/dictionary.h"

#include <system_error>

#include <fmt/format.h>

namespace qv::ocr {

Result<Labels> recognition_labels(const Ort::Session& recognition, const std::filesystem::path& beside) {
  Ort::AllocatorWithDefaultOptions alloc;
  Ort::AllocatedStringPtr own =
      recognition.GetModelMetadata().LookupCustomMetadataMapAllocated("character", alloc);
  if (own) {
    auto labels = Labels::parse(own.get());
    if (!labels) return fail(fmt::format("the recognition model's dictionary: {}", labels.error().message()));
    return labels;
  }
  std::error_code ec;
  // A failed existence check also goes to load; only a definite "not there" falls through.
  if (std::filesystem::exists(beside, ec) || ec) return Labels::load(beside);
  return Labels::parse(builtin_dictionary());
}

}  // namespace qv::ocr
