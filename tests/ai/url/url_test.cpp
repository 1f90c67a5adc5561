/*
 * Tests how a base URL typed by a user becomes the one form that requests are built on.
 * normalize_base_url trims the text, adds https where no scheme is given, parses the address by
 * the WHATWG rules and then adjusts the path for the kind of SDK. endpoint_base adds a closing
 * slash to that result. An address that cannot be used gives nullopt at each of these levels,
 * never a partly repaired text.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ai/url/url.h"
#include "ai/url/whatwg.h"

namespace qv::ai::url {
namespace {

// One row of the table: sdk selects the path rules, in is the text as typed, and an empty out
// means that the address is refused.
struct NormCase {
  const char* name;
  std::string sdk, in;
  std::optional<std::string> out;
};

// Path rules: a known endpoint suffix is removed in any case, and if nothing but slashes remains,
// the default path is used. So /v1/models/ gives /v1, and /models alone gives /v1 as well. The
// default is /v1beta for the generative kind. The deepseek kind has none, and it drops /v1 only on
// its own host, because a proxy may really serve under that path.
TEST(NormalizeBaseUrl, Table) {
  // Host rules: %41 decodes to A and is then put in lower case. In 0x7f.1 the first part is 127
  // and the last part fills the remaining three bytes, giving 127.0.0.1. In the mapped IPv6
  // address, 192.168 becomes c0a8 and 0.1 becomes 1. Ports above 65535 and IPv4 parts above 255
  // are refused. In localhost:11434 the part before the colon is a host, not a scheme.
  const NormCase cases[] = {
      {"empty", "openai", "", std::nullopt},
      {"white space only", "openai", " \t\u3000", std::nullopt},
      {"ftp scheme", "openai", "ftp://example.com/v1", std::nullopt},
      {"websocket scheme", "openai", "ws://example.com", std::nullopt},
      {"no scheme: https and the default path", "openai", "api.example.com", "https://api.example.com/v1"},
      {"upper case, endpoint, query and fragment dropped", "openai",
       "HTTPS://Api.Example.COM:8443/v1/chat/completions?x=1#frag", "https://api.example.com:8443/v1"},
      {"endpoint suffix in any case", "openai", "https://h.example/api/v3/CHAT/Completions",
       "https://h.example/api/v3"},
      {"models suffix with a slash", "openai", "https://h.example/v1/models/", "https://h.example/v1"},
      {"models suffix alone: the default path", "openai", "https://h.example/models", "https://h.example/v1"},
      {"messages suffix", "anthropic", "https://h.example/v1/messages", "https://h.example/v1"},
      {"empty segments kept", "openai", "https://h.example/a//b/", "https://h.example/a//b"},
      {"custom path, trailing slash dropped", "openai", "https://h.example/custom/",
       "https://h.example/custom"},
      {"endpoint after an empty segment: the default path", "openai", "https://h.example//chat/completions",
       "https://h.example/v1"},
      {"default https port dropped", "openai", "https://h.example:443/", "https://h.example/v1"},
      {"default http port dropped", "openai", "http://h.example:80", "http://h.example/v1"},
      {"spaces around", "openai", "  http://h.example/v2  ", "http://h.example/v2"},
      {"dot segments resolved", "openai", "https://h.example/a/./b/../c", "https://h.example/a/c"},
      {"backslashes are slashes", "openai", "https://\\h.example\\x\\y", "https://h.example/x/y"},
      {"space in the path encoded", "openai", "https://h.example/a b", "https://h.example/a%20b"},
      {"credentials kept", "openai", "https://user:pw@h.example/v1", "https://user:pw@h.example/v1"},
      {"port out of range", "openai", "https://h.example:99999", std::nullopt},
      {"port not a number", "openai", "https://h.example:8x", std::nullopt},
      {"no host", "openai", "https://", std::nullopt},
      {"space in the host", "openai", "https://exa mple.com", std::nullopt},
      {"percent-encoded host decoded", "openai", "https://ex%41mple.com/v1", "https://example.com/v1"},
      {"hexadecimal IPv4 shorthand", "openai", "https://0x7f.1/v1", "https://127.0.0.1/v1"},
      {"IPv4 part out of range", "openai", "https://1.2.3.256/v1", std::nullopt},
      {"IPv6 compressed", "openai", "https://[0:0:0:0:0:0:0:1]:8080/v1", "https://[::1]:8080/v1"},
      {"IPv4-mapped IPv6 in hexadecimal", "openai", "https://[::ffff:192.168.0.1]/",
       "https://[::ffff:c0a8:1]/v1"},
      {"unclosed IPv6 bracket", "openai", "https://[::1/v1", std::nullopt},
      {"international host in punycode", "openai", "https://bücher.example/v1",
       "https://xn--bcher-kva.example/v1"},
      {"host and port without a scheme", "openai", "localhost:11434", "https://localhost:11434/v1"},
      {"Gemini default path", "generative", "generativelanguage.googleapis.com",
       "https://generativelanguage.googleapis.com/v1beta"},
      {"SDK kind trimmed, any case", " Generative ", "https://g.example/", "https://g.example/v1beta"},
      {"DeepSeek host: /v1 is the root", "deepseek", "https://api.deepseek.com/v1/",
       "https://api.deepseek.com"},
      {"DeepSeek host and /V1 in any case", "DeepSeek", "https://API.DeepSeek.com/V1",
       "https://api.deepseek.com"},
      {"DeepSeek host, other path kept", "deepseek", "https://api.deepseek.com/beta",
       "https://api.deepseek.com/beta"},
      {"DeepSeek proxy: no default path", "deepseek", "https://proxy.example", "https://proxy.example"},
      {"DeepSeek proxy keeps /v1", "deepseek", "https://proxy.example/v1", "https://proxy.example/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_base_url(c.sdk, c.in), c.out);
  }
}

// The result ends in exactly one slash whether or not the input had one, so a relative endpoint
// name can follow directly.
TEST(NormalizeBaseUrl, EndpointBaseAddsOneSlash) {
  EXPECT_EQ(endpoint_base("openai", "api.example.com"), "https://api.example.com/v1/");
  EXPECT_EQ(endpoint_base("openai", "https://h.example/v1/"), "https://h.example/v1/");
  EXPECT_EQ(endpoint_base("openai", "mailto://x"), std::nullopt);
}

// A plain prefix test in any case, which needs the full "://" and does not trim. Leading white
// space therefore has to go before the call.
TEST(NormalizeBaseUrl, HasHttp) {
  EXPECT_TRUE(has_http("HTTPS://x"));
  EXPECT_TRUE(has_http("Http://x"));
  EXPECT_FALSE(has_http(" https://x"));
  EXPECT_FALSE(has_http("https:/x"));
  EXPECT_FALSE(has_http("http"));
}

TEST(WhatwgParse, KeepsQueryAndFragmentApart) {
  // The first # ends the query, so the later question mark belongs to the fragment and starts no
  // second query.
  auto u = parse("https://h.example/a?b#c?d");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path_text(), "/a");
  EXPECT_EQ(u->query, "b");
  EXPECT_EQ(u->fragment, "c?d");
  // The host ends at the #, so the slash after it is not a path. The path of an https URL is then
  // "/", and a query that is absent is nullopt, not an empty string.
  auto v = parse("https://h.example#x/y");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path_text(), "/");
  EXPECT_EQ(v->query, std::nullopt);
}

}  // namespace
}  // namespace qv::ai::url
