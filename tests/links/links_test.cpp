/*
 * Runs find_links over short texts and compares the whole returned list with the one expected. One
 * test walks a table in which a row pairs a text with its links; the other builds a text with more
 * links than the function may return. The comparison covers order, count and exact spelling, so an
 * extra, missing, reordered or re-cased link fails it. The rows share no state and can be added or
 * moved freely.
 */
#include "links/links.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qv::links {
namespace {

// The name only labels a failure. An empty want means that the text must give no link at all, not
// that the row is unchecked.
struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> want;
};

TEST(FindLinks, FindsTheAddressesByTheRules) {
  const Case cases[] = {
      {"full address between ideographs", "请看https://example.com/a这个", {"https://example.com/a"}},
      {"full stop of Chinese text ends it", "地址是 https://example.com/a。谢谢", {"https://example.com/a"}},
      {"full-width punctuation ends it", "（https://a.example.org）！", {"https://a.example.org"}},
      {"quotation marks end it", "“www.example.com”", {"https://www.example.com"}},
      {"stop trimmed first, then the unbalanced bracket",
       "see (https://example.com/x).",
       {"https://example.com/x"}},
      {"balanced brackets in the path stay",
       "https://en.wikipedia.org/wiki/Foo_(bar)",
       {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
      {"square and curly brackets",
       "[example.com/a] {example.org/b}",
       {"https://example.com/a", "https://example.org/b"}},
      {"leading marks trimmed repeatedly", "`('example.com/a'`", {"https://example.com/a"}},
      {"bare host without path or www gives nothing", "example.com", {}},
      {"bare host with a path", "example.com/docs?q=1", {"https://example.com/docs?q=1"}},
      {"capital WWW kept as written", "WWW.Example.COM", {"https://WWW.Example.COM"}},
      {"localhost with port and path", "localhost:8080/api", {"https://localhost:8080/api"}},
      {"user part before the host", "me@example.com/inbox", {"https://me@example.com/inbox"}},
      {"http host of one label", "http://intranet/page", {}},
      {"last label with a digit", "https://example.c0m/a", {}},
      {"empty label", "https://example..com/a", {}},
      {"labels with hyphens", "https://my-site.co-op.example/a", {"https://my-site.co-op.example/a"}},
      {"one-letter last label", "https://example.c/a", {}},
      {"scheme in capitals keeps its capitals", "HTTPS://Example.COM/Path", {"HTTPS://Example.COM/Path"}},
      {"port after the scheme's host", "http://example.com:8080/x", {"http://example.com:8080/x"}},
      {"query right after the host", "https://example.com?x=1", {"https://example.com?x=1"}},
      {"same address twice once", "https://a.com/x and https://a.com/x", {"https://a.com/x"}},
      {"differing only in case are two",
       "https://a.com/x https://A.com/x",
       {"https://a.com/x", "https://A.com/x"}},
      {"a path without a host", "src/main.cpp", {}},
      {"nothing but marks", "(((。。。))) ,,,", {}},
      {"ideographic space separates",
       "example.com/a\u3000example.org/b",
       {"https://example.com/a", "https://example.org/b"}},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the trace says which row failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_links(c.text), c.want);
  }
}

TEST(FindLinks, StopsAfterTenAddresses) {
  std::string text;
  std::vector<std::string> want;
  for (int i = 1; i <= 12; ++i) {
    // The number makes the twelve links distinct; equal ones would be merged, and the limit would
    // never be reached.
    const std::string link = fmt::format("https://site{}.example.com/", i);
    text += link + " ";
    // Links 11 and 12 are in the text but not expected, so the first ten must be kept, in text
    // order.
    if (i <= 10) want.push_back(link);
  }
  EXPECT_EQ(find_links(text), want);
}

}  // namespace
}  // namespace qv::links
