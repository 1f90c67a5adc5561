#pragma once
// The AI gateway's model-configuration sync (POST /api/openapi/ai/config/sync):
// the request is {} (full) or {"since": cursor}; the reply envelope's data holds
// providers, models, configs and serverTime, with each provider's apiKey.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"

namespace qv::test {

struct SyncAccount {
  nlohmann::ordered_json full;                        // data answered to a full request
  std::optional<nlohmann::ordered_json> incremental;  // data answered to {"since": …}; `full` when absent
};

// Answers by the Authorization token: "expired" (and any unknown token) is
// rejected with code "000001", "broke" runs out of credits.
FakeServices::Handler sync_handler(std::map<std::string, SyncAccount> accounts);

// A small account: an OpenAI-compatible provider with two models, a DeepSeek
// provider with one, and the note service's default model reference.
nlohmann::ordered_json demo_sync_data(const std::string& key_prefix = "sk-demo");

// The default: every token other than "expired" and "broke" gets the demo account.
void add_sync_defaults(FakeServices& fake);

}  // namespace qv::test
