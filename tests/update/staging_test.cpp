// Staging: zip and tar.gz packages made with the real zip and tar tools, some
// of them edited byte by byte into hostile forms, unpacked under the limits.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include <gtest/gtest.h>

#include "update/detail/staging.h"
#include "update/detail/updates_dir.h"
#include "update/update_fixture.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;
using test::quote;
using test::sh;

// Replaces every occurrence of a same-length text (names in local and central headers).
void patch_text(const fs::path& p, const std::string& from, const std::string& to) {
  // The lengths must match because a zip stores name lengths and offsets as numbers; a longer or
  // shorter name would shift everything after it. A failed assertion here leaves this helper, not
  // the test that called it.
  ASSERT_EQ(from.size(), to.size());
  std::string b = test::read_text(p);
  for (auto at = b.find(from); at != std::string::npos; at = b.find(from, at + 1))
    b.replace(at, to.size(), to);
  test::write_text(p, b);
}

// Writes the low n bytes of v, lowest first, as zip stores its numbers: 10 in 4 bytes becomes 0A
// 00 00 00. The string is not extended, so at + n must lie within it.
void put_le(std::string& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Edits every central directory record of a zip: `edit(bytes, offset of the record)`.
void patch_central(const fs::path& p, const std::function<void(std::string&, std::size_t)>& edit) {
  // The local headers stay as zip wrote them, so after an edit the two descriptions of an entry
  // can disagree. Edits must keep the length, since the search goes on from the same offset.
  std::string b = test::read_text(p);
  const std::string sig("PK\1\2", 4);
  for (auto at = b.find(sig); at != std::string::npos; at = b.find(sig, at + 4)) edit(b, at);
  test::write_text(p, b);
}

// A tar.gz with one regular file whose type flag is changed to `type`.
void tar_with_type(const fs::path& work, char type, const fs::path& out) {
  // Making a real device node needs privileges, so an ordinary file is packed and its header
  // changed. The header is the first 512 bytes of the archive.
  test::write_tree(work / "t", {{"dev", "x"}});
  sh("tar -cf " + quote(work / "t.tar") + " -C " + quote(work / "t") + " dev");
  std::string b = test::read_text(work / "t.tar");
  // Byte 156 of a tar header is the type flag. The checksum covers it, so the checksum has to be
  // worked out again or the archive would be refused as damaged instead of for its type.
  b[156] = type;
  // The checksum is defined with its own eight bytes, 148 to 155, counted as spaces.
  std::fill(b.begin() + 148, b.begin() + 156, ' ');
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
  // The sum is at most 512 * 255 = 130,560, which is 377000 in octal, so six digits are enough.
  // Seven bytes are copied, the digits and the NUL, and the eighth keeps its space, which is the
  // usual layout.
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  std::copy(field, field + 7, b.begin() + 148);
  test::write_text(work / "t.tar", b);
  sh("gzip -nc " + quote(work / "t.tar") + " > " + quote(out));
}

// Unpacks archives straight into a staging folder, without the search for the program or the
// install that stage_package deals with.
class Staging : public ::testing::Test {
 protected:
  Staging() {
    // The staging folder sits one level down in "sandbox", so an entry "../x" would land in that
    // folder, where the test can look for it.
    work = home.root() / "work";
    staging = home.root() / "sandbox" / "staging";
    fs::create_directories(work);
    fs::create_directories(staging);
  }

  // The extractor is chosen by the ending of the name; whatever is not .zip is taken as tar.gz.
  // Without limits given, the program's own defaults apply.
  Result<void> extract(const fs::path& package, const detail::StageLimits& limits = {}) {
    return package.string().ends_with(".zip") ? detail::extract_zip(package, staging, limits)
                                              : detail::extract_tar_gz(package, staging, limits);
  }

  // Packs `files` into work/<name> with zip or tar.
  fs::path make(const std::string& name, const std::map<std::string, std::string>& files) {
    // The files go into a folder named after the archive, so two archives with different names in
    // one test do not share contents.
    const fs::path dir = work / (name + ".d");
    test::write_tree(dir, files);
    test::pack(dir, work / name);
    return work / name;
  }

  test::TempHome home;
  fs::path work, staging;
};

// Each row builds one archive, unpacks it into an empty staging folder and expects a certain
// message. The places an escaping entry would reach are then checked, since an error reported
// after the file was written would be too late.
TEST_F(Staging, HostileArchivesAreRefused) {
  // Small limits let a few kilobytes stand in for an oversized package: 64 KiB and 100 KiB in
  // place of the defaults.
  const detail::StageLimits small{4'000, 64 << 10, 100 << 10};
  // The name an escaping entry would land under: one of this run's own, so
  // that a stranger's /tmp/x on a shared machine cannot pass for an escape.
  const std::string x = "qv-escape-" + std::to_string(::getpid());
  struct Row {
    const char* name;
    // A function and not a finished path, so the archive is built when its row runs.
    std::function<fs::path()> build;
    detail::StageLimits limits;
    std::string error;
  };
  // A hostile name is made in one of two ways. For zip, the tree is packed under a harmless name
  // of the same length, such as "ab/" for "../", and the bytes are changed afterwards. For tar,
  // --transform renames the entry, with commas as separators because the names contain slashes.
  const Row rows[] = {
      {"zip ../x",
       [&] {
         auto p = make("up.zip", {{"ab/" + x, "x"}});
         patch_text(p, "ab/" + x, "../" + x);
         return p;
       },
       {},
       "安装包里有不安全的路径"},
      {"zip /etc/x",
       [&] {
         auto p = make("abs.zip", {{"_etc/" + x, "x"}});
         patch_text(p, "_etc/" + x, "/etc/" + x);
         return p;
       },
       {},
       "安装包里有不安全的路径"},
      {"zip symlink to /",
       [&] {
         fs::create_directories(work / "ln.d");
         // A link to the root would let a later entry be written anywhere through it, so links in
         // a zip are refused as such, wherever they point.
         fs::create_directory_symlink("/", work / "ln.d" / "root");
         test::pack(work / "ln.d", work / "ln.zip");
         return work / "ln.zip";
       },
       {},
       "安装包里不能有链接"},
      {"zip with 4,001 entries",
       [&] {
         std::map<std::string, std::string> files;
         // One more than the 4,000 entries allowed. The files are empty, so the count is what
         // refuses them and not the size.
         for (int i = 0; i < 4001; ++i) files["f" + std::to_string(i)] = "";
         return make("many.zip", files);
       },
       {},
       "安装包里的文件太多"},
      {"zip entry larger than declared",
       [&] {
         auto p = make("under.zip", {{"quorvane", std::string(1 << 20, '\0')}});
         // Offset 24 of a central record is the uncompressed size. It now says 10 while the data
         // unpacks to 1 MiB, so the limit has to be applied to the bytes that come out, not to the
         // declared figure.
         patch_central(p, [](std::string& b, std::size_t at) { put_le(b, at + 24, 10, 4); });
         return p;
       },
       small, "安装包解压后太大"},
      {"zip declaring more than 1 GiB",
       [&] {
         auto p = make("huge.zip", {{"quorvane", "x"}});
         // The opposite case: the content is one byte, and the declaration alone, 1 GiB plus 1, is
         // enough for a refusal.
         patch_central(p, [](std::string& b, std::size_t at) { put_le(b, at + 24, (1u << 30) + 1, 4); });
         return p;
       },
       {},
       "安装包解压后太大"},
      {"zip bomb past the total",
       [&] {
         // Either file alone, at 60 KiB, is under both byte limits; together they make 120 KiB and
         // pass the 100 KiB. Zeros compress so well that the archive itself stays tiny.
         return make("bomb.zip", {{"a", std::string(60 << 10, '\0')}, {"b", std::string(60 << 10, '\0')}});
       },
       small, "安装包解压后太大"},
      {"tar ../x",
       [&] {
         test::write_tree(work / "tu", {{x, "x"}});
         // Without -P tar would strip the "../" from the name, and the archive would no longer be
         // hostile.
         sh("tar -czPf " + quote(work / "up.tar.gz") + " -C " + quote(work / "tu") + " --transform='s,^" + x +
            ",../" + x + ",' " + x);
         return work / "up.tar.gz";
       },
       {},
       "安装包里有不安全的路径"},
      {"tar /etc/x",
       [&] {
         test::write_tree(work / "ta", {{x, "x"}});
         sh("tar -czPf " + quote(work / "abs.tar.gz") + " -C " + quote(work / "ta") + " --transform='s,^" +
            x + ",/etc/" + x + ",' " + x);
         return work / "abs.tar.gz";
       },
       {},
       "安装包里有不安全的路径"},
      {"tar ./ names",
       [&] {
         test::write_tree(work / "td", {{"quorvane", "x"}});
         // Packing "." gives the names "./" and "./quorvane". They lead nowhere dangerous, but a
         // "." component is refused like "..", so packages have to be made without it.
         sh("tar -czf " + quote(work / "dot.tar.gz") + " -C " + quote(work / "td") + " .");
         return work / "dot.tar.gz";
       },
       {},
       "安装包里有不安全的路径"},
      {"tar symlink to / then a file through it",
       [&] {
         fs::create_directories(work / "ts");
         fs::create_directory_symlink("/", work / "ts" / "root");
         test::write_tree(work / "ts", {{x, "x"}});
         // The order of the two names matters: the link "root" comes first, then "root/tmp/x",
         // which would be written to /tmp through it. The pattern ends in "$" so that just the
         // file is renamed.
         sh("tar -czf " + quote(work / "ln.tar.gz") + " -C " + quote(work / "ts") + " --transform='s,^" + x +
            "$,root/tmp/" + x + ",' root " + x);
         return work / "ln.tar.gz";
       },
       {},
       "安装包里有不安全的路径"},
      {"tar hard link to outside",
       [&] {
         test::write_tree(work / "th", {{"a", "x"}});
         fs::create_hard_link(work / "th" / "a", work / "th" / "b");
         // tar stores the second name of a file as a link to the first. The first is renamed to
         // /etc/passwd, a change that reaches the link's target too, and then deleted from the
         // archive. What remains is "b", a hard link to a file outside.
         sh("tar -cPf " + quote(work / "hl.tar") + " -C " + quote(work / "th") +
            " --transform='s,^a$,/etc/passwd,' a b && tar --delete -Pf " + quote(work / "hl.tar") +
            " /etc/passwd && gzip -n " + quote(work / "hl.tar"));
         return work / "hl.tar.gz";
       },
       {},
       "安装包里有不安全的路径"},
      {"tar FIFO",
       [&] {
         fs::create_directories(work / "tf");
         sh("mkfifo " + quote(work / "tf" / "pipe"));
         sh("tar -czf " + quote(work / "fifo.tar.gz") + " -C " + quote(work / "tf") + " pipe");
         return work / "fifo.tar.gz";
       },
       {},
       "安装包里有不支持的文件"},
      {"tar character device",
       [&] {
         // Type "3" is a character device in the tar format.
         tar_with_type(work / "tc", '3', work / "dev.tar.gz");
         return work / "dev.tar.gz";
       },
       {},
       "安装包里有不支持的文件"},
      {"tar past the total",
       [&] {
         return make("big.tar.gz", {{"a", std::string(60 << 10, 'a')}, {"b", std::string(60 << 10, 'b')}});
       },
       small, "安装包解压后太大"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path package = row.build();
    // Staging is emptied for each row, so the bytes counted below come from this archive.
    fs::remove_all(staging);
    fs::create_directories(staging);
    const auto r = extract(package, row.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.error);
    // Nothing lands outside the staging folder, and never more than the limit inside it.
    EXPECT_FALSE(fs::exists(staging.parent_path() / x));
    EXPECT_FALSE(fs::exists("/etc/" + x));
    EXPECT_FALSE(fs::exists("/tmp/" + x));
    // A refused archive may leave some files in staging, so their sum is held against the limit
    // instead of expecting an empty folder. The iterator does not follow links to folders, so a
    // link to "/" would not send it through the whole system.
    std::uintmax_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(staging))
      if (e.is_regular_file()) written += e.file_size();
    EXPECT_LE(written, row.limits.total_bytes);
  }
}

// The hostile rows go past the limits; these archives meet them exactly, at 4,000 entries and
// 1,000 bytes, and must pass. One byte more, in a second file, is refused.
TEST_F(Staging, EntryCountAndSizeLimitsAreInclusive) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 3999; ++i) files["d/f" + std::to_string(i)] = "";
  EXPECT_TRUE(extract(make("4000.zip", files)));  // 3,999 files and their folder
  // Both byte limits are 1,000, so the file of 1,000 bytes reaches both at once.
  const detail::StageLimits tight{4'000, 1000, 1000};
  EXPECT_TRUE(extract(make("exact.tar.gz", {{"quorvane", std::string(1000, 'q')}}), tight));
  const auto second = extract(make("second.tar.gz", {{"a", std::string(1000, 'a')}, {"b", "b"}}), tight);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "安装包解压后太大");
}

