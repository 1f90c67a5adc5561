#pragma once
// The AI gateway's web search (POST /api/openapi/web/search) and note search
// (POST /api/rtrv/search), in the gateway's reply envelope.

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"

namespace qv::test {

// {"code":"000000","msg":"ok","data":data}
nlohmann::ordered_json gateway_ok(nlohmann::ordered_json data);

// Web search: two pages about the query; note search: two notes about it. The
// token "expired" is rejected with code "000001" and "broke" runs out of credits.
void add_search_defaults(FakeServices& fake);

}  // namespace qv::test
