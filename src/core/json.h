#pragma once
// The one strict reader for JSON that comes from outside the program: files,
// service replies and provider streams. It refuses what nlohmann would accept
// silently or fail on badly:
// - nesting deeper than a small limit (checked while parsing, before the value
//   is built, so a hostile input cannot overflow the stack);
// - a key repeated inside one object (nlohmann would keep the last one);
// - a byte order mark or a NUL byte (nlohmann skips the first and stops at the
//   second, ignoring whatever follows);
// and turns the library's exceptions, allocation failures included, into Errors.
//
// The typed accessors check exact JSON types: a string is a string, whole
// numbers are unsigned integers (not -1, not 30.0). `where` names the value in
// error texts ("toolbar.buttons[2].enabled").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv::json {

using Json = nlohmann::ordered_json;

// Deep enough for every format the program reads, shallow enough that copying
// and destroying a value can never exhaust the stack.
inline constexpr std::size_t kMaxDepth = 64;

struct ParseOptions {
  // Containers may nest this many levels; the top-level value is level 1.
  std::size_t max_depth = kMaxDepth;
  // Decides whether a repeated key may stand (the later value wins). `path`
  // holds the keys leading to the repeated one, itself last; an array element
  // shows as "[]". When unset every repeat is an error.
  std::function<bool(std::span<const std::string> path)> repeat_allowed;
};

// Parses one JSON text. Errors: "nesting deeper than {N} levels",
// "duplicate field `{key}`", the byte order mark and NUL texts, and the
// library's own parse errors.
Result<Json> parse(std::string_view bytes, const ParseOptions& options = {});

// Member `key` of `obj` (which must be an object), or nullptr when absent.
const Json* find(const Json& obj, std::string_view key);
// As find, and a null value counts as absent too: for optional members.
const Json* find_present(const Json& obj, std::string_view key);
// The member, or "missing field `{key}` at {where}".
Result<const Json*> require(const Json& obj, std::string_view key, std::string_view where);

// "invalid type at {where}: expected {expected}"
Error type_error(std::string_view where, std::string_view expected);

Result<void> expect_object(const Json& v, std::string_view where);
Result<void> expect_array(const Json& v, std::string_view where);
Result<std::string> as_string(const Json& v, std::string_view where);
Result<bool> as_bool(const Json& v, std::string_view where);
// Any JSON number, integer or not.
Result<double> as_number(const Json& v, std::string_view where);
// A non-negative integer written without fraction or exponent, within [lo, hi].
Result<std::uint64_t> as_unsigned(const Json& v, std::string_view where, std::uint64_t lo = 0,
                                  std::uint64_t hi = std::numeric_limits<std::uint64_t>::max());
// Any integer (signed or unsigned) that fits in 64 signed bits.
Result<std::int64_t> as_integer(const Json& v, std::string_view where);

}  // namespace qv::json
