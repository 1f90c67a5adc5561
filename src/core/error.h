#pragma once
// Failures are values: an Error carries a cause chain, outermost message first.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message; the old messages become its causes.
  [[nodiscard]] Error context(std::string outer) const& {
    Error e;
    e.chain_.reserve(chain_.size() + 1);
    e.chain_.push_back(std::move(outer));
    e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
    return e;
  }
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message alone, without its causes.
  [[nodiscard]] const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

// Every message of the chain joined with ": ", outermost first.
std::string error_chain(const Error& err);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// Unwraps a Result inside a function that returns a Result: on failure the
// error is returned from the enclosing function, else the expression yields
// the value (nothing for Result<void>).
//   std::string name = QV_TRY(json::as_string(v, "name"));
#define QV_TRY(expr)                                                                             \
  ({                                                                                             \
    auto qv_try_result_ = (expr);                                                                \
    if (!qv_try_result_) return std::unexpected<::qv::Error>(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                                                           \
  })

}  // namespace qv
