// File-name normalization on the emulated PC: drive C current, \WORK\SUB
// its current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/names.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using host_run::as_string;
using host_run::as_text;

namespace {

std::string given;
std::string result;
bool pattern_set;

void normalize_given() {
  bool pattern = false;
  result = as_string(normalize_name(as_text(given), &pattern));
  pattern_set = pattern;
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-names");
    fs::create_directories(root / "work" / "sub");
    host_run::drive_c(root, root / "work" / "sub");
  }
  void TearDown() override { fs::remove_all(root); }

  // The normalized name, or "failure N".
  std::string normalize(const std::string& name) {
    given = name;
    result.clear();
    pattern_set = false;
    uint16_t failed = host_run::trapped::run(normalize_given);
    if (failed) return "failure " + std::to_string(failed);
    return result + (pattern_set ? " (pattern)" : "");
  }

  fs::path root;
};

TEST_F(Names, EachTypedNameNormalizesToItsDosForm) {
  const std::string nine_levels =
      "\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA"
      "\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA"
      "\\AAAAAAAA\\AAAAAAAA";  // 126 characters
  const struct {
    std::string name, expected;
  } cases[] = {
      {"x.txt", "C:\\WORK\\SUB\\X.TXT"},
      {"..\\x.txt", "C:\\WORK\\X.TXT"},
      {"\\a.b", "C:\\A.B"},
      {"c:/tmp/y", "C:/TMP/Y"},
      {"abcdefghij", "C:\\WORK\\SUB\\ABCDEFGH.IJ"},
      {"abcdefghijklmn", "C:\\WORK\\SUB\\ABCDEFGH.IJK"},
      {"a.txtx", "C:\\WORK\\SUB\\A.TXT"},
      {"abcdefgh.txt", "C:\\WORK\\SUB\\ABCDEFGH.TXT"},
      {"longfilename.txt", "failure 64"},
      {"abcdefghi.txt", "failure 64"},
      {"a.b.c", "failure 64"},
      {".x", "failure 64"},
      {"...", "failure 64"},
      {"..a", "failure 64"},
      {"\\..\\x", "failure 64"},
      {"..\\..\\..", "failure 64"},
      {"*.txt", "C:\\WORK\\SUB\\*.TXT (pattern)"},
      {"a?", "C:\\WORK\\SUB\\A? (pattern)"},
      {"*\\x", "C:\\WORK\\SUB\\*\\X"},
      // Components "." and ".."; a final one leaves a separator at the end.
      {".", "C:\\WORK\\SUB\\"},
      {"c:", "C:\\WORK\\SUB\\"},
      {"..", "C:\\WORK\\"},
      {"..\\..", "C:\\"},
      {"a/./b", "C:\\WORK\\SUB\\A/B"},
      {"a\\..\\b", "C:\\WORK\\SUB\\B"},
      // Separators kept as typed, two in a row stay two.
      {"\\tmp\\\\k.bat", "C:\\TMP\\\\K.BAT"},
      // Only a to z change case; bytes 128 and above pass.
      {"\x82t\xe4.\xff", "C:\\WORK\\SUB\\\x82T\xe4.\xff"},
      {"a<b", "failure 64"},
      {"a|b", "failure 64"},
      {"a\"b", "failure 64"},
      {"con:", "failure 64"},
      {"a\x01", "failure 64"},
      {"a b", "C:\\WORK\\SUB\\A B"},
      // 129 characters pass, 130 do not.
      {nine_levels + "\\", "C:" + nine_levels + "\\"},
      {nine_levels + "\\A", "failure 64"},
      // A drive without a current directory.
      {"q:x", "failure 68"},
      {"q:\\x", "Q:\\X"},
      // Any character before the colon names the drive; only a relative
      // name needs it to be a letter.
      {"1:\\x", "1:\\X"},
      {"1:x", "failure 68"},
      {"@:x", "failure 68"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.name), c.expected) << "name: " << c.name;
}

TEST_F(Names, TwoWrittenFormsOfOneFileAgree) {
  EXPECT_EQ(normalize("notes.txt"), normalize("C:\\WORK\\SUB\\NOTES.TXT"));
  EXPECT_EQ(normalize("..\\sub\\Notes.Txt"), normalize("c:\\work\\sub\\notes.txt"));
}

TEST_F(Names, OnlyTheCurrentDriveAndDirectoryAreAskedOfDos) {
  emu::set_logging(true);
  auto normalization_calls = [&](const std::string& name) {
    emu::clear_calls();
    normalize(name);
    std::string seen;
    // The start-up's and the end's calls lie outside the normalization;
    // between them only 19h and 47h may appear.
    for (const emu::call& c : emu::calls())
      if (c.interrupt == 0x21 && (c.ah == 0x19 || c.ah == 0x47 || c.ah == 0x3D || c.ah == 0x3C ||
                                  c.ah == 0x4E || c.ah == 0x41))
        seen += c.ah == 0x19 ? "19 " : c.ah == 0x47 ? "47 " : "other ";
    return seen;
  };
  EXPECT_EQ(normalization_calls("x.txt"), "19 47 ");
  EXPECT_EQ(normalization_calls("c:x.txt"), "47 ");
  EXPECT_EQ(normalization_calls("c:\\x.txt"), "");
  EXPECT_EQ(normalization_calls("\\x.txt"), "19 ");
  EXPECT_EQ(normalization_calls("1:\\x"), "");
  EXPECT_EQ(normalization_calls("1:x"), "");
}

}  // namespace

namespace {

void copy_form_given() { result = as_string(copy_form(as_text(given))); }

// The copy form reads as the file that the normalization leads to: the
// name as typed where it already does, otherwise the typed name with its
// components cut and its dots resolved.
TEST_F(Names, TheCopyFormReadsAsTheFileTheNormalizationLeadsTo) {
  const struct {
    std::string name, expected;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"readme.txt", "readme.txt"},  // case is DOS's to ignore
      {"C:\\TEMP\\KORVELT.txt", "C:\\TEMP\\KORVELT.txt"},
      {"..\\X.TXT", "..\\X.TXT"},
      {"C:X.TXT", "C:X.TXT"},
      {"ABCDEFGHIJK", "ABCDEFGH.IJK"},
      {"ABCDEFGHIJKLMN", "ABCDEFGH.IJK"},
      {"ABCDEFGH", "ABCDEFGH"},
      {"A.TXTX", "A.TXT"},
      {"A.", "A."},
      {"c:/tmp/y", "c:\\tmp\\y"},
      {"C:\\TMP\\\\KORVELT.BAT", "C:\\TMP\\KORVELT.BAT"},
      {"\\\\X", "\\X"},
      {".\\X", "X"},
      {"SUB\\..\\X", "X"},
      {"SUB\\..\\..\\X", "..\\X"},
      {"..\\..\\X", "..\\..\\X"},
      {"\\A\\B\\..\\C", "\\A\\C"},
      {"C:\\A\\..", "C:\\"},
      {"LONGDIRECTORY\\LONGFILENAME", "LONGDIRE.CTO\\LONGFILE.NAM"},
  };
  for (const auto& c : cases) {
    given = c.name;
    result.clear();
    EXPECT_EQ(host_run::trapped::run(copy_form_given), 0) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
    // And it leads where the name does.
    EXPECT_EQ(normalize(result), normalize(c.name)) << c.name;
  }
}

}  // namespace
