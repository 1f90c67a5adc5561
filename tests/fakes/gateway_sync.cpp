/*
 * Serves the model-configuration sync route for accounts chosen by token. One shared handler turns
 * the token into an account through a callback, refuses with an envelope code when there is none,
 * and otherwise picks the full or the incremental data. Tests pass their own accounts in a map,
 * while the default registration gives the same demo account to each token it accepts.
 */
#include "fakes/gateway_sync.h"

#include "fakes/defaults.h"
#include "fakes/gateway_search.h"

namespace qv::test {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kSyncPath = "/api/openapi/ai/config/sync";

FakeServices::Handler answer(std::function<std::optional<SyncAccount>(const std::string&)> account_of) {
  return [account_of](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_header_value("Authorization");
    json reply;
    std::optional<SyncAccount> account;
    // "broke" and "expired" are decided before the lookup, so a map entry under either name is not
    // reached. The assignment inside the second test fills the account that the last branch reads.
    if (token == "broke") {
      reply = json{{"code", "100402"}, {"msg", "积分不足"}, {"data", nullptr}};
    } else if (token == "expired" || !(account = account_of(token))) {
      reply = json{{"code", "000001"}, {"msg", "token expired"}, {"data", nullptr}};
    } else {
      json request = json::parse(req.body, nullptr, false);
      // The presence of "since" is what counts; its value is not looked at. A body that is not a
      // JSON object gets the full data.
      bool incremental = request.is_object() && request.contains("since");
      reply = gateway_ok(incremental && account->incremental ? *account->incremental : account->full);
    }
    res.set_content(reply.dump(), "application/json");
  };
}

}  // namespace

FakeServices::Handler sync_handler(std::map<std::string, SyncAccount> accounts) {
  // The map is moved into the handler, so the accounts are fixed once it is made; to change them,
  // register a new handler.
  return answer([accounts = std::move(accounts)](const std::string& token) -> std::optional<SyncAccount> {
    auto it = accounts.find(token);
    if (it == accounts.end()) return std::nullopt;
    return it->second;
  });
}

// The rows refer to each other by id: each model's providerId must name a provider above it, and
// the config's modelId is the model's "modelId", not its row id "m-1". Some rows leave out
// enabled, displayName, sortRank or properties, so a reader has to cope with their absence.
json demo_sync_data(const std::string& key_prefix) {
  return json{
      {"providers", json::array({
                        json{{"id", "demo-openai"},
                             {"name", "Demo OpenAI"},
                             {"sdkProviderId", "openai"},
                             {"baseUrl", "https://api.openai.example/v1/chat/completions"},
                             {"apiKey", key_prefix + "-openai-0123456789"},
                             {"enabled", true},
                             {"sortRank", 1}},
                        json{{"id", "demo-deepseek"},
                             {"name", "DeepSeek"},
                             {"sdkProviderId", "deepseek"},
                             {"baseUrl", "https://api.deepseek.example"},
                             {"apiKey", key_prefix + "-deepseek-0123456789"},
                             {"sortRank", 2}},
                    })},
      {"models",
       json::array({
           json{{"id", "m-1"},
                {"providerId", "demo-openai"},
                {"modelId", "gpt-4o-mini"},
                {"displayName", "GPT-4o mini"},
                {"sortRank", 1},
                {"properties", {{"toolUsage", true}}}},
           json{{"id", "m-2"}, {"providerId", "demo-openai"}, {"modelId", "gpt-4.1"}, {"sortRank", 2}},
           json{{"id", "m-3"}, {"providerId", "demo-deepseek"}, {"modelId", "deepseek-chat"}},
       })},
      {"configs",
       json::array({json{{"key", "ai:prompt_model_ref"},
                         {"value", json{{"modelId", "gpt-4o-mini"}, {"providerId", "demo-openai"}}}}})},
      {"serverTime", "2026-03-01T08:05:09Z"},
  };
}

void add_sync_defaults(FakeServices& fake) {
  fake.on("POST", kSyncPath, answer([](const std::string&) {
            // The incremental reply has empty lists and the same serverTime, so a second sync
            // reports no changes.
            return std::optional<SyncAccount>(
                SyncAccount{demo_sync_data(), json{{"providers", json::array()},
                                                   {"models", json::array()},
                                                   {"serverTime", "2026-03-01T08:05:09Z"}}});
          }));
}

QV_FAKE_DEFAULTS("gateway sync", add_sync_defaults);

}  // namespace qv::test
