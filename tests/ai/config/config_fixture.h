#pragma once
// A fresh model-configuration state in a private configuration folder.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ai/config/commit.h"
#include "ai/config/store.h"
#include "support/temp_home.h"

namespace qv::ai::config {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset(); }
  void TearDown() override { testing::reset(); }

  std::filesystem::path file() const { return home_.app_dir() / "ai-config.json"; }
  void write_file(const std::string& text) const { test::write_text(file(), text); }
  std::string file_text() const { return test::read_text(file()); }

  test::TempHome home_;
};

// A provider row as a sync delivers it, with `key` when it carries one.
inline IncomingProvider prov(std::string id, std::optional<std::string> key = std::nullopt,
                             bool deleted = false) {
  IncomingProvider p;
  p.id = id;
  p.name = "Name " + id;
  p.sdk_provider_id = "openai";
  p.base_url = "https://" + id + ".example/v1";
  p.api_key = std::move(key);
  p.deleted = deleted;
  return p;
}

// Runs `fn` and returns what it printed on standard error.
template <class F>
std::string stderr_of(F&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace qv::ai::config
