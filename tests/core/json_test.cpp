/*
 * Checks the JSON layer, the error-passing macro and the bounded config reader through what they
 * return: values, exact messages or a plain refusal. Two parsers appear: json::parse is the strict
 * one under test, while Json::parse only builds documents for the accessors to read. Table rows
 * are named with SCOPED_TRACE, so a failure tells which input broke. The tests share no state; the
 * file test works inside its own temporary home.
 */
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/files.h"
#include "core/json.h"
#include "support/temp_home.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using json::Json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, ParseAcceptsStrictJsonAndRefusesTheRest) {
  // A marker, not an expected message: rows that carry it must fail, but their wording belongs to
  // the library and is not compared.
  const std::string kAnyLibraryError = "(the library's text)";
  struct Case {
    std::string name, text;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const Case cases[] = {
      {"plain object", R"({"a":1,"b":[true,null]})", std::nullopt},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", std::nullopt},
      {"same key at different levels", R"({"a":{"a":1}})", std::nullopt},
      {"repeated key at the top", R"({"a":1,"b":2,"a":3})", "duplicate field `a`"},
      {"repeated key deep inside", R"({"x":[{"y":{"k":1,"k":1}}]})", "duplicate field `k`"},
      {"nesting at the limit", nested_arrays(json::kMaxDepth), std::nullopt},
      {"nesting one past the limit", nested_arrays(json::kMaxDepth + 1), "nesting deeper than 64 levels"},
      {"byte order mark", "\xEF\xBB\xBF{}", "a byte order mark is not JSON"},
      {"NUL after the value", std::string("{}\0{", 4), "a NUL byte is not JSON"},
      {"text after the value", "{} x", kAnyLibraryError},
      {"empty input", "", kAnyLibraryError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << error_chain(r.error());
    } else {
      ASSERT_FALSE(r.has_value());
      if (*c.error != kAnyLibraryError) {
        EXPECT_EQ(r.error().message(), *c.error);
      }
    }
  }
}

TEST(Json, HostileNestingIsAnErrorNotACrash) {
  // Each would overflow the stack if it were built, copied or destroyed.
  for (std::size_t depth : {100'000u, 2'000'000u}) {
    SCOPED_TRACE(depth);
    // The deep value sits in an object and has a member after it, so the refusal must also hold
    // when more input follows the nesting.
    std::string deep = R"({"a":)" + nested_arrays(depth) + R"(,"b":1})";
    auto r = json::parse(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "nesting deeper than 64 levels");
  }
  // These objects are never closed, so the text is both too deep and cut short. Only the refusal
  // is asserted, not which of the two is reported.
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += R"({"k":)";
  EXPECT_FALSE(json::parse(objects).has_value());
}

TEST(Json, RepeatsCanBeAllowedByPath) {
  json::ParseOptions opts;
  std::vector<std::vector<std::string>> asked;
  // Records each path it is asked about, then allows the repeat unless the last key is "id".
  opts.repeat_allowed = [&](std::span<const std::string> path) {
    asked.emplace_back(path.begin(), path.end());
    return path.back() != "id";
  };
  auto ok = json::parse(R"({"list":[{"note":1,"note":2}]})", opts);
  ASSERT_TRUE(ok.has_value());
  // When a repeat is allowed, the later value wins: note is 2, not 1.
  EXPECT_EQ((*ok)["list"][0]["note"], 2);
  // One question for two "note" members: the callback is asked at the repeat, not at the first
  // use. An array level appears in the path as "[]", without an index.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"list", "[]", "note"}}));
  auto refused = json::parse(R"({"id":1,"id":2})", opts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "duplicate field `id`");
}

TEST(Json, TypedAccessorsCheckExactTypes) {
  // The numbers sit at the edges of the accessors: 30.0 and 1e2 are whole in value but not written
  // as integers, "big" is UINT64_MAX, and "huge" is 10^20, which fits no 64-bit integer.
  const Json doc = Json::parse(R"({"s":"x","b":true,"n":null,"u":30,"neg":-1,"frac":30.0,"exp":1e2,
                                   "big":18446744073709551615,"huge":100000000000000000000,"o":{},"a":[]})");
  auto v = [&](const char* key) -> const Json& { return doc.at(key); };
  EXPECT_EQ(json::as_string(v("s"), "s").value(), "x");
  EXPECT_EQ(json::as_string(v("u"), "u").error().message(), "invalid type at u: expected a string");
  EXPECT_EQ(json::as_bool(v("b"), "b").value(), true);
  EXPECT_FALSE(json::as_bool(v("n"), "n").has_value());
  EXPECT_TRUE(json::expect_object(v("o"), "o").has_value());
  EXPECT_FALSE(json::expect_object(v("a"), "a").has_value());
  EXPECT_TRUE(json::expect_array(v("a"), "a").has_value());
  EXPECT_EQ(json::as_number(v("frac"), "frac").value(), 30.0);

  struct Case {
    const char* key;
    std::uint64_t lo, hi;
    std::optional<std::uint64_t> want;
  };
  // Both bounds are inclusive: 30 passes in [30, 30] but fails in [31, 100] and in [0, 29].
  const Case unsigned_cases[] = {
      {"u", 0, UINT64_MAX, 30},
      {"u", 30, 30, 30},
      {"u", 31, 100, std::nullopt},
      {"u", 0, 29, std::nullopt},
      {"neg", 0, UINT64_MAX, std::nullopt},
      {"frac", 0, UINT64_MAX, std::nullopt},
      {"exp", 0, UINT64_MAX, std::nullopt},
      {"big", 0, UINT64_MAX, UINT64_MAX},
      {"huge", 0, UINT64_MAX, std::nullopt},
      {"s", 0, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : unsigned_cases) {
    SCOPED_TRACE(std::string(c.key) + " in [" + std::to_string(c.lo) + ", " + std::to_string(c.hi) + "]");
    auto r = json::as_unsigned(v(c.key), c.key, c.lo, c.hi);
    // A refusal is mapped to nullopt, so accepted and refused rows share one comparison.
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.want);
  }
  // The message uses the label given by the caller, here "days", and not the key in the document.
  EXPECT_EQ(json::as_unsigned(v("neg"), "days", 0, 7).error().message(),
            "invalid type at days: expected a whole number from 0 to 7");
  EXPECT_EQ(json::as_integer(v("neg"), "neg").value(), -1);
  // UINT64_MAX is valid for as_unsigned but above the largest signed 64-bit value, so as_integer
  // must refuse it rather than wrap to -1.
  EXPECT_FALSE(json::as_integer(v("big"), "big").has_value());
  EXPECT_FALSE(json::as_integer(v("frac"), "frac").has_value());
}

