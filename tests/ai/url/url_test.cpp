#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ai/url/url.h"
#include "ai/url/whatwg.h"

namespace qv::ai::url {
namespace {

struct NormCase {
  std::string sdk, in;
  std::optional<std::string> out;
};

TEST(NormalizeBaseUrl, Table) {
  const NormCase cases[] = {
      {"openai", "", std::nullopt},
      {"openai", " \t\u3000", std::nullopt},
      {"openai", "ftp://example.com/v1", std::nullopt},
      {"openai", "ws://example.com", std::nullopt},
      {"openai", "api.example.com", "https://api.example.com/v1"},
      {"openai", "HTTPS://Api.Example.COM:8443/v1/chat/completions?x=1#frag", "https://api.example.com:8443/v1"},
      {"openai", "https://h.example/api/v3/CHAT/Completions", "https://h.example/api/v3"},
      {"openai", "https://h.example/v1/models/", "https://h.example/v1"},
      {"openai", "https://h.example/models", "https://h.example/v1"},
      {"anthropic", "https://h.example/v1/messages", "https://h.example/v1"},
      {"openai", "https://h.example/a//b/", "https://h.example/a//b"},
      {"openai", "https://h.example/custom/", "https://h.example/custom"},
      {"openai", "https://h.example//chat/completions", "https://h.example/v1"},
      {"openai", "https://h.example:443/", "https://h.example/v1"},
      {"openai", "http://h.example:80", "http://h.example/v1"},
      {"openai", "  http://h.example/v2  ", "http://h.example/v2"},
      {"openai", "https://h.example/a/./b/../c", "https://h.example/a/c"},
      {"openai", "https://\\h.example\\x\\y", "https://h.example/x/y"},
      {"openai", "https://h.example/a b", "https://h.example/a%20b"},
      {"openai", "https://user:pw@h.example/v1", "https://user:pw@h.example/v1"},
      {"openai", "https://h.example:99999", std::nullopt},
      {"openai", "https://h.example:8x", std::nullopt},
      {"openai", "https://", std::nullopt},
      {"openai", "https://exa mple.com", std::nullopt},
      {"openai", "https://ex%41mple.com/v1", "https://example.com/v1"},
      {"openai", "https://0x7f.1/v1", "https://127.0.0.1/v1"},
      {"openai", "https://1.2.3.256/v1", std::nullopt},
      {"openai", "https://[0:0:0:0:0:0:0:1]:8080/v1", "https://[::1]:8080/v1"},
      {"openai", "https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/v1"},
      {"openai", "https://[::1/v1", std::nullopt},
      {"openai", "https://bücher.example/v1", "https://xn--bcher-kva.example/v1"},
      {"openai", "localhost:11434", "https://localhost:11434/v1"},
      {"generative", "generativelanguage.googleapis.com", "https://generativelanguage.googleapis.com/v1beta"},
      {" Generative ", "https://g.example/", "https://g.example/v1beta"},
      {"deepseek", "https://api.deepseek.com/v1/", "https://api.deepseek.com"},
      {"DeepSeek", "https://API.DeepSeek.com/V1", "https://api.deepseek.com"},
      {"deepseek", "https://api.deepseek.com/beta", "https://api.deepseek.com/beta"},
      {"deepseek", "https://proxy.example", "https://proxy.example"},
      {"deepseek", "https://proxy.example/v1", "https://proxy.example/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.sdk, c.in), c.out) << c.sdk << " | " << c.in;
}

TEST(NormalizeBaseUrl, EndpointBaseAddsOneSlash) {
  EXPECT_EQ(endpoint_base("openai", "api.example.com"), "https://api.example.com/v1/");
  EXPECT_EQ(endpoint_base("openai", "https://h.example/v1/"), "https://h.example/v1/");
  EXPECT_EQ(endpoint_base("openai", "mailto://x"), std::nullopt);
}

TEST(NormalizeBaseUrl, HasHttp) {
  EXPECT_TRUE(has_http("HTTPS://x"));
  EXPECT_TRUE(has_http("Http://x"));
  EXPECT_FALSE(has_http(" https://x"));
  EXPECT_FALSE(has_http("https:/x"));
  EXPECT_FALSE(has_http("http"));
}

TEST(WhatwgParse, KeepsQueryAndFragmentApart) {
  auto u = parse("https://h.example/a?b#c?d");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path_text(), "/a");
  EXPECT_EQ(u->query, "b");
  EXPECT_EQ(u->fragment, "c?d");
  auto v = parse("https://h.example#x/y");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path_text(), "/");
  EXPECT_EQ(v->query, std::nullopt);
}

}  // namespace
}  // namespace qv::ai::url
