#pragma once
// A fresh model-configuration state in a private configuration folder.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

// Runs `fn` and returns what it printed on standard error.
template <class F>
std::string stderr_of(F&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace qv::ai::config
