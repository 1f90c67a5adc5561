/*
 * Serves the compiled-in icons from the Qt resource system and hands other paths to an optional
 * fallback source. The path table decides which side answers load, so the fallback cannot override
 * a built-in icon, while list joins the results of both.
 */
#include "assets/gui/assets.h"

#include <algorithm>

#include <QResource>
#include <QString>

namespace qv::assets {
namespace {

constexpr std::string_view kBuiltin[] = {
    "icons/lucide/languages.svg", "icons/lucide/copy.svg",          "icons/lucide/notebook-pen.svg",
    "icons/lucide/check.svg",     "icons/lucide/loader-circle.svg", "icons/lucide/replace.svg",
    "icons/lucide/scissors.svg",  "icons/lucide/pin.svg",           "icons/lucide/pause.svg",
    "icons/lucide/play.svg",      "icons/lucide/mic.svg",           "icons/lucide/audio-lines.svg",
    "icons/lucide/trash-2.svg",   "icons/lucide/folder-open.svg",   "icons/lucide/flag.svg",
    "icons/lucide/search.svg",    "icons/lucide/send.svg",
};

// The icons are compiled in uncompressed (see src/CMakeLists.txt), so the
// resource's bytes are the file's bytes and can be handed out in place.
QByteArray builtin_bytes(std::string_view path) {
  QResource res(QStringLiteral(":/qv/") +
                QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  // A listed path whose resource is absent makes load return an empty byte array, not the
  // "nothing" of an unknown path.
  if (!res.isValid()) return {};
  if (res.compressionAlgorithm() != QResource::NoCompression) return res.uncompressedData();
  // The array only points at the resource's memory, which is compiled into the program and
  // outlives it.
  return QByteArray::fromRawData(reinterpret_cast<const char*>(res.data()),
                                 static_cast<qsizetype>(res.size()));
}

}  // namespace

Assets::Assets(std::shared_ptr<AssetSource> fallback) : fallback_(std::move(fallback)) {}

std::span<const std::string_view> Assets::builtin_paths() { return kBuiltin; }

Result<std::optional<QByteArray>> Assets::load(std::string_view path) {
  if (std::ranges::find(kBuiltin, path) != std::end(kBuiltin)) return builtin_bytes(path);
  if (!fallback_) return std::optional<QByteArray>();
  return fallback_->load(path);
}

Result<std::vector<std::string>> Assets::list(std::string_view prefix) {
  std::vector<std::string> out;
  if (fallback_) {
    auto theirs = fallback_->list(prefix);
    if (!theirs) return theirs;
    out = std::move(*theirs);
  }
  // The prefix "icons/lucide/p" adds pin, pause and play, in that order. A path the fallback also
  // lists appears twice.
  for (auto p : kBuiltin)
    if (p.starts_with(prefix)) out.emplace_back(p);
  return out;
}

}  // namespace qv::assets
