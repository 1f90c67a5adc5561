/*
 * Echoes the text behind its target language, so a test can see what arrived: "hi" for "fr" gives
 * "[fr] hi", and "[?] hi" without a language.
 */
#include "fakes/defaults.h"

namespace qv::test {

void add_translation_defaults(FakeServices& fake) {
  fake.on("POST", "/trn/v1/text/translation", [](const httplib::Request& req, httplib::Response& res) {
    using json = nlohmann::ordered_json;
    const json in = json::parse(req.body, nullptr, false);
    // Bad JSON is no object, and a missing text reads as null, so both get 400.
    if (!in.is_object() || !in.value("text", json()).is_string()) {
      res.status = 400;
      res.set_content(json{{"error", {{"message", "bad request"}}}}.dump(), "application/json");
      return;
    }
    const std::string target = in.value("targetLanguage", std::string("?"));
    res.set_content(json{{"translation", "[" + target + "] " + in["text"].get<std::string>()}}.dump(),
                    "application/json");
  });
}

QV_FAKE_DEFAULTS("translation", add_translation_defaults);

}  // namespace qv::test
