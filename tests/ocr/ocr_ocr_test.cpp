// Recognition with the real models on images rendered at test time.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/detail/engine_slot.h"
#include "ocr/ocr.h"
#include "support/temp_home.h"

namespace qv::ocr {
namespace {
namespace fs = std::filesystem;

// Renders `text` (lines separated by "\n") black on white with the CJK font.
void render(const fs::path& out, const std::string& text, int pointsize = 36) {
  // The text stands between single quotes, so it must hold none itself: one would end the shell's
  // quoting and break the command. A line feed passes through the quotes and starts a new line of
  // the label. The white border keeps the glyphs 40 pixels off the edge.
  const std::string cmd = "convert -background white -fill black -font Noto-Sans-CJK-SC -pointsize " +
                          std::to_string(pointsize) + " label:'" + text +
                          "' -bordercolor white -border 40 '" + out.string() + "'";
  // ASSERT_EQ returns from this helper alone: a failed command marks the test as failed, but the
  // calling test goes on and may report errors that merely follow from it.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

class Ocr : public ::testing::Test {
 protected:
  // The status of the pipe is grep's, 0 once a line matches. A fatal failure here makes gtest skip
  // the test's body.
  void SetUp() override {
    // A missing CJK font would make every reading fail for the wrong reason.
    ASSERT_EQ(std::system("fc-list | grep -q 'Noto Sans CJK SC'"), 0) << "fonts-noto-cjk is not installed";
  }
  // gtest builds a new fixture object for each test, so each gets its own TempHome and file names
  // can repeat between tests.
  test::TempHome home_;
  fs::path dir() const { return home_.root(); }
};

TEST_F(Ocr, ReadsRenderedChineseAndEnglishLines) {
  const fs::path img = dir() / "lines.png";
  render(img,
         "光学字符识别测试\nHello World 2024\n今天天气很好，我们去公园散步。\nThe quick brown fox jumps");
  auto text = recognize(img);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "光学字符识别测试\nHello World 2024\n今天天气很好，我们去公园散步。\nThe quick brown fox jumps");
}

TEST_F(Ocr, BlocksOnOneLineReadLeftToRight) {
  // Two words far apart on one line, then a line below: left, right, below.
  const fs::path img = dir() / "columns.png";
  // The right word is drawn first and its baseline is at 80, 4 pixels above the left word's 84.
  // Sorting by height alone, or keeping the drawing order, would put the right word first.
  run("convert -size 900x260 xc:white -font Noto-Sans-CJK-SC -pointsize 40 -fill black "
      "-annotate +520+80 '右边的字' -annotate +40+84 '左边的字' -annotate +40+200 '下面一行' '" +
      img.string() + "'");
  auto text = recognize(img);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "左边的字\n右边的字\n下面一行");
}

TEST_F(Ocr, UpsideDownLinesAreTurnedBeforeReading) {
  const fs::path img = dir() / "upside-down.png";
  render(img, "光学字符识别测试\nThe quick brown fox jumps");
  // Rotating the whole image by 180 degrees turns the glyphs over and also swaps the two lines, so
  // the expected text changes order as well.
  run("convert '" + img.string() + "' -rotate 180 '" + img.string() + "'");
  auto text = recognize(img);
  ASSERT_TRUE(text) << text.error().message();
  // Turned over, the English line is now the upper one.
  EXPECT_EQ(*text, "The quick brown fox jumps\n光学字符识别测试");
}

// Long lines of small text on a full-screen shot: the angle model squeezes
// each into a short strip and takes some of them for upside down.
TEST_F(Ocr, LongUprightLinesOfASmallFontOnAScreenshotAreAllRead) {
  // Neighbouring literals join, so these are four entries. None may hold a single quote, since
  // each is put into a quoted shell argument below.
  const std::vector<std::string> lines = {
      "第5行：会议纪要下周三下午两点在三楼会议室继续讨论，托盘菜单里可以打开设置检查更",
      "Line 6: Open the settings window to change the global hotkeys. Every line should be found and read "
      "with",
      "第41行：这份报告总结了上个季度的销售数据和市场变化，今天天气很好我们去公园散步顺",
      "Line 22: The benchmark compares the page time with Tesseract. Select some text and press the hotkey "
      "to",
  };
  const fs::path img = dir() / "screen.png";
  std::string cmd = "convert -size 1920x1080 xc:white -font Noto-Sans-CJK-SC -pointsize 17 -fill black";
  // Baselines are 29 pixels apart, at 148, 177, 206 and 235, so the order of the vector is the
  // order from top to bottom.
  for (std::size_t i = 0; i < lines.size(); ++i)
    cmd += " -annotate +20+" + std::to_string(148 + 29 * i) + " '" + lines[i] + "'";
  run(cmd + " '" + img.string() + "'");
  auto text = recognize(img);
  ASSERT_TRUE(text) << text.error().message();
  std::string want;
  for (const auto& line : lines) want += (want.empty() ? "" : "\n") + line;
  // The reader may drop or add a space between sentences.
  const auto squeeze = [](std::string s) { return std::erase(s, ' '), s; };
  // Spaces go from both sides, line feeds stay: a lost, split or misplaced line still fails the
  // comparison.
  EXPECT_EQ(squeeze(*text), squeeze(want));
}

// Finding no text is a success with an empty string, not an error, so callers have to check for
// empty text themselves.
TEST_F(Ocr, BlankImageGivesEmptyText) {
  const fs::path img = dir() / "blank.png";
  run("convert -size 1280x720 xc:white '" + img.string() + "'");
  auto text = recognize(img);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "");
}

