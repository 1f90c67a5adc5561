/*
 * Builds the label table from dictionary text and turns rows of class probabilities into text with
 * it. A label's position is its class index, so parsing must keep the order and number of
 * dictionary lines. `load` adds file reading and the file's name in errors to `parse`.
 */
#include "ocr/detail/module/ctc.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "ocr/detail/model_files.h"

namespace qv::ocr {

Result<Labels> Labels::parse(std::string_view text) {
  Labels out;
  out.labels_.emplace_back();  // blank
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line))
      return fail(fmt::format("dictionary line {} is not valid UTF-8", out.labels_.size()));
    // Empty lines are kept as empty labels, since dropping one would shift every later class.
    out.labels_.emplace_back(line);
    pos = end + 1;
  }
  if (out.labels_.size() == 1) return fail("dictionary is empty");
  out.labels_.emplace_back(" ");
  return out;
}

Result<Labels> Labels::load(const std::filesystem::path& dictionary) {
  auto bytes = read_model_file(dictionary, kDictionaryMaxBytes);
  if (!bytes) return fail(bytes.error());
  auto labels = parse(*bytes);
  if (!labels) return fail(fmt::format("{}: {}", dictionary.filename().string(), labels.error().message()));
  return labels;
}

Decoded ctc_decode(const float* probs, std::size_t steps, std::size_t classes, const Labels& labels) {
  Decoded out;
  std::size_t prev = 0;
  double sum = 0;
  std::size_t kept = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = probs + t * classes;
    const std::size_t best = static_cast<std::size_t>(std::max_element(row, row + classes) - row);
    if (best != 0 && best != prev && best < labels.class_count()) {
      out.text += labels[best];
      sum += row[best];
      ++kept;
    }
    // Blanks are remembered too, so a letter can repeat: classes 5, 5, 0, 5 give label 5 twice,
    // while 5, 5 gives it once.
    prev = best;
  }
  if (kept > 0) out.score = static_cast<float>(sum / static_cast<double>(kept));
  return out;
}

}  // namespace qv::ocr
