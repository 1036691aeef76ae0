// The console printer and the program's end on the screen, on the emulated PC.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/program.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/unit/host_run.h"
#include "tool/convert.h"

using host_run::as_string;
using host_run::as_text;
using host_run::row;

namespace {

std::string trailing_text;  // printed with print_text after the pieces

class Console : public ::testing::Test {
 protected:
  // trailing_text is emptied here, so text set by one test does not show up in the next. pieces
  // and as_lines keep their values from test to test, so a test that runs print_pieces_and_end
  // must set both.
  void SetUp() override {
    emu::reset();
    emu::set_logging(true);
    emu::set_cursor(0, 0);
    trailing_text.clear();
  }
};

// ------------------------------------------------------------- fit rule

std::vector<std::string> pieces;
bool as_lines = false;

void print_pieces_and_end() {
  for (const std::string& p : pieces) {
    if (as_lines)
      print_line(as_text(p));
    else
      print_text(as_text(p));
  }
  if (!trailing_text.empty()) print_text(as_text(trailing_text));
  end_program();
}

struct fit_case {
  uint8_t mode;
  uint8_t start_column;  // from 1
  std::vector<std::string> pieces;
  // Only the rows listed are compared, so an empty string at the end of a list checks that nothing
  // spilled into that row.
  std::vector<std::string> rows;  // screen rows 0.. as they read afterwards
};

// The rest of a line is the width minus the column plus 1. From column 11 of 80 that is 70: 70
// characters stay on row 0, while 71 leave it blank and go to row 1. From column 21 of 40 the
// bound is 20. At column 1 a new line would give a long piece no more room, so it gets none.
TEST_F(Console, FitRuleStartsANewLineOnlyWhenThePieceDoesNotFitAndLongTextsWrap) {
  const std::string x70(70, 'x'), x71(71, 'x'), x80(80, 'x'), x100(100, 'x');
  const fit_case cases[] = {
      // exactly the rest of the line: no line end
      {3, 11, {x70}, {std::string(10, ' ') + x70, ""}},
      // one more: a line end first
      {3, 11, {x71}, {"", x71}},
      // at column 1 a long text is not preceded by a line end; it wraps after W
      {3, 1, {x100}, {x80, std::string(20, 'x')}},
      // column W+1: the next non-empty piece starts a new line, an empty one does not
      {3, 1, {x80, "", "y"}, {x80, "y"}},
      // pieces of one line that fit stay together
      {3, 1, {"ab", "cd", std::string(76, 'e')}, {"abcd" + std::string(76, 'e'), ""}},
      // 40 columns
      {1, 21, {std::string(20, 'z')}, {std::string(20, ' ') + std::string(20, 'z'), ""}},
      {1, 21, {std::string(21, 'z')}, {"", std::string(21, 'z')}},
      {1, 1, {std::string(41, 'w')}, {std::string(40, 'w'), "w"}},
  };
  for (const fit_case& c : cases) {
    emu::reset();
    emu::set_video_mode(c.mode, 25);
    emu::set_cursor(0, static_cast<uint8_t>(c.start_column - 1));
    pieces = c.pieces;
    as_lines = false;
    host_run::run(print_pieces_and_end);
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(row(static_cast<uint8_t>(r)), c.rows[r])
          << "row " << r << ", first piece of " << c.pieces[0].size();
  }
}

// Eighty characters leave the print position past the last column of row 0, with the move to row 1
// still pending. The line end uses up that move; if both counted, "b" would land on row 2.
TEST_F(Console, PrintLineAfterAFullRowEndsTheLineOnce) {
  pieces = {std::string(80, 'a'), "b"};
  as_lines = true;
  host_run::run(print_pieces_and_end);
  EXPECT_EQ(row(0), std::string(80, 'a'));
  EXPECT_EQ(row(1), "b");
  EXPECT_EQ(emu::cursor().row, 2);  // the end leaves the cursor at the print position
  EXPECT_EQ(emu::cursor().column, 0);
}

// ---------------------------------------------------------- control bytes

struct control_case {
  const char* name;
  std::string bytes;
  uint8_t row, column;                // start, from 0
  uint8_t marker_row, marker_column;  // where the next drawn byte lands
};

std::string control_bytes;

// The marker is an ordinary character, so the cell it lands in shows the print position that the
// control bytes left behind.
void print_control_then_marker() {
  print_text(as_text(control_bytes));
  print_text(T("@"));
  end_program();
}

// Tab goes to the next multiple of 8, counted from 0: column 7 moves to 8, and column 8, already a
// stop, to 16. The text window is rows 0 to 23 of 25, and moves at its corners and edges stop
// there instead of scrolling. Left from column 0 goes to the end of the row above, but stays put
// at 0, 0.
TEST_F(Console, ControlBytesMoveThePrintPosition) {
  const control_case cases[] = {
      {"bell", "\x07", 5, 10, 5, 10},
      {"tab from 1", "\t", 5, 0, 5, 8},
      {"tab from 8", "\t", 5, 7, 5, 8},
      {"tab from 9", "\t", 5, 8, 5, 16},
      {"line feed", "\n", 5, 10, 6, 0},
      {"carriage return", "\r", 5, 10, 6, 0},
      {"home", "\x0B", 5, 10, 0, 0},
      {"right", "\x1C", 5, 10, 5, 11},
      {"right past W", "\x1C", 5, 79, 6, 0},
      {"right at W on the window's last row", "\x1C", 23, 79, 23, 79},
      {"left", "\x1D", 5, 10, 5, 9},
      {"left from column 1", "\x1D", 5, 0, 4, 79},
      {"left on row 1", "\x1D", 0, 0, 0, 0},
      {"up", "\x1E", 5, 10, 4, 10},
      {"up on row 1", "\x1E", 0, 10, 0, 10},
      {"down", "\x1F", 5, 10, 6, 10},
      {"down on the window's last row", "\x1F", 23, 10, 23, 10},
  };
  for (const control_case& c : cases) {
    emu::reset();
    emu::set_logging(true);
    emu::set_cursor(c.row, c.column);
    control_bytes = c.bytes;
    host_run::run(print_control_then_marker);
    EXPECT_EQ(emu::cell(c.marker_row, c.marker_column) & 0xFF, '@') << c.name;
    EXPECT_EQ(emu::cell(c.marker_row, c.marker_column) >> 8, 0x07) << c.name;
    EXPECT_EQ(emu::scroll_count(), 0u) << c.name;
  }
}

TEST_F(Console, BellGoesToDirectConsoleOutputAndDrawsNothing) {
  emu::set_cursor(5, 10);
  control_bytes = "\x07";
  host_run::run(print_control_then_marker);
  EXPECT_EQ(host_run::direct_output(), "\x07");
  EXPECT_EQ(row(5), std::string(10, ' ') + "@");
}

// From column 3 the tab fills cells 3 to 7, the marker takes cell 8, and 71 of the old characters
// remain: 8 + 1 + 71 = 80. The blanks carry attribute 07h, so the old 1Eh goes too.
TEST_F(Console, TabDrawsBlanksOverWhatWasThere) {
  emu::fill_screen('#', 0x1E);
  emu::set_cursor(2, 3);
  control_bytes = "\t";
  host_run::run(print_control_then_marker);
  EXPECT_EQ(row(2), "###     @" + std::string(71, '#'));
  EXPECT_EQ(emu::cell(2, 4), 0x0720);
}

TEST_F(Console, FormFeedClearsTheTextWindowOnly) {
  emu::fill_screen('#', 0x1E);
  emu::set_cursor(10, 10);
  control_bytes = "\x0C";
  host_run::run(print_control_then_marker);
  EXPECT_EQ(row(0), "@");
  for (uint8_t r = 1; r < 24; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(emu::cell(5, 5), 0x0720);
  EXPECT_EQ(row(24), std::string(80, '#'));
}

TEST_F(Console, LowControlBytesWithoutAnActionAreDrawn) {
  // The length is given because the last byte is a zero, at which a string built from the literal
  // alone would stop.
  control_bytes = std::string("\x01\x08\x0E\x1B\x00", 5);
  host_run::run(print_control_then_marker);
  EXPECT_EQ(emu::cell(0, 0), 0x0701);
  EXPECT_EQ(emu::cell(0, 1), 0x0708);
  EXPECT_EQ(emu::cell(0, 2), 0x070E);
  EXPECT_EQ(emu::cell(0, 3), 0x071B);
  EXPECT_EQ(emu::cell(0, 4), 0x0700);
  EXPECT_EQ(emu::cell(0, 5) & 0xFF, '@');
}

// --------------------------------------------------------------- scrolling

void label_rows() {
  // Row r gets the letter r places after A, so row 24 holds Y. After a scroll, the letter in
  // column 0 tells which row a line came from.
  for (uint8_t r = 0; r < 25; ++r) emu::set_cell(r, 0, static_cast<uint8_t>('A' + r), 0x07);
}

// The first line end moves "end" from row 23 to 22 and the second to 21, still beside the X that
// marked row 23. "next" is printed on the emptied row 23 and moves up once.
TEST_F(Console, LineEndOnTheWindowsLastRowScrollsTheWindowAndLeavesTheLastRow) {
  label_rows();
  emu::set_cursor(23, 5);
  pieces = {"end", "next"};
  as_lines = true;
  host_run::run(print_pieces_and_end);
  EXPECT_EQ(emu::scroll_count(), 2u);
  EXPECT_EQ(row(0), "C");  // two rows gone at the top
  EXPECT_EQ(row(20), "W");
  EXPECT_EQ(row(21), "X    end");
  EXPECT_EQ(row(22), "next");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "Y");
}

// The start column 3 is kept while the row becomes 23. The pending scroll takes X from row 23 to
// 22 and leaves row 23 blank for "hi"; the line end moves both up by one, which frees row 23 for
// the trailing text.
TEST_F(Console, StartedOnTheLastRowTheOutputStartsOnTheRowAboveAfterOneScroll) {
  label_rows();
  emu::set_cursor(24, 3);
  pieces = {"hi"};
  as_lines = true;
  trailing_text = "there";
  host_run::run(print_pieces_and_end);
  EXPECT_EQ(row(0), "C");  // one pending scroll, one for the line end
  EXPECT_EQ(row(21), "X");
  EXPECT_EQ(row(22), "   hi");
  EXPECT_EQ(row(23), "there");
  EXPECT_EQ(row(24), "Y");  // never touched
  EXPECT_EQ(emu::scroll_count(), 2u);
}

// An empty piece does not count as a use of the screen, so the scroll owed for the start on row 24
// is not carried out, not even at the end of the program.
TEST_F(Console, PendingScrollWaitsForTheFirstUseOfTheScreen) {
  label_rows();
  emu::set_cursor(24, 0);
  pieces = {""};
  as_lines = false;
  host_run::run(print_pieces_and_end);
  EXPECT_EQ(emu::scroll_count(), 0u);
  EXPECT_EQ(row(0), "A");
}

void leave_cursor_on_last_row_then_take_it() {
  emu::set_cursor(24, 7);  // as a command run can leave it
  take_cursor();
  print_text(T("@"));
  end_program();
}

// The program starts on row 3, inside the window, so the one scroll comes from take_cursor. The
// marker is expected at the start of row 23: column 7 is not kept here, unlike column 3 when the
// program itself is started on the last row.
TEST_F(Console, CursorTakenBelowTheWindowScrollsOnceToTheWindowsLastRow) {
  label_rows();
  emu::set_cursor(3, 0);
  host_run::run(leave_cursor_on_last_row_then_take_it);
  EXPECT_EQ(emu::scroll_count(), 1u);
  EXPECT_EQ(row(0), "B");
  EXPECT_EQ(row(23), "@");
  EXPECT_EQ(row(24), "Y");
}

// The window's last row is rows - 2, so 41 of 43 and 48 of 50. "one" is printed there, its line
// end scrolls it to rows - 3, and "two" takes its place.
TEST_F(Console, TextOnLastFullRowsOf43And50RowModes) {
  for (uint8_t rows : std::initializer_list<uint8_t>{43, 50}) {
    emu::reset();
    emu::set_video_mode(3, rows);
    emu::set_cursor(static_cast<uint8_t>(rows - 2), 0);
    pieces = {"one"};
    as_lines = true;
    trailing_text = "two";
    host_run::run(print_pieces_and_end);
    EXPECT_EQ(row(static_cast<uint8_t>(rows - 3)), "one") << int(rows);
    EXPECT_EQ(row(static_cast<uint8_t>(rows - 2)), "two") << int(rows);
    EXPECT_EQ(row(static_cast<uint8_t>(rows - 1)), "") << int(rows);
    EXPECT_EQ(emu::scroll_count(), 1u) << int(rows);
  }
}

TEST_F(Console, MonochromeModeDrawsInItsOwnDisplayMemory) {
  emu::set_video_mode(7, 25);
  pieces = {"mono"};
  as_lines = false;
  host_run::run(print_pieces_and_end);
  EXPECT_EQ(row(0), "mono");
}

// On a CGA every cell is stored during the retrace, so the screen does not
// flicker; other adapters, and the monochrome mode, store at once.
TEST_F(Console, OnlyACgaWaitsForTheRetraceBeforeEachCell) {
  struct adapter_case {
    uint8_t adapter, mode;
    unsigned waits;  // for the eight cells drawn
  };
  for (const adapter_case& c : std::vector<adapter_case>{{adapter_cga, 3, 8},
                                                         {adapter_cga, 1, 8},
                                                         {adapter_cga, 7, 0},
                                                         {adapter_ega, 3, 0},
                                                         {adapter_vga, 3, 0}}) {
    // The loop runs inside one test, so SetUp is called by hand to give each adapter a fresh
    // machine and a count of waits that starts at 0.
    SetUp();
    emu::set_adapter(c.adapter);
    emu::set_video_mode(c.mode, 25);
    // The first piece is stored in one pass; the second holds a byte below
    // 20h and is drawn byte by byte.
    pieces = {"ab",
              "cd\x01"
              "efg"};
    as_lines = false;
    host_run::run(print_pieces_and_end);
    EXPECT_EQ(emu::retrace_waits(), c.waits) << int(c.adapter) << " mode " << int(c.mode);
    // The literal is split after the escape because e and f are hexadecimal digits and would be
    // read as part of it.
    EXPECT_EQ(row(0),
              "abcd\x01"
              "efg");
  }
}

TEST_F(Console, GraphicsModeOrUnsupportedRowsSetsA25RowTextModeOnFirstUse) {
  struct {
    uint8_t adapter, mode, rows, mode_after;
  } cases[] = {
      {adapter_vga, 0x12, 25, 3},  // graphics
      {adapter_ega, 3, 50, 3},     // 50 rows need a VGA
      {adapter_ega, 1, 50, 1},     // a 40-column mode keeps its width
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_adapter(c.adapter);
    emu::set_video_mode(c.mode, c.rows);
    emu::set_cursor(10, 10);
    pieces = {"top"};
    as_lines = false;
    host_run::run(print_pieces_and_end);
    EXPECT_EQ(emu::video_mode(), c.mode_after) << int(c.mode);
    EXPECT_EQ(emu::screen_rows(), 25) << int(c.mode);
    EXPECT_EQ(row(0), "top") << int(c.mode);
  }
}

// ------------------------------------------------- cursor while running, end

emu::cursor_state cursor_during;
uint32_t vectors_during[3];
uint8_t break_during;

// The state is copied before end_program, which gives the vectors, the break setting and the
// cursor back; read after the run, it would show the restored values.
void print_and_look() {
  print_text(T("hello"));
  cursor_during = emu::cursor();
  vectors_during[0] = emu::vector(0x00);
  vectors_during[1] = emu::vector(0x04);
  vectors_during[2] = emu::vector(0x24);
  break_during = emu::break_state();
  end_program();
}

// Five characters from column 2 bring the recorded column to 7. Shape 2000h has bit 5 of the
// start-line byte set, which turns the cursor off.
TEST_F(Console, WhileRunningTheCursorIsHiddenAndItsRecordFollowsThePrintPosition) {
  emu::set_cursor(4, 2);
  emu::set_cursor_shape(0x0607);
  emu::set_break_state(1);
  host_run::run(print_and_look);
  EXPECT_EQ(cursor_during.shape, 0x2000);
  EXPECT_EQ(cursor_during.record_row, 4);
  EXPECT_EQ(cursor_during.record_column, 7);
  EXPECT_EQ(vectors_during[0], pc_host_handler(0x00));
  EXPECT_EQ(vectors_during[1], pc_host_handler(0x04));
  EXPECT_EQ(vectors_during[2], pc_host_handler(0x24));
  EXPECT_EQ(break_during, 0);
}

// Break on and shape 0607h, set before the run, must come back. The start position does not: the
// cursor goes to row 4, column 7, behind the printed text.
TEST_F(Console, EndGivesBackVectorsBreakAndTheCursorAtThePrintPosition) {
  emu::set_cursor(4, 2);
  emu::set_cursor_shape(0x0607);
  emu::set_break_state(1);
  emu::outcome out = host_run::run(print_and_look);
  EXPECT_EQ(out.return_code, 0);
  EXPECT_FALSE(out.old_terminate);
  for (uint8_t n : std::initializer_list<uint8_t>{0x00, 0x04, 0x24})
    EXPECT_EQ(emu::vector(n), emu::original_vector(n)) << int(n);
  EXPECT_EQ(emu::break_state(), 1);
  emu::cursor_state c = emu::cursor();
  EXPECT_EQ(c.shape, 0x0607);
  EXPECT_EQ(c.row, 4);
  EXPECT_EQ(c.column, 7);
}

void end_at_once() { end_program(); }

// Nothing is drawn, so the end has no new print position to hand over and the start values must
// stay. 4Ch is the DOS function that ends a program, and it must be called once.
TEST_F(Console, EndWithoutDrawingLeavesTheCursorAlone) {
  emu::set_cursor(9, 9);
  emu::set_cursor_shape(0x0D0E);
  host_run::run(end_at_once);
  EXPECT_EQ(emu::cursor().row, 9);
  EXPECT_EQ(emu::cursor().shape, 0x0D0E);
  EXPECT_EQ(host_run::count_calls(0x4C), 1u);
}

// ------------------------------------------------------------- redirected

TEST_F(Console, RedirectedOutputWritesEachByteByItselfAndLineEndsAsCrLf) {
  emu::set_stdout(emu::stream_kind::file);
  emu::fill_screen('#', 0x07);
  pieces = {"a\nb\rc\x07\t|"};
  as_lines = true;
  host_run::run(print_pieces_and_end);
  EXPECT_EQ(emu::stdout_bytes(), "a\r\nb\r\nc\x07\t|\r\n");
  unsigned writes = 0;
  for (const emu::call& c : emu::calls())
    if (c.ah == 0x40) {
      ++writes;
      EXPECT_EQ(c.bx, 1);
      EXPECT_EQ(c.cx, 1);
    }
  // Three bytes for "a" and its line end, three for "b", four for c, bell, tab and the bar, and
  // two for the closing line end make 12.
  EXPECT_EQ(writes, 12u);
  EXPECT_EQ(row(0), std::string(80, '#'));  // nothing drawn
}

// The fit rule works here on a counted column and a width of 80. After 70 characters the column is
// 71, which leaves room for 10: ten digits follow on the same line, while eleven characters bring
// CR LF first. Two tabs lead from column 1 to 9 and 17, leaving 80 - 17 + 1 = 64.
TEST_F(Console, RedirectedColumnDrivesTheFitRule) {
  emu::set_stdout(emu::stream_kind::file);
  const std::string x70(70, 'x');
  struct {
    std::vector<std::string> pieces;
    std::string bytes;
  } cases[] = {
      {{x70, "0123456789"}, x70 + "0123456789"},
      {{x70, "0123456789a"}, x70 + "\r\n0123456789a"},
      // the redirected column does not wrap: a long text is one line
      {{std::string(90, 'y'), "z"}, std::string(90, 'y') + "\r\nz"},
      // a tab moves the column to the next of 9, 17, ...
      {{"\t\t", std::string(64, 't')}, "\t\t" + std::string(64, 't')},
      {{"\t\t", std::string(65, 't')}, "\t\t\r\n" + std::string(65, 't')},
      // 0Bh and 0Ch put it back to 1
      {{x70 + "\x0B", std::string(80, 'k')}, x70 + "\x0B" + std::string(80, 'k')},
      {{x70 + "\x0C", std::string(80, 'k')}, x70 + "\x0C" + std::string(80, 'k')},
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_stdout(emu::stream_kind::file);
    pieces = c.pieces;
    as_lines = false;
    host_run::run(print_pieces_and_end);
    EXPECT_EQ(emu::stdout_bytes(), c.bytes);
  }
}

bool output_flag, input_flag;

void note_flags() {
  output_flag = console.output_redirected;
  input_flag = console.input_redirected;
  end_program();
}

// The null device counts as redirected although it is a character device too: what matters is
// whether the handle leads to the console.
TEST_F(Console, RedirectionIsToldByDeviceInformationOfHandlesOneAndZero) {
  struct {
    emu::stream_kind out, in;
    bool out_redirected, in_redirected;
  } cases[] = {
      {emu::stream_kind::console, emu::stream_kind::console, false, false},
      {emu::stream_kind::file, emu::stream_kind::console, true, false},
      {emu::stream_kind::null_device, emu::stream_kind::console, true, false},
      {emu::stream_kind::console, emu::stream_kind::file, false, true},
      {emu::stream_kind::file, emu::stream_kind::null_device, true, true},
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_logging(true);
    emu::set_stdout(c.out);
    emu::set_stdin(c.in);
    host_run::run(note_flags);
    EXPECT_EQ(output_flag, c.out_redirected);
    EXPECT_EQ(input_flag, c.in_redirected);
    std::vector<uint16_t> asked;
    // Function 44h with AL = 00h asks for the device information of the handle in BX. Each handle
    // is asked about once, output before input.
    for (const emu::call& call : emu::calls())
      if (call.ah == 0x44 && call.al == 0x00) asked.push_back(call.bx);
    EXPECT_EQ(asked, (std::vector<uint16_t>{1, 0}));
  }
}

}  // namespace