// The extension alone picks the decoder, and the content must then match it. No other decoder is
// tried: PNG bytes named .jpg are refused, and so are PNG bytes named .gif.
TEST_F(Ocr, UnreadableImagesGiveTheDecoderError) {
  render(dir() / "real.png", "文字");
  run("convert '" + (dir() / "real.png").string() + "' '" + (dir() / "real.jpg").string() + "'");
  fs::copy_file(dir() / "real.jpg", dir() / "jpeg-named.png");
  fs::copy_file(dir() / "real.png", dir() / "png-named.jpg");
  fs::copy_file(dir() / "real.png", dir() / "picture.gif");
  test::write_text(dir() / "notes.png", "just some text, not an image");
  const std::string png = test::read_text(dir() / "real.png");
  // The first half keeps the PNG signature, so this file gets past the format check and fails only
  // while its data is decoded.
  test::write_text(dir() / "truncated.png", png.substr(0, png.size() / 2));
  // A valid PNG signature and header announcing 100000 × 100000 pixels.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 33);
  test::write_text(dir() / "huge.png", huge + std::string(64, '\0'));
  // A folder with an accepted extension, so it is the check for a regular file that turns it down,
  // not the one for the format.
  fs::create_directory(dir() / "folder.png");
  run("convert '" + (dir() / "real.png").string() + "' -compress rle '" + (dir() / "rle.bmp").string() + "'");

  struct Case {
    std::string file, error;
  };
  const Case cases[] = {
      {"jpeg-named.png", "not a PNG file"},
      {"png-named.jpg", "not a JPEG file"},
      {"notes.png", "not a PNG file"},
      {"picture.gif", "unsupported image format: \".gif\""},
      {"truncated.png", "cannot decode PNG image: corrupt or truncated data"},
      {"huge.png", "image too large: 100000×100000 pixels"},
      {"rle.bmp", "unsupported BMP compression: run-length encoded"},
      {"folder.png", "cannot read image \"" + (dir() / "folder.png").string() + "\": not a regular file"},
      {"missing.png", "cannot open image \"" + (dir() / "missing.png").string() +
                          "\": No such file or directory (os error 2)"},
  };
  // The whole message is compared, so a change of wording in the decoders or in the system error
  // text has to be made in the table too.
  for (const Case& c : cases) {
    auto text = recognize(dir() / c.file);
    ASSERT_FALSE(text) << c.file;
    EXPECT_EQ(text.error().message(), c.error) << c.file;
  }
}

