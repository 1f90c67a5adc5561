/*
 * Answers the gateway's two search routes with fixed hits built around the query. Both routes go
 * through one wrapper, which looks at the Authorization value first, then parses the body, calls
 * the route's own lambda and puts its result in the envelope. No status is set here, so a client
 * tells a refusal from a success by the code in the body.
 */
#include "fakes/gateway_search.h"

#include "fakes/defaults.h"

namespace qv::test {

using json = nlohmann::ordered_json;

json gateway_ok(json data) { return json{{"code", "000000"}, {"msg", "ok"}, {"data", std::move(data)}}; }

namespace {

// The gateway's own token and credit answers, before the search itself.
FakeServices::Handler checked(std::function<json(const json& request)> answer) {
  return [answer](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_header_value("Authorization");
    json reply;
    if (token == "expired") {
      reply = json{{"code", "000001"}, {"msg", "token expired"}, {"data", nullptr}};
    } else if (token == "broke") {
      reply = json{{"code", "100402"}, {"msg", "积分不足"}, {"data", nullptr}};
    } else {
      // With exceptions off, bad JSON parses to a discarded value, which is no object, so the
      // search then runs as if {} had been sent, with an empty query.
      json request = json::parse(req.body, nullptr, false);
      reply = gateway_ok(answer(request.is_object() ? request : json::object()));
    }
    res.set_content(reply.dump(), "application/json");
  };
}

std::string query_of(const json& request) { return request.value("query", std::string()); }

}  // namespace

void add_search_defaults(FakeServices& fake) {
  fake.on("POST", "/api/openapi/web/search", checked([](const json& request) {
            const std::string q = query_of(request);
            // The number in the first url is the query's length in bytes: "abc" gives /3, and so
            // does one three-byte Chinese character. The second hit uses text where the first uses
            // snippet.
            return json{{"results", json::array({
                                        json{{"title", q + " - 百科"},
                                             {"snippet", q + " 是一个常见的说法。"},
                                             {"url", "https://wiki.example.org/" + std::to_string(q.size())}},
                                        json{{"title", q + " 解读"},
                                             {"text", "关于 " + q + " 的一篇文章。"},
                                             {"url", "https://news.example.com/a"},
                                             {"domain", "news.example.com"}},
                                    })}};
          }));
  fake.on(
      "POST", "/api/rtrv/search", checked([](const json& request) {
        const std::string q = query_of(request);
        // The two hits differ in shape on purpose of coverage: docTitle against title, and a
        // string sourceId against a number.
        return json{
            {"hits",
             json::array({
                 json{{"docTitle", "读书笔记"},
                      {"snippet", "我记过：" + q},
                      {"anchor", {{"sourceId", "note-1"}}}},
                 json{{"title", "会议记录"}, {"snippet", "会上提到 " + q}, {"anchor", {{"sourceId", 42}}}},
             })}};
      }));
}

QV_FAKE_DEFAULTS("gateway search", add_search_defaults);

}  // namespace qv::test
