#pragma once
// A private temporary folder set as HOME and XDG_CONFIG_HOME for one test.

#include <filesystem>
#include <optional>
#include <string>

namespace qv::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  // The program's own folder inside the config folder.
  std::filesystem::path app_dir() const { return config() / "quorvane"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_home_, old_xdg_;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& s);

}  // namespace qv::test
