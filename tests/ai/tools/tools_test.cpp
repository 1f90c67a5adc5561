/*
 * Tests the search tools a model can call, from the argument text to the hits it gets back.
 * execute picks a search by name and returns either a list of hits or a text for the model, while
 * search_web and search_notes return hits or an error. query_arg, read_web_hits and read_note_hits
 * are the pure steps, tested without a server. The SearchTest cases run against a fake server,
 * whose list of requests also proves when nothing was sent.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai/tools/tools.h"
#include "fakes/gateway_search.h"

namespace qv::ai::tools {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// n counts copies of s, not bytes: 200 copies of a three-byte character make 200 characters and
// 600 bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::add_search_defaults(fake);
    fake.use_as_endpoints();
  }
  test::FakeServices fake;
};

TEST_F(SearchTest, RequestBodiesAndTokenHeader) {
  // The query is trimmed and then cut from 250 to 200 characters. A cut by bytes would leave far
  // fewer of these and could split one.
  auto web = search_web("tok", "  " + repeat("字", 250) + " ", 5, 8s);
  ASSERT_TRUE(web) << web.error().debug();
  auto notes = search_notes("tok", "query", 6, 8s);
  ASSERT_TRUE(notes);

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/openapi/web/search");
  EXPECT_EQ(sent[0].header("Authorization"), "tok");
  // Bodies are compared as text, so the order of the keys matters; ordered_json keeps them as
  // written here.
  EXPECT_EQ(sent[0].body, json({{"query", repeat("字", 200)}, {"limit", 5}}).dump());
  EXPECT_EQ(sent[1].path, "/api/rtrv/search");
  EXPECT_EQ(sent[1].body,
            json({{"query", "query"}, {"topK", 6}, {"mode", "hybrid"}, {"sourceTypes", {"note"}}}).dump());

  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ((*notes)[0], (SearchHit{"读书笔记", "我记过：query", "", std::nullopt, "note-1"}));
  EXPECT_EQ((*notes)[1].note_id, "42");
}

// A blank query is a success with no hits, not an error. The arguments "{}" have no query at all
// and end the same way.
TEST_F(SearchTest, BlankQueriesSendNothing) {
  EXPECT_EQ(search_web("tok", " \u3000\n", 5, 8s)->size(), 0u);
  EXPECT_EQ(search_notes("tok", "", 6, 8s)->size(), 0u);
  auto r = execute("search_notes", "{}", "tok");
  ASSERT_TRUE(std::holds_alternative<std::vector<SearchHit>>(r));
  EXPECT_TRUE(std::get<std::vector<SearchHit>>(r).empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SearchTest, ExecuteDispatchesByExactName) {
  auto r = execute("search_web", R"({"query":"rust"})", "tok");
  ASSERT_TRUE(std::holds_alternative<std::vector<SearchHit>>(r));
  EXPECT_EQ(std::get<std::vector<SearchHit>>(r)[0].title, "rust - 百科");

  // The trailing space makes this another name. The answer is a text naming the tool, and the
  // request count below stays at 1.
  EXPECT_EQ(std::get<std::string>(execute("search_web ", R"({"query":"rust"})", "tok")),
            "未知工具 search_web ");
  EXPECT_EQ(fake.requests().size(), 1u);

  // Failures become the search's text for the model.
  EXPECT_EQ(std::get<std::string>(execute("search_notes", R"({"query":"x"})", "expired")),
            "Tovix Token 无效或已过期");
  fake.on("POST", "/api/openapi/web/search", test::FakeServices::json(500, json::object()));
  EXPECT_EQ(std::get<std::string>(execute("search_web", R"({"query":"x"})", "tok")),
            "网页搜索失败：请求失败（500）");
}

TEST_F(SearchTest, TimeOutIsAFailureNotAWait) {
  fake.on("POST", "/api/rtrv/search", fake.hang());
  // A limit of 0 ms must mean no time at all, not waiting without limit, since the fake never
  // answers.
  auto r = search_notes("tok", "x", 6, 0ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), http::CallError::Kind::Timeout);
}

TEST(ReadWebHits, DropsEmptiesKeepsLimitAndFindsDomains) {
  json results = json::array();
  for (int i = 0; i < 5; ++i) results.push_back(json{{"title", fmt::format(" t{} ", i)}, {"snippet", "s"}});
  results.insert(results.begin() + 1, json{{"title", " "}, {"snippet", ""}});
  // A title that is not a string counts as empty, and a URL alone does not keep a result.
  results.insert(results.begin() + 3, json{{"title", 5}, {"url", "https://x"}});
  // Empty results go before the limit is applied. Taking the first 5 of these 7 and then filtering
  // would leave only t0, t1 and t2.
  EXPECT_EQ(read_web_hits({{"results", results}}, 5).size(), 5u);  // 7 results, 2 empty
  results.insert(results.begin(), json("not an object"));
  EXPECT_EQ(read_web_hits({{"results", results}}, 5).size(), 5u);
  // Removes t3 and t4, so t0, t1 and t2 are the only results with content.
  results.erase(results.end() - 2, results.end());
  results.push_back(json::object());
  EXPECT_EQ(read_web_hits({{"results", results}}, 5).size(), 3u);  // 3 of 6 left after the empties

  auto hits = read_web_hits(
      {{"results",
        {{{"title", "a"}, {"snippet", " "}, {"text", " body "}, {"url", "https://Docs.Example.com:8443/p"}},
         {{"title", "b"}, {"url", "http://[bad"}},
         {{"title", "c"}, {"url", "https://x.org/"}, {"domain", " given.org "}},
         {{"title", "d"}, {"url", "  "}}}}},
      10);
  ASSERT_EQ(hits.size(), 4u);
  // The snippet is blank, so the trimmed text takes its place.
  EXPECT_EQ(hits[0].snippet, "body");
  // Taken from the URL, in lower case and without the port.
  EXPECT_EQ(hits[0].domain, "docs.example.com");
  // A URL that cannot be parsed costs the hit its domain only; the hit and its URL text stay.
  EXPECT_EQ(hits[1].domain, "");
  EXPECT_EQ(hits[1].url, "http://[bad");
  // A domain given in the result wins over x.org from its URL.
  EXPECT_EQ(hits[2].domain, "given.org");
  EXPECT_EQ(hits[3].url, std::nullopt);
  EXPECT_TRUE(read_web_hits({{"results", "x"}}, 5).empty());
  EXPECT_TRUE(read_web_hits(json::array(), 5).empty());
}

TEST(ReadNoteHits, TitlesAndNoteIds) {
  auto hit = [](json anchor) {
    return json{{"docTitle", " "}, {"title", "T"}, {"snippet", "s"}, {"anchor", anchor}};
  };
  json hits = json::array({hit({{"sourceId", 12345}}), hit({{"sourceId", -7}}), hit({{"sourceId", 1.5}}),
                           hit({{"sourceId", nullptr}}), hit({{"sourceId", " "}}),
                           hit({{"sourceId", " id "}}), json{{"docTitle", "D"}, {"snippet", "s"}}});
  auto read = read_note_hits({{"hits", hits}}, 10);
  ASSERT_EQ(read.size(), 7u);
  // A blank docTitle gives way to title; the last hit shows docTitle being used when it has text.
  EXPECT_EQ(read[0].title, "T");
  EXPECT_EQ(read[0].note_id, "12345");
  EXPECT_EQ(read[1].note_id, "-7");
  // In order: a fraction, a null, a blank string and a hit without an anchor. Whole numbers,
  // negative ones included, become text.
  for (int i : {2, 3, 4, 6}) EXPECT_EQ(read[i].note_id, std::nullopt) << i;
  EXPECT_EQ(read[5].note_id, "id");
  EXPECT_EQ(read[6].title, "D");
  EXPECT_EQ(read_note_hits({{"hits", hits}}, 2).size(), 2u);
}

TEST(QueryArg, Forms) {
  struct Case {
    const char* name;
    std::string args, query;
  };
  // Arguments that are a JSON string are parsed once more, which covers objects encoded twice;
  // "just a string" fails that second parse and gives an empty query. For the cut after a space,
  // 199 letters, a space and b make 201 characters: the cut to 200 leaves the space at the end,
  // and trimming again leaves 199.
  const Case cases[] = {
      {"object, query trimmed", R"({"query":" rust "})", "rust"},
      {"object encoded twice", R"("{\"query\":\"twice\"}")", "twice"},
      {"a JSON string that is no object", R"("just a string")", ""},
      {"not JSON", "not json", ""},
      {"query not a string", R"({"query":5})", ""},
      {"query blank", R"({"query":"  "})", ""},
      {"no query key", R"({"q":"x"})", ""},
      {"cut to 200 characters", "{\"query\":\"" + repeat("é", 250) + "\"}", repeat("é", 200)},
      // The cut may fall after white space, which then goes as well.
      {"cut after a space", "{\"query\":\"" + repeat("a", 199) + " b\"}", repeat("a", 199)},
      {"cut after an ideographic space", "{\"query\":\"  " + repeat("a", 198) + "\u3000\u3000b\"}",
       repeat("a", 198)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_arg(c.args), c.query);
  }
}

}  // namespace
}  // namespace qv::ai::tools
