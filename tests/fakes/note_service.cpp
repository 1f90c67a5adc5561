/*
 * Registers fixed replies for the note service's search, link clip, note and meeting routes. Each
 * passes through a local wrapper that refuses the token "expired" and hands other requests to the
 * wrapped handler. The replies are built once, at registration, and do not depend on the request.
 */
#include "fakes/defaults.h"

namespace qv::test {

void add_note_service_defaults(FakeServices& fake) {
  using json = nlohmann::ordered_json;
  auto ok = [](json data) { return json{{"code", "000000"}, {"msg", "ok"}, {"data", std::move(data)}}; };
  auto token_checked = [](FakeServices::Handler then) -> FakeServices::Handler {
    return [then](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") == "expired") {
        res.set_content(json{{"code", "000001"}, {"msg", "token expired"}, {"data", nullptr}}.dump(),
                        "application/json");
        return;
      }
      then(req, res);
    };
  };
  fake.on("POST", "/api/openapi/search", token_checked(FakeServices::json(200, ok(json::array()))));
  fake.on("POST", "/api/openapi/link-clip/submit",
          token_checked(FakeServices::json(200, ok(json{{"status", "pending"}}))));
  // The trailing "*" makes one reply serve every note id, so the same sample note comes back
  // whichever is asked for.
  fake.on("GET", "/api/openapi/note/*",
          token_checked(FakeServices::json(
              200, ok(json{{"title", "示例笔记"}, {"contentMd", "# 示例\n\n这是一篇示例笔记。"}}))));
  fake.on(
      "POST", "/api/openapi/voice/meeting",
      token_checked(FakeServices::json(200, ok(json{{"noteId", "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b"}}))));
}

QV_FAKE_DEFAULTS("note service", add_note_service_defaults);

}  // namespace qv::test
