// 29h on the emulated DOS: a file name parsed into an FCB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

namespace {

// A table of texts goes through dos_parse_filename, and each row checks the result byte, the drive
// and name put in the FCB, and where the parse pointer stops.
class ParseName : public EmuDos {};

TEST_F(ParseName, FillsAnFcbAndTellsWildcardsAndBadDrives) {
  struct {
    const char* text;
    uint8_t result;
    const char* fcb;  // drive digit, 8 + 3 characters
    const char* rest;
  } cases[] = {
      {" C:\\TMP\\KORVELT.BAT", 0, "3           ", "\\TMP\\KORVELT.BAT"},
      {"readme.txt rest", 0, "0README  TXT", " rest"},
      {" ;a*.t? x", 1, "0A???????T? ", " x"},
      {"c:", 0, "3           ", ""},
      {"q:file", 0xFF,
       "\x11"
       "FILE       ",
       ""},
      {"/C x", 0, "0           ", "/C x"},
      {"LONGFILENAME.TEXT", 0, "0LONGFILETEX", ""},
  };
  for (const auto& c : cases) {
    uint8_t fcb[37];
    // The filler makes a byte the call leaves unwritten show up as U instead of passing for a zero
    // or a blank.
    std::memset(fcb, 0x55, sizeof fcb);
    const char* p = c.text;
    EXPECT_EQ(dos_parse_filename(&p, 0x01, fcb), c.result) << c.text;
    std::string got(reinterpret_cast<char*>(fcb), 12);
    // A drive number below 10 becomes a digit, so C: reads as 3. Drive Q: is 17 and stays the raw
    // byte 11h.
    got[0] = char(got[0] + (got[0] < 10 ? '0' : 0));
    std::string want = c.fcb;
    EXPECT_EQ(got, want) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

}  // namespace
