#pragma once
// The program's asset source: seventeen Lucide 0.469.0 icons compiled in, served
// unchanged under "icons/lucide/<name>.svg"; every other path goes to the
// fallback source.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include "core/error.h"

namespace qv::assets {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual Result<std::optional<QByteArray>> load(std::string_view path) = 0;
  virtual Result<std::vector<std::string>> list(std::string_view prefix) = 0;
};

class Assets final : public AssetSource {
 public:
  // Without a fallback, other paths load as nothing and list nothing.
  explicit Assets(std::shared_ptr<AssetSource> fallback = nullptr);

  // A built-in path (exact match) gives its bytes without copying; any other
  // path is the fallback's answer.
  Result<std::optional<QByteArray>> load(std::string_view path) override;
  // The fallback's list (its error as it comes), then the built-in paths that
  // begin with `prefix`, in table order.
  Result<std::vector<std::string>> list(std::string_view prefix) override;

  // The built-in paths in table order.
  static std::span<const std::string_view> builtin_paths();

 private:
  std::shared_ptr<AssetSource> fallback_;
};

}  // namespace qv::assets