TEST(Json, MembersTreatNullAsAbsentOnlyWhenAsked) {
  const Json doc = Json::parse(R"({"n":null,"x":1})");
  EXPECT_NE(json::find(doc, "n"), nullptr);
  EXPECT_EQ(json::find_present(doc, "n"), nullptr);
  EXPECT_EQ(json::find_present(doc, "gone"), nullptr);
  EXPECT_EQ(*json::find_present(doc, "x"), 1);
  // Looking up a key in something that is not an object gives a null pointer, not a failure.
  EXPECT_EQ(json::find(Json::array(), "x"), nullptr);
  EXPECT_EQ(json::require(doc, "gone", "root").error().message(), "missing field `gone` at root");
}

// Uses QV_TRY both as an expression that yields the value and as a statement that drops it. A
// failure in either returns from this function at once with that error.
Result<std::uint64_t> doubled(const Json& v) {
  std::uint64_t n = QV_TRY(json::as_unsigned(v, "n"));
  QV_TRY(json::expect_object(Json::object(), "o"));
  return 2 * n;
}

TEST(Error, TryYieldsTheValueOrReturnsTheError) {
  EXPECT_EQ(doubled(Json(21)).value(), 42u);
  EXPECT_EQ(doubled(Json("x")).error().message(),
            "invalid type at n: expected a whole number from 0 to 18446744073709551615");
}

TEST(Files, ReadConfigRefusesWhatIsNotASmallRegularFile) {
  test::TempHome home;
  const fs::path dir = home.root();
  test::write_text(dir / "small", "{}");
  // One byte over the 1024 passed to read_config below, the smallest size that must be refused.
  test::write_text(dir / "big", std::string(1025, ' '));
  fs::create_symlink(dir / "small", dir / "link");
  // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so a
  // reader that opened it that way would hang this test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");

  struct Case {
    std::string name;
    fs::path path;
    std::optional<std::string> bytes, error;  // neither: missing
  };
  const Case cases[] = {
      {"regular file", dir / "small", "{}", std::nullopt},
      {"link to a regular file", dir / "link", "{}", std::nullopt},
      {"missing file", dir / "none", std::nullopt, std::nullopt},
      {"FIFO without a writer", dir / "fifo", std::nullopt, "not a regular file"},
      {"folder", dir / "folder", std::nullopt, "Is a directory (os error 21)"},
      {"over the size bound", dir / "big", std::nullopt, "the file is larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = files::read_config(c.path, 1024);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << error_chain(r.error());
      // A missing file is a success that holds nullopt, which equals the row's empty bytes; it is
      // not reported as an error.
      EXPECT_EQ(*r, c.bytes);
    }
  }
}

}  // namespace
}  // namespace qv
