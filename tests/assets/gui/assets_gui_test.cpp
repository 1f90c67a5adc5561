/*
 * Checks an asset source that puts a fixed table of icons in front of another source, the library.
 * A load looks in the table first and hands any other path to the library; a list joins the
 * library's matches with the table's. The fake library below keeps its files in a map and can be
 * made to fail in either call. The tests hold it by shared pointer, so what they change in it
 * after building the Assets still takes effect.
 */
#include <map>

#include <QResource>

#include <gtest/gtest.h>

#include "assets/gui/assets.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::assets {
namespace {

// The order matters: the listing test expects the built-in paths in exactly this order, which is
// not alphabetical.
constexpr const char* kIcons[] = {
    "languages", "copy", "notebook-pen", "check",   "loader-circle", "replace", "scissors", "pin", "pause",
    "play",      "mic",  "audio-lines",  "trash-2", "folder-open",   "flag",    "search",   "send"};

// Full asset paths for bare icon names, in the order given: "copy" becomes
// "icons/lucide/copy.svg".
std::vector<std::string> builtin(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(std::string("icons/lucide/") + n + ".svg");
  return out;
}

// Stands in for the component library's own asset source.
class Library : public AssetSource {
 public:
  // A map, so list() answers in path order.
  std::map<std::string, QByteArray> files;
  std::optional<Error> list_error;
  // Has three outcomes: an error for "broken", success with no value for an unknown path, and the
  // bytes. Assets must pass each of them on unchanged.
  Result<std::optional<QByteArray>> load(std::string_view path) override {
    if (path == "broken") return fail("library failed");
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::optional<QByteArray>();
    return it->second;
  }
  Result<std::vector<std::string>> list(std::string_view prefix) override {
    if (list_error) return fail(*list_error);
    std::vector<std::string> out;
    for (const auto& [p, _] : files)
      if (p.starts_with(prefix)) out.push_back(p);
    return out;
  }
};

TEST(Assets, ServesTheSeventeenIconsByteForByte) {
  auto library = std::make_shared<Library>();
  // A rival under a built-in path; the byte comparison below fails if the library is asked first.
  library->files["icons/lucide/copy.svg"] = "library's copy";
  Assets assets(library);
  ASSERT_EQ(Assets::builtin_paths().size(), 17u);
  for (const char* icon : kIcons) {
    std::string path = std::string("icons/lucide/") + icon + ".svg";
    auto bytes = assets.load(path);
    ASSERT_TRUE(bytes && *bytes) << path;
    std::string expected =
        test::read_text(qv::test::source_path(std::string(".deps/lucide/") + icon + ".svg"));
    // Guards the comparison: an icon source that reads as empty would otherwise match an empty
    // asset.
    ASSERT_FALSE(expected.empty()) << path;
    EXPECT_EQ((*bytes)->toStdString(), expected) << path;
    // Stored uncompressed, so the bytes are served in place.
    EXPECT_EQ(QResource(QString::fromStdString(":/qv/" + path)).compressionAlgorithm(),
              QResource::NoCompression);
  }
}

TEST(Assets, OtherPathsGoToTheLibrary) {
  auto library = std::make_shared<Library>();
  library->files["icons/lucide/Copy.svg"] = "library's Copy";
  library->files["icons/other.svg"] = "other";
  Assets assets(library);
  // Paths are matched by exact case, so "Copy.svg" is not the built-in "copy.svg" and reaches the
  // library.
  EXPECT_EQ(assets.load("icons/lucide/Copy.svg").value(), QByteArray("library's Copy"));
  EXPECT_EQ(assets.load("icons/other.svg").value(), QByteArray("other"));
  EXPECT_EQ(assets.load("icons/lucide/nope.svg").value(), std::nullopt);
  // The leading slash is not stripped, so this names no built-in icon, and the library does not
  // know it either.
  EXPECT_EQ(assets.load("/icons/lucide/copy.svg").value(), std::nullopt);
  EXPECT_EQ(assets.load("broken"), fail("library failed"));
  // Without a library, an unknown path is still a success with no value, not an error.
  EXPECT_EQ(Assets().load("icons/other.svg").value(), std::nullopt);
}

TEST(Assets, ListsTheLibraryFirstThenBuiltinsInTableOrder) {
  auto library = std::make_shared<Library>();
  library->files["icons/lucide/pencil.svg"] = "x";
  Assets assets(library);

  auto all = assets.list("icons/lucide/").value();
  // One library file plus the 17 built-in icons.
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all.front(), "icons/lucide/pencil.svg");
  // The library's entry holds index 0, so icon i stands at i + 1.
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(all[i + 1], builtin({kIcons[i]})[0]);

  // The prefix is a plain string prefix and may end inside a file name. "pin" comes before "pause"
  // because the table has them so.
  EXPECT_EQ(assets.list("icons/lucide/p").value(),
            (std::vector<std::string>{"icons/lucide/pencil.svg", "icons/lucide/pin.svg",
                                      "icons/lucide/pause.svg", "icons/lucide/play.svg"}));
  EXPECT_EQ(Assets().list("").value().size(), 17u);
  EXPECT_EQ(Assets().list("icons/lucide/s").value(), builtin({"scissors", "search", "send"}));
  EXPECT_EQ(Assets().list("x").value(), std::vector<std::string>{});

  library->list_error = Error("no list");
  // A library failure fails the whole listing; the built-in icons are not returned as a partial
  // answer.
  EXPECT_EQ(assets.list("icons/"), fail("no list"));
}

}  // namespace
}  // namespace qv::assets