// The upper-case .JPG checks that the case of the extension does not matter. The WebP files cover
// lossy, lossless and alpha data.
TEST_F(Ocr, EveryFormatReadsUnderItsOwnExtension) {
  render(dir() / "text.png", "文字识别");
  const fs::path src = dir() / "text.png";
  run("convert '" + src.string() + "' '" + (dir() / "text.JPG").string() + "'");
  run("convert '" + src.string() + "' -type truecolor '" + (dir() / "text.bmp").string() + "'");
  run("convert '" + src.string() + "' -quality 90 '" + (dir() / "lossy.webp").string() + "'");
  run("convert '" + src.string() + "' -define webp:lossless=true '" + (dir() / "lossless.webp").string() +
      "'");
  run("convert '" + src.string() + "' -alpha set -define webp:lossless=true '" +
      (dir() / "alpha.webp").string() + "'");
  for (const char* name : {"text.png", "text.JPG", "text.bmp", "lossy.webp", "lossless.webp", "alpha.webp"}) {
    auto text = recognize(dir() / name);
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    EXPECT_EQ(*text, "文字识别") << name;
  }
}

TEST_F(Ocr, TwoRecognitionsAtOnceBothSucceed) {
  const fs::path a = dir() / "a.png", b = dir() / "b.png";
  render(a, "第一张图片");
  // Another text and another size than the first image, so results or buffers mixed up between the
  // two threads would show.
  render(b, "Second picture", 48);
  Result<std::string> ra, rb;
  std::thread ta([&] { ra = recognize(a); });
  std::thread tb([&] { rb = recognize(b); });
  // Each thread writes only its own result, and the joins order those writes before the reads
  // below. The assertions wait until here because a fatal one must not return while a thread is
  // still joinable.
  ta.join();
  tb.join();
  ASSERT_TRUE(ra) << ra.error().message();
  ASSERT_TRUE(rb) << rb.error().message();
  EXPECT_EQ(*ra, "第一张图片");
  EXPECT_EQ(*rb, "Second picture");
}

TEST_F(Ocr, SharedEngineIsBuiltOnce) {
  auto first = engine();
  ASSERT_TRUE(first) << first.error().message();
  auto second = engine();
  ASSERT_TRUE(second);
  // Equal addresses show that the second call handed out the engine of the first instead of
  // loading the models again.
  EXPECT_EQ(first->get(), second->get());
}

// Lets a test point QV_MODELS_DIR at a folder of its own. The variable belongs to the whole
// process, so it is put back after each test. Tests that copy models take them from the saved
// folder and therefore need the variable set beforehand.
class ModelsDir : public Ocr {
 protected:
  void SetUp() override {
    Ocr::SetUp();
    if (const char* v = std::getenv("QV_MODELS_DIR")) saved_ = v;
  }
  // Runs even when the test stopped at a failed assertion. A variable that was unset before comes
  // back as an empty one.
  void TearDown() override { ::setenv("QV_MODELS_DIR", saved_.c_str(), 1); }
  std::string saved_;
};

// The order matters: tests below use index 0 as the detection model and index 2 as the recognition
// model.
const char* const kModelNames[] = {"ch_PP-OCRv5_mobile_det.onnx", "ch_ppocr_mobile_v2.0_cls_infer.onnx",
                                   "ch_PP-OCRv5_rec_mobile_infer.onnx"};