// A zip may carry Unix modes, Windows attributes or nothing. The program must be executable in
// every case, while a data file follows what the archive says.
TEST_F(Staging, FileModes) {
  auto mode_of = [&](const char* name) { return fs::status(staging / name).permissions(); };
  using P = fs::perms;
  struct Row {
    const char* name;
    std::function<void(std::string&, std::size_t)> edit;  // of each central record
    P file, program;
  };
  // Offset 38 of a central record holds the external attributes, with the Unix mode in the upper
  // half, and offset 4 tells which system made the entry. Writing 20 there clears the system byte,
  // so the attributes are read as DOS flags: 0x20 gives 0664, and 0x21, with the read-only bit,
  // gives 0444.
  const Row rows[] = {
      {"external attributes 0", [](std::string& b, std::size_t at) { put_le(b, at + 38, 0, 4); }, P(0644),
       P(0755)},
      {"made on Windows",
       [](std::string& b, std::size_t at) {
         put_le(b, at + 4, 20, 2);
         put_le(b, at + 38, 0x20, 4);
       },
       P(0664), P(0755)},
      {"made on Windows, read-only",
       [](std::string& b, std::size_t at) {
         put_le(b, at + 4, 20, 2);
         put_le(b, at + 38, 0x21, 4);
       },
       P(0444), P(0755)},
      {"made on Unix", nullptr, P(0640), P(0700)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = work / (std::string(row.name) + ".d");
    test::write_tree(dir, {{"data.txt", "d"}, {"quorvane", "p"}});
    fs::permissions(dir / "data.txt", P(0640));
    fs::permissions(dir / "quorvane", P(0700));
    const fs::path zip = work / (std::string(row.name) + ".zip");
    test::pack(dir, zip);
    // The last row has no edit, so the modes set above arrive through the zip unchanged: 0640 and
    // 0700.
    if (row.edit) patch_central(zip, row.edit);
    fs::remove_all(staging);
    fs::create_directories(staging);
    ASSERT_TRUE(extract(zip));
    EXPECT_EQ(mode_of("data.txt"), row.file);
    EXPECT_EQ(mode_of("quorvane"), row.program);
  }
  {
    SCOPED_TRACE("tar: 0600 program becomes 0755");
    // 0600 lacks the execute bit, so the program is raised to 0755. In the zip row above 0700
    // already had it and was kept.
    const fs::path dir = work / "tar.d";
    test::write_tree(dir, {{"quorvane", "p"}});
    fs::permissions(dir / "quorvane", P(0600));
    test::pack(dir, work / "m.tar.gz");
    ASSERT_TRUE(extract(work / "m.tar.gz"));
    EXPECT_EQ(mode_of("quorvane"), P(0755));
  }
}

// The second argument of find_dir is how many folders down it looks: 4 reaches a/b/c/d, 3 does
// not. The empty z/quorvane is nearer, but a program of no bytes is passed over, or a broken
// package could be installed.
TEST_F(Staging, ProgramSearch) {
  EXPECT_EQ(detail::find_dir(staging, 4, {"quorvane"}), std::nullopt);
  test::write_tree(staging, {{"a/b/c/d/quorvane", "p"}, {"z/quorvane", ""}});
  EXPECT_EQ(detail::find_dir(staging, 4, {"quorvane"}), staging / "a/b/c/d");
  EXPECT_EQ(detail::find_dir(staging, 3, {"quorvane"}), std::nullopt);  // empty z/quorvane is no program
  // Junk is what macOS adds to archives: anything under __MACOSX and files named .DS_Store. The
  // names must match whole and in case, so "x.DS_Store" stays an ordinary file.
  EXPECT_TRUE(detail::is_junk("__MACOSX/quorvane"));
  EXPECT_TRUE(detail::is_junk("app/.DS_Store"));
  EXPECT_FALSE(detail::is_junk("__macosx/quorvane"));
  EXPECT_FALSE(detail::is_junk("x.DS_Store"));
}

// Tests the whole step from downloaded file to prepared swap, with an install folder and the
// updates folder in the fixture's home.
class StagePackage : public test::UpdateTest {
 protected:
  StagePackage() {
    install = own_install();
    updates = detail::updates_dir().value();
  }

  // A package in updates/package.bin, as the download leaves it.
  fs::path package(const std::map<std::string, std::string>& files, const std::string& format) {
    // The counter rises once per call, and the folder and archive share its value, so a second
    // package in one test does not pick up files of the first.
    const fs::path dir = home.root() / ("pkg" + std::to_string(++count));
    test::write_tree(dir, files);
    const fs::path out = home.root() / ("pkg" + std::to_string(count) + format);
    test::pack(dir, out);
    // The fixed name has no useful ending, which is why stage_package is given the file name from
    // the feed as well.
    fs::rename(out, updates / "package.bin");
    return updates / "package.bin";
  }

  fs::path install, updates;
  int count = 0;
};

// The program may lie in a folder inside the package. That folder becomes the source of the swap,
// while the cleanup covers all of staging, so nothing beside it is left over.
TEST_F(StagePackage, FindsTheProgramAndPreparesTheSwap) {
  const auto bin =
      package({{"quorvane-0.2.0/quorvane", "new"}, {"quorvane-0.2.0/.quorvane-install", ""}}, ".zip");
  const auto prepared = detail::stage_package(bin, "quorvane-0.2.0.zip");
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->source, updates / "staging" / "quorvane-0.2.0");
  // The destination is resolved to its real path, so the comparison needs the canonical form too.
  EXPECT_EQ(prepared->destination, fs::canonical(install));
  EXPECT_EQ(prepared->cleanup, updates / "staging");
  EXPECT_EQ(prepared->exe, "quorvane");
  EXPECT_EQ(prepared->kind, "dir");
  // The download is used up on success as well; by now its contents are in staging.
  EXPECT_FALSE(fs::exists(bin));
}

