// Upload signing and the object storage it signs for: the presign answers with
// a URL on this fake, and the PUT target keeps what it received.
#include <nlohmann/json.hpp>

#include "fakes/defaults.h"

namespace qv::test {

void add_upload_defaults(FakeServices& fake) {
  fake.on("POST", "/oss/generatePreSignedUrl", [&fake](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Authorization") || req.get_header_value("Authorization").empty()) {
      res.set_content(R"({"code":"000001","msg":"token missing"})", "application/json");
      return;
    }
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string key = body.is_object() && body.contains("objectId") && body["objectId"].is_string()
                                ? body["objectId"].get<std::string>()
                                : "unnamed";
    nlohmann::ordered_json reply{{"code", "000000"}, {"data", {{"url", fake.url() + "/put/" + key}}}};
    res.set_content(reply.dump(), "application/json");
  });
  fake.on("PUT", "/put/*", FakeServices::text(200, ""));
}

QV_FAKE_DEFAULTS("upload", add_upload_defaults);

}  // namespace qv::test