// What the engine from `slot` reads in `image`.
std::string read_with(EngineSlot& slot, const fs::path& image) {
  // Works on the slot it is given, not on the shared engine, so a test decides which models are
  // loaded. Each failure comes back as text with the name of its stage in front, which lets
  // callers compare a single string for success and error alike.
  auto eng = slot.get();
  if (!eng) return "engine: " + eng.error().message();
  auto rgb = decode_image(image);
  if (!rgb) return "image: " + rgb.error().message();
  auto blocks = (*eng)->detect(*rgb);
  if (!blocks) return "detect: " + blocks.error().message();
  std::string out;
  for (const auto& b : *blocks) out += (out.empty() ? "" : "\n") + b;
  return out;
}

TEST_F(ModelsDir, MissingModelsNameTheFolderAndTheThreeModelsAloneLoadLater) {
  const fs::path models = dir() / "models";
  fs::create_directory(models);
  ::setenv("QV_MODELS_DIR", models.c_str(), 1);
  EngineSlot slot;  // a fresh slot: the process-wide one may be filled already
  auto missing = slot.get();
  ASSERT_FALSE(missing);
  // All the models are missing at this point, yet the message names just one: loading stops at the
  // first file it cannot read.
  EXPECT_EQ(missing.error().message(), "加载 OCR 模型失败（" + models.string() +
                                           "）：cannot read ch_PP-OCRv5_mobile_det.onnx: "
                                           "No such file or directory (os error 2)");

  // Exactly the three model files: the dictionary is the program's own copy.
  for (const char* name : kModelNames) fs::copy_file(fs::path(saved_) / name, models / name);
  render(dir() / "words.png", "文字识别");
  // The same slot as in the failed call above. A slot must not keep a failure, or the program
  // would need a restart after the models are put in place.
  EXPECT_EQ(read_with(slot, dir() / "words.png"), "文字识别");
  auto again = slot.get();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), slot.get()->get());
}

// The recognition model with a "character" entry added to its metadata: an
// ONNX model is a protobuf message, and appended fields merge into it.
void add_dictionary_metadata(const fs::path& model, const std::string& dictionary) {
  // Protobuf's variable-length integer: seven bits per byte, lowest first, with the top bit set on
  // all bytes but the last. 300 gives 0xAC 0x02: 300 & 0x7f is 0x2C, plus the top bit, then 300 >>
  // 7 is 2.
  auto varint = [](std::size_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7f) | 0x80);
    return out + static_cast<char>(v);
  };
  const std::string key = "character";
  // Each field is a tag, a length and the bytes: field 1 is the key, field 2 the value. The 8-byte
  // dictionary "甲\n乙\n" makes an entry of 11 + 10 = 21 bytes.
  const std::string entry =
      "\x0a" + varint(key.size()) + key + "\x12" + varint(dictionary.size()) + dictionary;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before an
  // engine opens the file.
  std::ofstream(model, std::ios::binary | std::ios::app) << "\x72" << varint(entry.size()) << entry;
}

TEST_F(ModelsDir, DictionaryComesFromTheModelThenTheFileBesideThenTheProgram) {
  const std::string real = test::read_text(fs::path(saved_) / "ppocr_keys_v1.txt");
  // Two labels are far too few for the model, so using this dictionary ends in a clear error
  // rather than in garbled text.
  const std::string wrong = "甲\n乙\n";
  const std::string too_few =
      "the dictionary holds 2 labels but ch_PP-OCRv5_rec_mobile_infer.onnx expects 6623";
  struct Case {
    const char* name;
    // Without a value, the model gets no entry or the folder gets no file.
    std::optional<std::string> in_model, beside;
    std::string read;  // the text read, or the end of the engine's error
  };
  // Each row makes the source it tests give another outcome than the next in line. In the second
  // row the file beside is right, so the error proves that a bad dictionary in the model is not
  // passed over.
  const Case cases[] = {
      {"the model's own dictionary wins over the file", real, wrong, "文字识别"},
      {"the model's own dictionary is used even when wrong", wrong, real, too_few},
      {"the file beside the model", std::nullopt, wrong, too_few},
      {"the program's own copy", std::nullopt, std::nullopt, "文字识别"},
  };
  render(dir() / "words.png", "文字识别");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name becomes the folder's name. Some hold an apostrophe, so this path must not go
    // into one of the quoted shell commands.
    const fs::path models = dir() / c.name;
    fs::create_directory(models);
    for (const char* name : kModelNames) fs::copy_file(fs::path(saved_) / name, models / name);
    if (c.in_model) add_dictionary_metadata(models / kModelNames[2], *c.in_model);
    if (c.beside) test::write_text(models / "ppocr_keys_v1.txt", *c.beside);
    ::setenv("QV_MODELS_DIR", models.c_str(), 1);
    // A slot keeps the engine it has built, so each row needs a new one to load its own folder.
    EngineSlot slot;
    const std::string read = read_with(slot, dir() / "words.png");
    // An error carries the stage and the folder in front, so only its end is compared, from the
    // full-width colon on.
    EXPECT_TRUE(read == c.read || read.ends_with("：" + c.read)) << read;
  }
}

