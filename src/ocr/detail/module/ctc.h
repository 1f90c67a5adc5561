#pragma once
// Greedy CTC decoding of the recognition model's output over its dictionary.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::ocr {

// Class labels of the recognition model: index 0 is the CTC blank, then one
// label per dictionary line, then a space.
class Labels {
 public:
  static Result<Labels> parse(std::string_view dictionary_text);
  static Result<Labels> load(const std::filesystem::path& dictionary);

  std::size_t class_count() const { return labels_.size(); }
  const std::string& operator[](std::size_t index) const { return labels_[index]; }

 private:
  std::vector<std::string> labels_;
};

struct Decoded {
  std::string text;
  float score = 0;  // mean probability of the kept labels; 0 when none
};

// One sequence of `steps` rows of `classes` probabilities: per step the most
// probable class, repeats collapsed, blanks dropped.
Decoded ctc_decode(const float* probs, std::size_t steps, std::size_t classes, const Labels& labels);

}  // namespace qv::ocr
