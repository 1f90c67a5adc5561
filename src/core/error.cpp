/*
 * Flattens an error's chain into one string, empty for none.
 */
#include "core/error.h"

namespace qv {

std::string error_chain(const Error& err) {
  std::string out;
  for (const auto& m : err.chain()) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace qv
