// The terminal view, read back through a small model of a terminal: what a
// person sees after the refreshes, the scroll-back included, and that no
// raw control byte from the screen ever reaches the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "linux/host_start.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"

namespace {

// A terminal of 24 rows by 80 columns (what the view assumes when it
// cannot ask): it knows CR, LF, the cursor-up and cursor-right sequences
// and the two erasures, and notes any other control byte it is sent.
struct terminal_model {
  static constexpr unsigned rows = 24, columns = 80;
  std::vector<std::vector<std::string>> grid =
      std::vector<std::vector<std::string>>(rows, std::vector<std::string>(columns, " "));
  std::vector<std::string> scrolled_off;
  unsigned row = 0, column = 0;
  bool wrap_pending = false;
  std::string unexpected;

  std::string line(unsigned r) const {
    std::string s;
    for (const std::string& g : grid[r]) s += g;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Scroll-back and screen, the screen's trailing empty lines dropped.
  std::vector<std::string> all_lines() const {
    std::vector<std::string> all = scrolled_off;
    for (unsigned r = 0; r < rows; ++r) all.push_back(line(r));
    while (!all.empty() && all.back().empty()) all.pop_back();
    return all;
  }
  void new_line() {
    if (row + 1 < rows) {
      ++row;
      return;
    }
    scrolled_off.push_back(line(0));
    grid.erase(grid.begin());
    grid.emplace_back(columns, " ");
  }
  void erase_line_from(unsigned r, unsigned c) {
    for (unsigned i = c; i < columns; ++i) grid[r][i] = " ";
  }
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint8_t b = uint8_t(bytes[i]);
      if (b == 0x1B) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
          unexpected.push_back(char(b));
          continue;
        }
        i += 2;
        unsigned n = 0;
        bool any = false;
        while (i < bytes.size() && isdigit(uint8_t(bytes[i])))
          n = n * 10 + unsigned(bytes[i++] - '0'), any = true;
        if (!any) n = 1;
        char op = i < bytes.size() ? bytes[i] : '?';
        wrap_pending = false;
        if (op == 'A')
          row = row >= n ? row - n : 0;
        else if (op == 'C')
          column = column + n < columns ? column + n : columns - 1;
        else if (op == 'K')
          erase_line_from(row, column);
        else if (op == 'J') {
          erase_line_from(row, column);
          for (unsigned r = row + 1; r < rows; ++r) erase_line_from(r, 0);
        } else
          unexpected += std::string("\x1b[") + op;
      } else if (b == '\r') {
        column = 0;
        wrap_pending = false;
      } else if (b == '\n') {
        new_line();
        wrap_pending = false;
      } else if (b < 0x20 || b == 0x7F) {
        unexpected.push_back(char(b));
      } else {
        size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        std::string glyph = bytes.substr(i, length);
        i += length - 1;
        if (wrap_pending) {
          column = 0;
          new_line();
          wrap_pending = false;
        }
        grid[row][column] = glyph;
        if (column + 1 == columns)
          wrap_pending = true;
        else
          ++column;
      }
    }
  }
};

class View : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reset();
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    emu::show_terminal(fds[1]);
  }
  void TearDown() override {
    emu::reset();
    close(fds[0]);
    close(fds[1]);
  }
  // What the view sent since the last look, fed to the model.
  void look() {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      sent.append(buffer, size_t(n));
      term.feed(std::string(buffer, size_t(n)));
    }
  }
  void refresh() {
    emu::refresh_terminal();
    look();
  }
  void finish() {
    emu::finish_terminal();
    look();
  }
  int fds[2];
  std::string sent;
  terminal_model term;
};

void out(const std::string& s) { emu::console_write(s); }

TEST_F(View, NothingIsSentUntilTheProgramDraws) {
  refresh();
  emu::set_cursor(3, 3);
  out("\r");
  refresh();
  finish();
  EXPECT_EQ(sent, "");
}

TEST_F(View, RowsAreRedrawnInPlaceNotAppended) {
  out("hello");
  refresh();
  EXPECT_EQ(term.all_lines(), std::vector<std::string>{"hello"});
  EXPECT_EQ(term.column, 5u);
  out("\r\nworld");
  refresh();
  out("\rWORLD!");
  refresh();
  EXPECT_EQ(term.all_lines(), (std::vector<std::string>{"hello", "WORLD!"}));
  EXPECT_EQ(term.row, 1u);
  EXPECT_EQ(term.column, 6u);
  finish();
  // The prompt: a new line below the last text.
  EXPECT_EQ(term.all_lines(), (std::vector<std::string>{"hello", "WORLD!"}));
  EXPECT_EQ(term.row, 2u);
  EXPECT_EQ(term.column, 0u);
  EXPECT_EQ(term.unexpected, "");
}