// The file name must come out as the same bytes whichever way the archive was packed, without any
// conversion through the locale.
TEST_F(StagePackage, NonAsciiNamesInTheCLocale) {
  // The test process runs in the C locale, as the program does under LC_ALL=C:
  // names converted to it fail for anything beyond ASCII.
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  // Most zip tools flag UTF-8 names (bit 11 of the general purpose flags);
  // Info-ZIP's zip leaves them unflagged.
  const auto flag_utf8 = [](const fs::path& zip) {
    std::string b = test::read_text(zip);
    // The flags are two bytes at offset 6 of a local header and offset 8 of a central record. Bit
    // 11 is bit 3 of the higher byte, hence at + 1 and 0x08. Both places are changed so that the
    // headers agree.
    for (const auto& [sig, at] :
         {std::pair{std::string("PK\3\4", 4), 6}, std::pair{std::string("PK\1\2", 4), 8}})
      for (auto i = b.find(sig); i != std::string::npos; i = b.find(sig, i + 4)) b[i + at + 1] |= 0x08;
    test::write_text(zip, b);
  };
  struct Row {
    const char* name;
    const char* packing_locale;
    std::string format;
    bool flagged;
  };
  const Row rows[] = {
      {"zip with names flagged UTF-8", "C.UTF-8", ".zip", true},
      {"zip packed in a UTF-8 locale", "C.UTF-8", ".zip", false},
      {"zip packed in the C locale", "C", ".zip", false},
      {"tar.gz", "C.UTF-8", ".tar.gz", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Affects the packing tools started from here. The test process itself stays in the C locale,
    // since changing the variable does not call setlocale.
    test::ScopedEnv locale("LC_ALL", row.packing_locale);
    const auto bin = package({{"quorvane-0.2.0/quorvane", "new"},
                              {"quorvane-0.2.0/.quorvane-install", ""},
                              {"quorvane-0.2.0/说明.txt", "读我"}},
                             row.format);
    if (row.flagged) flag_utf8(bin);
    const auto prepared = detail::stage_package(bin, "q" + row.format);
    ASSERT_TRUE(prepared) << prepared.error().message();
    // Reading the file by its name proves both that it was written and that the name was not
    // altered.
    EXPECT_EQ(test::read_text(prepared->source / "说明.txt"), "读我");
  }
}

// After any refusal both the download and the staging folder must be gone, so the next attempt
// starts clean and does not meet half-unpacked files.
TEST_F(StagePackage, FailuresLeaveNothingBehind) {
  struct Row {
    const char* name;
    std::function<fs::path()> build;
    std::string file_name;
    std::string error;
  };
  // The first two rows hold sound packages under the wrong ending: the content has to agree with
  // the name from the feed. The three bytes are too few to tell a format by, so they count as an
  // incomplete download. One folder more than the four searched is enough for the program not to
  // be found.
  const Row rows[] = {
      {"zip named .tar.gz",
       [&] {
         return package({{"quorvane", "p"}}, ".zip");
       },
       "q.tar.gz", "下载到的不是安装包"},
      {"gzip named .zip",
       [&] {
         return package({{"quorvane", "p"}}, ".tar.gz");
       },
       "q.zip", "下载到的不是安装包"},
      {"three bytes",
       [&] {
         test::write_text(updates / "package.bin", "PK\3");
         return updates / "package.bin";
       },
       "q.zip", "下载的文件不完整"},
      {"program only inside __MACOSX",
       [&] {
         return package({{"__MACOSX/quorvane", "p"}}, ".zip");
       },
       "q.zip", "安装包里没有找到程序"},
      {"program five folders deep",
       [&] {
         return package({{"a/b/c/d/e/quorvane", "p"}}, ".tar.gz");
       },
       "q.tar.gz", "安装包里没有找到程序"},
      {"empty program",
       [&] {
         return package({{"quorvane", ""}}, ".tar.gz");
       },
       "q.tar.gz", "安装包里没有找到程序"},
      {"no install marker",
       [&] {
         // The program is there, but without the marker file the new install could not be updated
         // again. Refusing now keeps the user from being stranded on that version.
         return package({{"quorvane/quorvane", "p"}, {"quorvane/lib/x.so", "x"}}, ".tar.gz");
       },
       "q.tar.gz", "安装包里缺少安装标记 .quorvane-install，换上后就不能再自动更新，已拒绝安装"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path bin = row.build();
    const auto r = detail::stage_package(bin, row.file_name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.error);
    // Checked for every row, including those refused before anything was unpacked.
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_FALSE(fs::exists(updates / "staging"));
  }
}

}  // namespace
}  // namespace qv::update
