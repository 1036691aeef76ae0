// The terminal view: the emulated text screen shown on the host's terminal.
//
// The view is a region of terminal lines that starts where the terminal's
// cursor stood when the program began and grows down as the screen fills,
// as a DOS session's text would.  Screen rows are placed on "virtual
// lines": a row that leaves the top of the screen by a scroll keeps its
// line, so scrolling appends to the region instead of rewriting it, and a
// region taller than the terminal flows into its scroll-back.  A refresh
// redraws the lines that the terminal can still reach, with cursor-up
// sequences, never by appending a copy.
//
// A terminal narrower than the screen folds each row onto as many lines as
// its widest row needs, the same number for every row, so that no
// character is cut and a row's lines stay where they were.
//
// Every byte is sent as its code page 437 glyph: the terminal never gets a
// control byte from the screen.
//
// A terminal that cannot move its cursor (TERM dumb, or one the host does
// not know) gets plain lines instead: each line once, in order, as it
// fills, and no escape sequence; a line that a clear screen or a scroll
// would take is printed first.
#include "platform/emu/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "platform/emu/emu.h"
#include "platform/emu/target_gate.h"
#include "platform/emu/video.h"

namespace emu::detail {

bool view_dirty = false;

namespace {

const char* const cp437[256] = {
    " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼",
    "►", "◄", "↕",  "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟",  "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "⌂",
    "Ç", "ü", "é",  "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î",  "ì", "Ä", "Å",
    "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£",  "¥", "₧", "ƒ",
    "á", "í", "ó",  "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼",  "¡", "«", "»",
    "░", "▒", "▓",  "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐",
    "└", "┴", "┬",  "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",  "═", "╬", "╧",
    "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄",  "▌", "▐", "▀",
    "α", "ß", "Γ",  "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",  "φ", "ε", "∩",
    "≡", "±", "≥",  "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ",  "²", "■", "\xC2\xA0",
};

struct gone_line {
  long long line;
  std::string text;
};

// Rows that scrolled off the screen since the last refresh; older ones are
// beyond any terminal's reach.
enum : size_t { gone_kept = 512 };

int g_fd = -1;
long long g_anchor = -1;  // virtual line of the region's first row; -1: nothing shown yet
long long g_top = 0;      // virtual line of screen row 0
// The rest count terminal lines from the region's first; each virtual
// line takes g_fold of them.
long long g_drawn = 0;   // region lines the terminal has
long long g_at = 0;      // region line of the terminal's cursor
long long g_lowest = 0;  // the lowest region line the terminal has had
unsigned g_fold = 0;     // terminal lines per row; 0 until the first refresh
std::deque<gone_line>* g_gone = nullptr;
timespec g_last = {0, 0};
bool g_cleared = false;  // the whole screen went blank since the last refresh
// Plain lines: the next line to print, and how many of its bytes are out.
bool g_plain = false;
long long g_printed = -1;
size_t g_partial = 0;

// A character that shows nothing: blank, NUL or FFh.
bool blank_byte(uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; }

bool row_blank(unsigned row) {
  const video_state& v = video();
  if (!text_mode(v.mode)) return true;
  for (unsigned c = 0; c < v.columns; ++c)
    if (!blank_byte(uint8_t(screen_cell(row, c)))) return false;
  return true;
}

void show_line(long long line) {
  if (g_anchor < 0) {
    g_anchor = line;
  } else if (line < g_anchor) {
    // Text above the region's start (after a clear screen, say): the
    // screen's rows move down so that it starts there.
    g_top += g_anchor - line;
  }
}

// One terminal line of a row's text in glyphs: its part `part` of `width`
// characters, trailing blanks dropped.
void append_glyphs(std::string* out, const uint8_t* bytes, size_t n, unsigned part,
                   unsigned width) {
  while (n > 0 && blank_byte(bytes[n - 1])) --n;
  size_t from = size_t(part) * width;
  if (from >= n) return;
  if (n - from > width) n = from + width;
  for (size_t i = from; i < n; ++i) out->append(cp437[bytes[i]]);
}

std::string row_bytes(unsigned row) {
  const video_state& v = video();
  std::string s;
  if (!text_mode(v.mode)) return s;
  for (unsigned c = 0; c < v.columns; ++c) s.push_back(char(screen_cell(row, c)));
  return s;
}

unsigned cursor_row() {
  const video_state& v = video();
  // While the cursor is hidden the BIOS record is where text goes.
  unsigned r = (v.shape & 0x2000) ? v.record_row[v.page] : v.row;
  return r < v.rows ? r : v.rows - 1U;
}

unsigned cursor_column() {
  const video_state& v = video();
  unsigned c = (v.shape & 0x2000) ? v.record_column[v.page] : v.column;
  return c < v.columns ? c : v.columns - 1U;
}

int last_text_row() {
  for (int r = video().rows - 1; r >= 0; --r)
    if (!row_blank(unsigned(r))) return r;
  return -1;
}

void terminal_size(unsigned* rows, unsigned* columns) {
  winsize ws;
  *rows = 24;
  *columns = 80;
  if (ioctl(g_fd, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_row > 1) *rows = ws.ws_row;
    if (ws.ws_col > 1) *columns = ws.ws_col;
  }
}

void put_all(const std::string& s) {
  if (gated_output(g_fd, s.data(), s.size())) return;
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(g_fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone takes nothing more
    done += size_t(n);
  }
}

void move_up(std::string* out, long long lines) {
  if (lines > 0) *out += "\x1b[" + std::to_string(lines) + "A";
  *out += "\r";
}

const std::string* gone_text(long long line) {
  if (!g_gone) return nullptr;
  for (const gone_line& g : *g_gone)
    if (g.line == line) return &g.text;
  return nullptr;
}

// Redraws the region down to screen row `bottom`; the terminal's cursor
// ends on the region's last line.  Returns that line, and in *first the
// first line the terminal could reach.
long long draw_region(std::string* out, unsigned bottom, long long* first) {
  unsigned term_rows;
  unsigned term_columns;
  terminal_size(&term_rows, &term_columns);
  const unsigned columns = text_mode(video().mode) ? video().columns : 80U;
  if (g_fold == 0) g_fold = (columns + term_columns - 1) / term_columns;
  const unsigned width = (columns + g_fold - 1) / g_fold;
  // Wherever the region began, the terminal still holds the lines within
  // its height above the lowest one it was given; higher ones may have
  // gone into its scroll-back, where no cursor movement reaches.
  long long start = g_lowest - (term_rows - 1);
  if (start < 0) start = 0;
  if (start > g_at) start = g_at;
  long long up = g_at - start;
  const long long fold = g_fold;
  if (g_cleared && g_top < g_anchor + (start + fold - 1) / fold) {
    // A cleared screen starts again on the highest row the terminal can
    // still reach: nothing on it is lost by the move.
    g_top = g_anchor + (start + fold - 1) / fold;
  }
  g_cleared = false;
  long long last = (g_top + bottom - g_anchor + 1) * fold - 1;
  if (last < start) last = start;
  *first = start;
  move_up(out, up);
  for (long long i = start; i <= last; ++i) {
    if (i > start) *out += "\r\n";
    long long line = g_anchor + i / fold;
    std::string text;
    if (line >= g_top) {
      text = row_bytes(unsigned(line - g_top));
    } else if (const std::string* t = gone_text(line)) {
      text = *t;
    } else if (i < g_drawn) {
      continue;  // shown before it left the screen, and final since
    }
    // Erased before it is written: erasing after the last column would
    // take the last glyph with it on some terminals.
    *out += i == last ? "\x1b[J" : "\x1b[K";
    append_glyphs(out, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                  unsigned(i % fold), width);
  }
  g_drawn = last + 1;
  if (last > g_lowest) g_lowest = last;
  if (g_gone) g_gone->clear();
  return last;
}

// The bytes of a line, from the screen or from those that left it.
std::string line_bytes(long long line) {
  if (line >= g_top && line - g_top < video().rows) return row_bytes(unsigned(line - g_top));
  const std::string* t = gone_text(line);
  return t ? *t : std::string();
}

size_t text_length(const std::string& bytes) {
  size_t n = bytes.size();
  while (n > 0 && blank_byte(uint8_t(bytes[n - 1]))) --n;
  return n;
}

// Prints the lines above `below` not yet printed, and with `partial` what
// the line `below` holds so far.
void print_plain(long long below, bool partial) {
  if (g_anchor < 0) return;
  if (g_printed < g_anchor) g_printed = g_anchor;
  std::string out;
  auto glyphs_from = [&out](const std::string& bytes, size_t from) {
    for (size_t i = from; i < text_length(bytes); ++i) out.append(cp437[uint8_t(bytes[i])]);
  };
  for (; g_printed < below; ++g_printed) {
    glyphs_from(line_bytes(g_printed), g_partial);
    out += "\r\n";
    g_partial = 0;
  }
  if (partial && g_printed == below) {
    std::string bytes = line_bytes(below);
    glyphs_from(bytes, g_partial);
    if (text_length(bytes) > g_partial) g_partial = text_length(bytes);
  }
  if (g_gone) g_gone->clear();
  put_all(out);
}

// The lines a refresh would show: down to the cursor's, or to the last
// with text below it.
long long cursor_line() { return g_top + cursor_row(); }

}  // namespace

void view_clearing() {
  if (g_fd < 0 || !g_plain || g_anchor < 0) return;
  print_plain(cursor_line(), true);
  if (g_partial > 0) {
    put_all("\r\n");
    ++g_printed;
    g_partial = 0;
  }
  // What the cleared screen shows next comes on the next line down.
  if (g_printed > g_top) g_top = g_printed;
}

void view_touched(unsigned first, unsigned last) {
  if (g_fd < 0) return;
  view_dirty = true;
  for (unsigned r = first; r <= last && r < video().rows; ++r)
    if (!row_blank(r)) {
      show_line(g_top + r);
      return;
    }
  if (g_anchor >= 0 && first != last && last_text_row() < 0) g_cleared = true;
}

void view_shown_row(unsigned row) {
  if (g_fd < 0) return;
  view_dirty = true;
  show_line(g_top + row);
}

void view_scrolled_out(unsigned lines) {
  if (g_fd < 0) return;
  view_dirty = true;
  for (unsigned r = 0; r < lines; ++r) {
    long long line = g_top + r;
    if (g_anchor < 0 || line < g_anchor) continue;
    if (!g_gone) g_gone = new std::deque<gone_line>;
    g_gone->push_back(gone_line{line, row_bytes(r)});
    if (g_gone->size() > gone_kept) g_gone->pop_front();
  }
  g_top += lines;
}

void view_moved() {
  if (g_fd >= 0) view_dirty = true;
}

void view_poll() {
  if (g_fd < 0 || !view_dirty) return;
  // Often enough to follow a run, seldom enough to cost nothing.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ms = (now.tv_sec - g_last.tv_sec) * 1000LL + (now.tv_nsec - g_last.tv_nsec) / 1000000;
  if (ms >= 50) detail::terminal_refresh();
}

void view_reset() {
  g_fd = -1;
  g_plain = false;
  g_printed = -1;
  g_partial = 0;
  g_anchor = -1;
  g_top = 0;
  g_drawn = 0;
  g_at = 0;
  g_lowest = 0;
  g_fold = 0;
  g_cleared = false;
  if (g_gone) g_gone->clear();
  view_dirty = false;
}

void view_enable(int fd, bool plain) {
  view_reset();
  g_fd = fd;
  g_plain = plain;
}

const char* cp437_glyph(uint8_t byte) { return cp437[byte]; }

void terminal_refresh() {
  view_dirty = false;
  if (g_fd < 0 || g_anchor < 0) return;
  clock_gettime(CLOCK_MONOTONIC, &g_last);
  if (g_plain) return print_plain(cursor_line(), true);
  unsigned cursor = cursor_row();
  int text = last_text_row();
  unsigned bottom = text > int(cursor) ? unsigned(text) : cursor;
  std::string out;
  long long first;
  long long last = draw_region(&out, bottom, &first);
  // The terminal's cursor where the screen's is.
  unsigned column = cursor_column();
  unsigned width = (video().columns + g_fold - 1) / g_fold;
  long long at = (g_top + cursor - g_anchor) * g_fold + column / width;
  column %= width;
  if (at < first) at = first;
  if (at > last) at = last;
  move_up(&out, last - at);
  if (column) out += "\x1b[" + std::to_string(column) + "C";
  g_at = at;
  put_all(out);
}

void terminal_abandon() {
  if (g_fd < 0 || g_anchor < 0 || (g_plain && g_partial == 0)) return;
  ssize_t ignored = write(g_fd, "\r\n", 2);
  (void)ignored;
}

void terminal_finish() {
  if (g_fd < 0) return;
  if (g_plain && g_anchor >= 0) {
    // Every line with text, and the prompt on a line of its own.
    int text = last_text_row();
    long long last = text >= 0 ? g_top + text : cursor_line();
    if (last < cursor_line()) last = cursor_line();
    print_plain(last, true);
    if (g_partial > 0) put_all("\r\n");
  } else if (g_anchor >= 0) {
    const video_state& v = video();
    unsigned cursor = v.row < v.rows ? v.row : v.rows - 1U;
    int text = last_text_row();
    unsigned bottom = text > int(cursor) ? unsigned(text) : cursor;
    std::string out;
    long long first;
    draw_region(&out, bottom, &first);
    // The shell's prompt goes on a clean line: the bottom row's first
    // blank line, else a new line below it.
    std::string last = row_bytes(bottom);
    size_t n = last.size();
    while (n > 0 && blank_byte(uint8_t(last[n - 1]))) --n;
    size_t width = (v.columns + g_fold - 1) / g_fold;
    size_t used = (n + width - 1) / width;  // the row's lines with text
    if (used < g_fold)
      move_up(&out, (long long)(g_fold - 1 - used));
    else
      out += "\r\n";
    put_all(out);
  }
  view_reset();
}

}  // namespace emu::detail

namespace emu {

void show_terminal(int fd, bool plain) { detail::view_enable(fd, plain); }
void finish_terminal() { detail::terminal_finish(); }

}  // namespace emu
