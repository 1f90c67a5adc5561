// Image decoding through the OCR module, without the models: every variant of
// the four formats gives the same pixels as the PNG it was converted from.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ocr/ocr.h"
#include "support/temp_home.h"

namespace qv::ocr {
namespace {
namespace fs = std::filesystem;

void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Largest difference of any sample between two images of the same size.
int max_difference(const Image& a, const Image& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
  return worst;
}

TEST(DecodeImage, EveryVariantGivesThePixelsOfItsSource) {
  test::TempHome home;
  const fs::path dir = home.root();
  // An odd width, so rows of every bit depth need padding; colours that 1, 4, 5
  // and 8 bits per channel all hold exactly.
  const std::string shapes =
      "-size 37x23 xc:white +antialias -fill '#ff0000' -draw 'rectangle 2,2 10,10' "
      "-fill '#0000ff' -draw 'rectangle 20,5 30,20' -fill black -draw 'line 0,22 36,0'";
  run("convert " + shapes + " -type truecolor '" + (dir / "color.png").string() + "'");
  run("convert -size 37x23 xc:white +antialias -fill black -draw 'rectangle 3,3 20,15' -type truecolor '" +
      (dir / "bw.png").string() + "'");

  struct Case {
    const char* name;
    const char* source;  // color or bw
    std::string options, file;
    int tolerance = 0;
  };
  const Case cases[] = {
      {"PNG with a palette", "color", "-type palette", "palette.png"},
      {"PNG with 16 bits per sample", "color", "-depth 16", "deep.png"},
      {"PNG with alpha", "color", "-alpha set", "alpha.png"},
      {"grey PNG", "bw", "-type grayscale", "grey.png"},
      {"JPEG", "color", "-quality 100", "photo.jpg", 40},
      {"grey JPEG", "bw", "-type grayscale -quality 100", "grey.jpeg", 40},
      {"BMP with 24 bits", "color", "-type truecolor", "true.bmp"},
      {"BMP with alpha in 32 bits", "color", "-alpha set -type truecolormatte", "alpha.bmp"},
      {"BMP with an 8-bit palette", "color", "-type palette", "palette.bmp"},
      {"BMP with 1 bit", "bw", "-type bilevel", "bilevel.bmp"},
      {"BMP with 16 bits, 5-6-5", "color", "-define bmp:subtype=RGB565", "565.bmp"},
      {"BMP with the old 40-byte header", "color", "-type truecolor", "BMP3:old.bmp"},
      {"BMP with the OS/2 header", "color", "-type palette", "BMP2:os2.bmp"},
      {"lossless WebP", "color", "-define webp:lossless=true", "lossless.webp"},
      {"lossless WebP with alpha", "color", "-alpha set -define webp:lossless=true", "alpha.webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / (std::string(c.source) + ".png");
    // "BMP3:old.bmp": ImageMagick's format prefix goes before the folder.
    const std::size_t colon = c.file.find(':');
    const std::string prefix = colon == std::string::npos ? "" : c.file.substr(0, colon + 1);
    const fs::path out = dir / c.file.substr(prefix.size());
    run("convert '" + source.string() + "' " + c.options + " '" + prefix + out.string() + "'");
    auto want = decode_image(source);
    ASSERT_TRUE(want) << want.error().message();
    auto got = decode_image(out);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->width, 37);
    ASSERT_EQ(got->height, 23);
    EXPECT_LE(max_difference(*got, *want), c.tolerance);
  }
}

}  // namespace
}  // namespace qv::ocr
