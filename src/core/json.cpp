/*
 * Parses JSON text under stricter rules than the library's and reads typed values from the result,
 * turning failures into Errors. parse() refuses some bytes up front, then lets the library call a
 * Watch at each step, which throws Refused as soon as a rule is broken. The accessors test the
 * stored type before reading, and type_error() gives them one wording.
 */
#include "core/json.h"

#include <new>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace qv::json {
namespace {

// Thrown from the parser callback to stop at once; caught in parse().
struct Refused {
  std::string message;
};

// Follows the parser through the containers: refuses too deep a level before
// it is built and a key seen before in the same object.
class Watch {
 public:
  explicit Watch(const ParseOptions& options) : options_(options) {}

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // Tested before the push: with a limit of 2 the third opening bracket finds two frames and
        // is refused.
        if (frames_.size() >= options_.max_depth)
          throw Refused{fmt::format("nesting deeper than {} levels", options_.max_depth)};
        frames_.push_back(Frame{event == E::object_start, {}, {}});
        break;
      case E::object_end:
      case E::array_end:
        frames_.pop_back();
        break;
      case E::key:
        on_key(parsed.get_ref<const std::string&>());
        break;
      case E::value:
        break;
    }
    // Returning false would only make the library discard the value and read on, hence the throw
    // for a refusal.
    return true;
  }

 private:
  // Arrays get a frame too, so that depth and path() count them; their key and set stay empty.
  struct Frame {
    bool object;
    std::set<std::string, std::less<>> seen;
    std::string key;  // the object's latest key
  };

  void on_key(const std::string& key) {
    Frame& f = frames_.back();
    // Stored before the repeat check, because path() must end with this key.
    f.key = key;
    if (f.seen.insert(key).second) return;
    if (options_.repeat_allowed && options_.repeat_allowed(path())) return;
    throw Refused{fmt::format("duplicate field `{}`", key)};
  }

  // For a repeated `b` in an object inside an array under `a`, this gives a, [], b.
  std::vector<std::string> path() const {
    std::vector<std::string> out;
    out.reserve(frames_.size());
    for (const Frame& f : frames_) out.push_back(f.object ? f.key : "[]");
    return out;
  }

  // Only a reference, so the options must outlive the Watch.
  const ParseOptions& options_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<Json> parse(std::string_view bytes, const ParseOptions& options) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("a byte order mark is not JSON");
  if (bytes.find('\0') != std::string_view::npos) return fail("a NUL byte is not JSON");
  try {
    Watch watch(options);
    // std::ref makes the parser use this Watch instead of copying it with its frames.
    return Json::parse(bytes.begin(), bytes.end(), std::ref(watch));
  } catch (const Refused& e) {
    return fail(e.message);
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception as well, so it must be caught before the general handler to
    // get this text.
    return fail("out of memory while reading JSON");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // Points into `obj`. An ordered_json keeps its members in a vector, so adding or erasing one may
  // leave the pointer dangling.
  return it == obj.end() ? nullptr : &*it;
}

const Json* find_present(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

Result<const Json*> require(const Json& obj, std::string_view key, std::string_view where) {
  // A null member counts as present here; the typed accessor refuses it later.
  if (const Json* v = find(obj, key)) return v;
  return fail(fmt::format("missing field `{}` at {}", key, where));
}

Error type_error(std::string_view where, std::string_view expected) {
  return Error(fmt::format("invalid type at {}: expected {}", where, expected));
}

Result<void> expect_object(const Json& v, std::string_view where) {
  if (!v.is_object()) return fail(type_error(where, "an object"));
  return {};
}

Result<void> expect_array(const Json& v, std::string_view where) {
  if (!v.is_array()) return fail(type_error(where, "an array"));
  return {};
}

Result<std::string> as_string(const Json& v, std::string_view where) {
  if (!v.is_string()) return fail(type_error(where, "a string"));
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v, std::string_view where) {
  if (!v.is_boolean()) return fail(type_error(where, "a boolean"));
  return v.get<bool>();
}

Result<double> as_number(const Json& v, std::string_view where) {
  if (!v.is_number()) return fail(type_error(where, "a number"));
  // Integers beyond 2^53 may be rounded to the nearest double.
  return v.get<double>();
}

Result<std::uint64_t> as_unsigned(const Json& v, std::string_view where, std::uint64_t lo, std::uint64_t hi) {
  // The parser stores every non-negative integer as unsigned; a value built in
  // code from a signed int counts when it is not negative.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    // With lo 1 and hi 100, 30 is returned, while 101 falls through to the same error as a wrong
    // type.
    if (n >= lo && n <= hi) return n;
  }
  return fail(type_error(where, fmt::format("a whole number from {} to {}", lo, hi)));
}

Result<std::int64_t> as_integer(const Json& v, std::string_view where) {
  // The library's is_number_integer() is true for unsigned values too, so these are handled first
  // and excluded below. 2^63 thus fails both tests and gives an error instead of wrapping to a
  // negative number.
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  return fail(type_error(where, "a whole number"));
}

}  // namespace qv::json
