#pragma once
// Failures are values: an Error carries a cause chain, outermost message first.

#include <expected>
#include <string>
#include <type_traits>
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

// A std::expected that may not be ignored: a deliberate drop is written
// `(void)` with the reason beside it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(Base other) : Base(std::move(other)) {}

  // Spelled out so that comparing two Results, or a Result with a value or a
  // std::unexpected, does not go round through the base's own operators.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class U>
  requires(!std::is_base_of_v<Base, U>) friend bool operator==(const Result& a, const U& b) {
    return static_cast<const Base&>(a) == b;
  }
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// Unwraps a Result inside a function that returns a Result: on failure the
// error is returned from the enclosing function, else the expression yields
// the value (nothing for Result<void>). Any std::expected works, whatever its
// error type; the enclosing function's error type must be constructible from it.
//   std::string name = QV_TRY(json::as_string(v, "name"));
#define QV_TRY(expr) QV_TRY_IMPL(expr, QV_TRY_NAME(qv_try_result_, __COUNTER__))
#define QV_TRY_NAME(base, n) QV_TRY_CONCAT(base, n)
#define QV_TRY_CONCAT(base, n) base##n
// A name of its own per use, so that a QV_TRY inside another's argument does
// not see the outer one's temporary.
#define QV_TRY_IMPL(expr, tmp)                                \
  ({                                                          \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    std::move(tmp).value();                                   \
  })

}  // namespace qv