// Draws at a row as the console printer does: straight into display memory.
void draw(uint8_t row, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    pc_display_store(0xB800, uint16_t((row * 80 + i) * 2), uint16_t(0x0700 | uint8_t(text[i])));
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST_F(View, PrinterTextStartedNearTheBottomShowsNoBlankRowsAndThePromptFollows) {
  // Started on the last row: the window scrolls before each line and the
  // hidden cursor's record follows the text, as the host's printer does.
  bios_set_cursor_shape(0x2000);
  for (int i = 1; i <= 3; ++i) {
    bios_scroll_up(1, 0x07, 0, 0, 23, 79);
    draw(23, "line " + std::to_string(i));
    bios_set_cursor_record(0, 23, 6);
    if (i == 2) refresh();
  }
  bios_scroll_up(1, 0x07, 0, 0, 23, 79);
  bios_set_cursor_record(0, 23, 0);
  refresh();
  EXPECT_EQ(term.all_lines(), numbered(1, 3));
  EXPECT_EQ(term.row, 3u);  // the print position, on the blank row below
  // The end puts the cursor back at the print position.
  bios_set_cursor(0, 23, 0);
  bios_set_cursor_shape(0x0607);
  finish();
  EXPECT_EQ(term.all_lines(), numbered(1, 3));
  EXPECT_EQ(term.row, 3u);  // the blank cursor row is the prompt's clean line
  EXPECT_EQ(term.column, 0u);
  EXPECT_EQ(term.unexpected, "");
}

TEST_F(View, TextLongerThanTheTerminalFlowsIntoItsScrollBackOnce) {
  for (int i = 1; i <= 40; ++i) out("line " + std::to_string(i) + "\r\n");
  refresh();
  EXPECT_EQ(term.all_lines(), numbered(1, 40));
  for (int i = 41; i <= 50; ++i) out("line " + std::to_string(i) + "\r\n");
  refresh();
  out("end");
  finish();
  std::vector<std::string> expected = numbered(1, 50);
  expected.push_back("end");
  EXPECT_EQ(term.all_lines(), expected);
  EXPECT_EQ(term.column, 0u);
  EXPECT_EQ(term.line(term.row), "");
  EXPECT_EQ(term.unexpected, "");
}

TEST_F(View, ClearScreenBlanksTheShownRowsAndStartsAgainAtTheTop) {
  out("one\r\ntwo\r\nthree\r\n");
  refresh();
  emu::clear_screen();
  out("after\r\n");
  finish();
  EXPECT_EQ(term.all_lines(), std::vector<std::string>{"after"});
  EXPECT_EQ(term.row, 1u);
  EXPECT_EQ(term.column, 0u);
}

TEST_F(View, ClearScreenAfterALongLogStartsOnTheTerminalsTopLine) {
  for (int i = 1; i <= 40; ++i) out("line " + std::to_string(i) + "\r\n");
  refresh();
  emu::clear_screen();
  out("after\r\n");
  refresh();
  EXPECT_EQ(term.line(0), "after");
  for (unsigned r = 1; r < term.rows; ++r) EXPECT_EQ(term.line(r), "") << r;
  EXPECT_EQ(term.row, 1u);
  finish();
  std::vector<std::string> expected = numbered(1, 17);  // what had scrolled off before
  expected.push_back("after");
  EXPECT_EQ(term.all_lines(), expected);
  EXPECT_EQ(term.row, 1u);
}

TEST_F(View, EveryByteIsSentAsItsCodePage437Glyph) {
  for (int b = 0; b < 256; ++b) emu::set_cell(uint8_t(b / 64), uint8_t(b % 64), uint8_t(b), 0x07);
  emu::set_cursor(4, 0);
  refresh();
  EXPECT_EQ(term.unexpected, "");
  // No byte of the screen reaches the terminal raw: only ESC [ sequences,
  // CR and LF are below 20h.
  for (size_t i = 0; i < sent.size(); ++i) {
    uint8_t b = uint8_t(sent[i]);
    if (b == 0x1B) {
      EXPECT_EQ(sent[i + 1], '[');
    } else if (b != '\r' && b != '\n') {
      EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << int(b);
    }
  }
  const struct {
    uint8_t byte;
    const char* glyph;
  } glyphs[] = {{0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"}, {0x1B, "←"}, {0x41, "A"},
                {0x7F, "⌂"}, {0x80, "Ç"}, {0xB3, "│"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}};
  for (const auto& g : glyphs) {
    EXPECT_EQ(term.grid[g.byte / 64][g.byte % 64], g.glyph) << int(g.byte);
    EXPECT_STREQ(emu::cp437_glyph(g.byte), g.glyph);
  }
  // The table is all single glyphs of valid UTF-8.
  for (int b = 0; b < 256; ++b) {
    std::string g = emu::cp437_glyph(uint8_t(b));
    ASSERT_FALSE(g.empty());
    size_t length = uint8_t(g[0]) < 0x80 ? 1 : uint8_t(g[0]) >= 0xE0 ? 3 : 2;
    EXPECT_EQ(g.size(), length) << b;
  }
}

}  // namespace
