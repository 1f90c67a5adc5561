#pragma once
// What every explanation test starts from: a private home, the fake services
// answering the searches as the endpoints, and the AI configuration forgotten
// before and after each test.

#include <gtest/gtest.h>

#include "ai/config/store.h"
#include "fakes/gateway_search.h"
#include "support/temp_home.h"

namespace qv::test {

class ExplainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ai::config::testing::reset();
    add_search_defaults(fake);
    fake.use_as_endpoints();
  }
  void TearDown() override { ai::config::testing::reset(); }

  TempHome home;
  FakeServices fake;
};

}  // namespace qv::test