// What is no model file fails at once with what it is, wherever it stands:
// nothing waits on a FIFO, reads a device without end, or takes a huge file
// into memory.
TEST_F(ModelsDir, OnlyRegularFilesOfASaneSizeAreRead) {
  struct Row {
    const char* name;
    // Puts the offending object at the path it is given, where nothing exists yet.
    std::function<void(const fs::path&)> plant;
    const char* why;
  };
  const Row rows[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "not a regular file"},
      {"an 8 GB file",
       [](const fs::path& at) {
         // resize_file needs an existing file. The shift is done in uintmax_t because 8 << 30 is
         // 2^33, too large for a 32-bit int.
         test::write_text(at, "");
         fs::resize_file(at, std::uintmax_t{8} << 30);  // sparse: no disk taken
       },
       "the file is larger than "},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "Is a directory (os error 21)"},
  };
  const std::vector<std::pair<std::string, std::string>> places = {
      {kModelNames[0], "the detection model"},
      {kModelNames[2], "the recognition model"},
      {"ppocr_keys_v1.txt", "the dictionary beside the models"},
  };
  for (const Row& row : rows) {
    for (const auto& [file, place] : places) {
      SCOPED_TRACE(std::string(row.name) + " as " + place);
      const fs::path models = dir() / (std::string(row.name) + " " + place);
      fs::create_directories(models);
      // All models but the one under test are real, so the planted object is the only thing that
      // can fail. For the dictionary, all three are copied.
      for (const char* name : kModelNames)
        if (name != file) fs::copy_file(fs::path(saved_) / name, models / name);
      row.plant(models / file);
      ::setenv("QV_MODELS_DIR", models.c_str(), 1);
      // Run aside, so that a build that waits fails here instead of holding the test.
      auto built = std::make_shared<std::promise<std::string>>();
      auto done = built->get_future();
      // The thread is detached and may outlive the test if the build hangs. It therefore shares
      // ownership of the promise and refers to no local variable.
      std::thread([built] {
        EngineSlot slot;
        auto eng = slot.get();
        built->set_value(eng ? "built" : eng.error().message());
      }).detach();
      // On a timeout the assertion leaves the test, so the get() below cannot block.
      ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      const std::string got = done.get();
      EXPECT_NE(got.find("cannot read " + file + ": " + row.why), std::string::npos) << got;
    }
  }
}

TEST_F(ModelsDir, FolderComesFromTheEnvironmentUnlessEmpty) {
  ::setenv("QV_MODELS_DIR", "/some/where", 1);
  // The value is returned as given; the test does not create this folder.
  EXPECT_EQ(models_dir(), fs::path("/some/where"));
  // Empty: the folder beside the program, which the test program lacks.
  ::setenv("QV_MODELS_DIR", "", 1);
  EXPECT_EQ(models_dir(), fs::path("/work/models"));
}

}  // namespace
}  // namespace qv::ocr
