// The error trap, the untrapped report, the exit prompt and the
// critical-error conversion, on the emulated PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "host/channels.h"
#include "host/console.h"
#include "host/program.h"
#include "host/texts.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/report.h"
#include "tests/unit/host_run.h"

using host_run::as_string;
using host_run::count_calls;
using host_run::direct_output;
using report::matches;
using report::prompt;

namespace {

// Raises failures inside a program run on the emulated PC and checks where each one goes: to the
// handler, or to a printed report with or without the exit prompt. Handlers are plain functions,
// so they record what they saw in the static members, and the tests read these once the run is
// over. SetUp resets the machine together with those members, and tests that make several runs
// either call it again or clear what they need by hand. The last part feeds DOS critical errors
// through the same trap.
class Trap : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reset();
    emu::set_logging(true);
    // The exit prompt waits for a key pressed after it begins, and this one ends that wait.
    emu::press_later("k");
    handler_entries = 0;
    seen_failure = failure::none;
    seen_phase = trap_unarmed;
  }

 public:
  // Public, since handlers and bodies outside the fixture write to them.
  static unsigned handler_entries;
  static failure seen_failure;
  static trap_phase seen_phase;
};
unsigned Trap::handler_entries;
failure Trap::seen_failure;
trap_phase Trap::seen_phase;

// The usual handler. It records the failure and the phase before end_program, which does not come
// back.
void note_and_end() {
  ++Trap::handler_entries;
  Trap::seen_failure = current_failure();
  Trap::seen_phase = trap_state();
  end_program();
}

// ------------------------------------------------------------------ states

failure to_raise;

TEST_F(Trap, UnarmedFailureGetsTheReportAndTheExitPrompt) {
  to_raise = failure::file_not_found;
  emu::outcome out = host_run::run(+[] {
    Trap::seen_phase = trap_state();
    raise_failure(to_raise);
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(seen_phase, trap_unarmed);
  EXPECT_TRUE(matches(direct_output(), report::pattern("File not found") + prompt))
      << direct_output();
  // 0Ch with AL 07h empties the keyboard buffer and then reads one key, so one such call means one
  // prompt.
  EXPECT_EQ(count_calls(0x0C, 0x07), 1u);
  EXPECT_EQ(emu::keys_read(), 1u);
}

TEST_F(Trap, ArmedFailureGoesToTheHandlerWithoutAnyReport) {
  emu::outcome out = host_run::run(+[] {
    set_error_trap(note_and_end);
    // The phase is checked here at once, because the handler overwrites seen_phase with
    // trap_handling.
    Trap::seen_phase = trap_state();
    EXPECT_EQ(Trap::seen_phase, trap_armed);
    raise_failure(failure::disk_full);
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(handler_entries, 1u);
  EXPECT_EQ(seen_failure, failure::disk_full);
  EXPECT_EQ(seen_phase, trap_handling);
  EXPECT_EQ(direct_output(), "");
  EXPECT_EQ(count_calls(0x0C), 0u);
}

void raise_again() {
  ++Trap::handler_entries;
  // Raised while the first failure is still being handled. The trap must not be entered a second
  // time, so the count stays at 1 and the report names the disk, not the file.
  raise_failure(failure::disk_full);
}

TEST_F(Trap, FailureWhileHandlingIsReportedWithItsOwnText) {
  emu::outcome out = host_run::run(+[] {
    set_error_trap(raise_again);
    raise_failure(failure::file_not_found);
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(handler_entries, 1u);
  EXPECT_TRUE(matches(direct_output(), report::pattern("Disk full") + prompt)) << direct_output();
}

TEST_F(Trap, FailureWhileEndingIsReportedAndTheEndGoesOn) {
  emu::outcome out = host_run::run(+[] {
    set_error_trap(note_and_end);
    // Puts the trap into its ending phase while a handler is still set. From here a failure is
    // reported instead of being handed to that handler.
    trap_begin_ending();
    Trap::seen_phase = trap_state();
    Trap::seen_failure = current_failure();
    raise_failure(failure::illegal_function);
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(seen_phase, trap_ending);
  EXPECT_EQ(seen_failure, failure::none);
  EXPECT_EQ(handler_entries, 0u);
  EXPECT_TRUE(matches(direct_output(), report::pattern("Illegal function call") + prompt));
  // 4Ch ends the process. One call shows that the failure neither stopped the ending nor started
  // it over.
  EXPECT_EQ(count_calls(0x4C), 1u);
}

TEST_F(Trap, ClearingTheTrapWhileHandlingReportsTheFailureBeingHandled) {
  host_run::run(+[] {
    set_error_trap(+[] {
      ++Trap::handler_entries;
      // With no handler left for the failure in hand, this call itself reports it and does not
      // return, so the report reads "Path not found".
      set_error_trap(nullptr);
      end_program();  // not reached
    });
    raise_failure(failure::path_not_found);
  });
  EXPECT_EQ(handler_entries, 1u);
  EXPECT_TRUE(matches(direct_output(), report::pattern("Path not found") + prompt));
}

TEST_F(Trap, ClearedTrapTakesNothing) {
  host_run::run(+[] {
    set_error_trap(note_and_end);
    set_error_trap(nullptr);
    Trap::seen_phase = trap_state();
    raise_failure(failure::bad_file_mode);
  });
  EXPECT_EQ(seen_phase, trap_unarmed);
  EXPECT_EQ(handler_entries, 0u);
  EXPECT_TRUE(matches(direct_output(), report::pattern("Bad file mode") + prompt));
}

// Too little stack to enter the top level, or the handler: the internal
// fatal report, and neither is entered.
TEST_F(Trap, ShortOfStackTheTopLevelAndTheHandlerAreNotEntered) {
  // Set before the run, so the shortage is met on the way into the top level.
  emu::limit_stack_free(100);
  emu::outcome out = host_run::run(+[] {
    ++Trap::handler_entries;
    end_program();
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(handler_entries, 0u);
  EXPECT_TRUE(matches(direct_output(), report::pattern("Out of stack space") + prompt))
      << direct_output();

  // Lifts the stack limit by resetting the machine and clears handler_entries for the second half.
  SetUp();
  out = host_run::run(+[] {
    set_error_trap(note_and_end);
    // Set only once the top level is running and the trap is armed, so this time it is the entry
    // to the handler that fails. The report is about the stack, not the missing file.
    emu::limit_stack_free(100);
    raise_failure(failure::file_not_found);
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(handler_entries, 0u);
  EXPECT_TRUE(matches(direct_output(), report::pattern("Out of stack space") + prompt))
      << direct_output();
}

// A handler is set in each run and must stay unentered. The first two reports have the usual line
// and address and the prompt, while the last three are fixed texts with no prompt.
TEST_F(Trap, FatalFailuresAreNeverTrapped) {
  struct {
    failure number;
    std::string pattern;
  } cases[] = {
      {failure::fatal_string_space_corrupt, report::pattern("String space corrupt") + prompt},
      {failure::fatal_out_of_stack_space, report::pattern("Out of stack space") + prompt},
      {failure::fatal_arena_error, "\r\nDOS memory-arena error\r\n"},
      {failure::fatal_far_heap_corrupt, "\r\nFar heap corrupt\r\n"},
      {failure::fatal_out_of_memory, "\r\nOut of memory\r\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    to_raise = c.number;
    emu::outcome out = host_run::run(+[] {
      set_error_trap(note_and_end);
      raise_failure(to_raise);
    });
    EXPECT_EQ(out.return_code, 1) << c.number;
    EXPECT_EQ(handler_entries, 0u) << c.number;
    EXPECT_TRUE(matches(direct_output(), c.pattern)) << c.number << ": " << direct_output();
  }
}

// A failure number, a DOS error and a bare number never pass for one
// another: failure 5 is "Illegal function call", DOS's error 5 "access
// denied".
static_assert(!std::is_convertible_v<dos_error, failure>);
static_assert(!std::is_convertible_v<failure, dos_error>);
static_assert(!std::is_convertible_v<uint16_t, failure>);
static_assert(!std::is_convertible_v<failure, uint16_t>);
static_assert(!std::is_convertible_v<uint16_t, dos_error>);
static_assert(!std::is_convertible_v<dos_error, uint16_t>);
// The functions hold to the same separation: a DOS error cannot be raised directly, and a failure
// cannot be handed to the function that converts DOS errors.
static_assert(!std::is_invocable_v<decltype(raise_failure), dos_error>);
static_assert(!std::is_invocable_v<decltype(input_open_failure), failure>);

// Numbers without an entry, such as 1, 6 and 255, all get "Unprintable error", so a text comes
// back for them too.
TEST_F(Trap, FailureTextsFollowTheTable) {
  struct {
    uint16_t number;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"},   {7, "Out of memory"},       {24, "Device timeout"},
      {25, "Device fault"},           {27, "Out of paper"},       {52, "Bad file name or number"},
      {53, "File not found"},         {54, "Bad file mode"},      {55, "File already open"},
      {57, "Device I/O error"},       {61, "Disk full"},          {62, "Input past end of file"},
      {64, "Bad file name"},          {67, "Too many files"},     {68, "Device unavailable"},
      {70, "Permission denied"},      {71, "Disk not ready"},     {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"},     {1, "Unprintable error"},
      {6, "Unprintable error"},       {255, "Unprintable error"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(failure_text(static_cast<failure>(c.number)), c.text) << c.number;
}

// An unknown number is handled like other ordinary failures, with the full report and the prompt.
TEST_F(Trap, UnknownOrdinaryNumberIsReportedAsUnprintable) {
  host_run::run(+[] { raise_failure(static_cast<failure>(200)); });
  EXPECT_TRUE(matches(direct_output(), report::pattern("Unprintable error") + prompt));
}

// ------------------------------------------------------------ exit prompt

TEST_F(Trap, ExitPromptOnlyWithNeitherHandleRedirected) {
  struct {
    emu::stream_kind out, in;
    bool prompt;
  } cases[] = {
      {emu::stream_kind::console, emu::stream_kind::console, true},
      {emu::stream_kind::file, emu::stream_kind::console, false},
      {emu::stream_kind::console, emu::stream_kind::file, false},
      {emu::stream_kind::file, emu::stream_kind::file, false},
  };
  for (const auto& c : cases) {
    SetUp();
    emu::set_stdout(c.out);
    emu::set_stdin(c.in);
    emu::outcome out = host_run::run(+[] { raise_failure(failure::file_not_found); });
    EXPECT_EQ(out.return_code, 1);
    // The report is expected in all four rows, and only the prompt depends on the handles. With
    // output on a file and input on the console, for instance, the pattern ends after the report
    // and no 0Ch call is made.
    std::string expected = report::pattern("File not found") + (c.prompt ? prompt : "");
    EXPECT_TRUE(matches(direct_output(), expected)) << direct_output();
    EXPECT_EQ(count_calls(0x0C), c.prompt ? 1u : 0u);
    if (c.out == emu::stream_kind::file) {
      // Direct console output goes to standard output: the report is in the file.
      EXPECT_TRUE(matches(emu::stdout_bytes(), expected)) << emu::stdout_bytes();
      EXPECT_EQ(emu::screen_text(), "");
    }
  }
}

TEST_F(Trap, KeysTypedBeforeThePromptDoNotEndIt) {
  // These three keys are waiting before the failure. The prompt discards them, so only the later
  // 'k' is read and keys_read is 1, not 4.
  emu::type_ahead("abc");
  host_run::run(+[] { raise_failure(failure::file_not_found); });
  EXPECT_EQ(emu::keys_read(), 1u);
  EXPECT_EQ(count_calls(0x0C, 0x07), 1u);
  // The key that ended the wait is the one pressed after it began.
  for (const emu::call& c : emu::calls()) {
    if (c.interrupt == 0x21 && c.ah == 0x0C) {
      EXPECT_EQ(c.result, 'k');
    }
  }
}

TEST_F(Trap, ReportOnTheScreenFollowsThePrintedText) {
  // Fixes the starting row so that the rows below can be named: "before" on 0, the report on 2,
  // the prompt on 4, with a blank row ahead of each, and the cursor on 5.
  emu::set_cursor(0, 0);
  host_run::run(+[] {
    print_line(T("before"));
    raise_failure(failure::file_not_found);
  });
  EXPECT_EQ(host_run::row(0), "before");
  EXPECT_EQ(host_run::row(1), "");
  std::string report = host_run::row(2);
  // The address is a segment and an offset of four hexadecimal digits each. Its value is left
  // open, since it depends on where the failure was raised.
  EXPECT_TRUE(matches(report,
                      "File not found in line No line number in module KORVELT  at "
                      "address [0-9A-F]{4}:[0-9A-F]{4}"))
      << report;
  EXPECT_EQ(host_run::row(4), "Hit any key to return to system");
  // The cursor is left after the prompt, not back on the printed text.
  EXPECT_EQ(emu::cursor().row, 5);
  EXPECT_EQ(emu::cursor().column, 0);
}

TEST_F(Trap, EachFailingCloseAtTheEndGivesItsOwnReportAndTheClosingGoesOn) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/korvelt-trap-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  emu::set_drive('C', pattern);
  emu::set_current_drive('C');
  emu::fault full;
  full.mode = emu::fault_mode::disk_full;
  full.bytes = 0;  // the disk is full: no write stores a byte
  emu::inject(full);
  emu::outcome out = host_run::run(+[] {
    open_channel(T("ONE.TXT"), 1, mode_output);
    open_channel(T("TWO.TXT"), 2, mode_output);
    open_channel(T("THREE.TXT"), 3, mode_output);
    // Channels 1 and 3 have text waiting when the program ends, and channel 2 has none. Writing
    // out that text fails on the full disk, so two reports are expected from three channels,
    // followed by a single prompt.
    channel_print_text(1, T("one"));
    channel_print_text(3, T("three"));
    end_program();
  });
  EXPECT_EQ(out.return_code, 1);
  std::string report = report::pattern("Disk full");
  EXPECT_TRUE(matches(direct_output(), report + report + prompt)) << direct_output();
  // Every channel was closed at the end, the failing ones too.
  std::vector<uint16_t> closed_at_end;
  for (const emu::call& c : emu::calls()) {
    // 3Dh opens a file and 3Ch creates one. Clearing the list at each leaves only the closes made
    // after the last channel was opened.
    if (c.ah == 0x3D || c.ah == 0x3C) closed_at_end.clear();
    if (c.ah == 0x3E) closed_at_end.push_back(c.bx);
  }
  std::sort(closed_at_end.begin(), closed_at_end.end());
  EXPECT_EQ(closed_at_end.size(), 3u);
  // The list is sorted, so unique finds a repeated handle if there is one. Three entries without a
  // repeat mean that each channel's handle was closed once.
  EXPECT_EQ(std::unique(closed_at_end.begin(), closed_at_end.end()), closed_at_end.end());
  std::filesystem::remove_all(pattern);
}

// ----------------------------------------------------- top level and texts

text kept;
std::string kept_in_handler;
// Stays false if the handler's text_new fails, because the failure leaves the handler before the
// assignment.
bool room_in_handler;

TEST_F(Trap, HandlerRunsAtTheTopLevelWithKeptTextsAndNoTemporaries) {
  host_run::run(+[] {
    kept = text_keep(T("KEEP"));
    set_error_trap(+[] {
      kept_in_handler = as_string(kept);
      uint8_t* fill;
      text_new(text_store_size - 64, &fill);  // the temporaries were trimmed
      room_in_handler = true;
      end_program();
    });
    uint8_t* fill;
    // Fills the store with a temporary that is still alive when the failure is raised. The handler
    // asks for the same amount and can get it only if the temporaries are dropped before it runs,
    // while "KEEP" must survive.
    text_new(text_store_size - 64, &fill);
    raise_failure(failure::file_not_found);
  });
  EXPECT_EQ(kept_in_handler, "KEEP");
  EXPECT_TRUE(room_in_handler);
  EXPECT_EQ(direct_output(), "");
}

// Through a pointer, so that the recursion is not folded away.
void (*volatile raise_through)(failure) = raise_failure;

// Raises from the innermost of 51 nested calls. If the raise came back, the increment after it
// would run in each call on the way out and the test's count of 1 would not hold.
void recurse_and_raise(int depth) {
  if (depth == 0)
    raise_through(failure::disk_not_ready);
  else
    recurse_and_raise(depth - 1);
  ++Trap::handler_entries;  // never reached
}

TEST_F(Trap, DeepFailureComesBackToTheHandlerOnce) {
  host_run::run(+[] {
    set_error_trap(note_and_end);
    recurse_and_raise(50);
  });
  EXPECT_EQ(handler_entries, 1u);
  EXPECT_EQ(seen_failure, failure::disk_not_ready);
}

uint8_t interrupt_to_raise;

TEST_F(Trap, DivideErrorAndOverflowRaiseIllegalFunctionCall) {
  // Interrupt 0 is the processor's divide error and 4 its overflow trap. Both must arrive in the
  // handler as an ordinary failure.
  for (uint8_t number : std::initializer_list<uint8_t>{0x00, 0x04}) {
    emu::reset();
    handler_entries = 0;
    interrupt_to_raise = number;
    host_run::run(+[] {
      set_error_trap(note_and_end);
      emu::raise_interrupt(interrupt_to_raise);
    });
    EXPECT_EQ(handler_entries, 1u) << int(number);
    EXPECT_EQ(seen_failure, failure::illegal_function) << int(number);
  }
}

// ------------------------------------------------------- critical errors

struct guarded_open {
  uint16_t handle;
  dos_error error;
};
guarded_open opened;
// A value of -1 means that no handle is set for release. It outlives a single test, so a test that
// changes it has to put it back.
int release_handle_to_set = -1;

// Has the shape run_guarded calls, a function with one pointer argument. The result goes to
// opened, since the function returns nothing.
void open_a_file(void*) {
  opened.error = dos_open("C:\\ANY.TXT", dos_access::read, &opened.handle);
}

void open_guarded_under_trap() {
  set_error_trap(note_and_end);
  if (release_handle_to_set >= 0) set_release_handle(static_cast<uint16_t>(release_handle_to_set));
  run_guarded(open_a_file, nullptr);
  // A marker that no handler records here. A critical error leaves through note_and_end and skips
  // this line, so 0xFFFF in seen_failure means that run_guarded returned.
  Trap::seen_failure = static_cast<failure>(0xFFFF);  // the open came back
  end_program();
}

// Builds a critical error for the DOS open call, 3Dh. disk tells a disk from a character device,
// attribute is that device's attribute word, and extended is what DOS gives when asked for the
// extended error.
emu::fault critical(uint8_t code, bool disk, uint16_t attribute = 0, uint16_t extended = 0) {
  emu::fault f;
  f.function = 0x3D;
  f.mode = emu::fault_mode::critical;
  f.critical_code = code;
  f.disk = disk;
  f.device_attribute = attribute;
  f.extended = extended;
  return f;
}

// The extended error is looked at first: 20h and 21h give 70 whatever the critical code is, as the
// lock violation row with code 0Ah shows. Otherwise the code decides, in some cases together with
// the kind of device. Code 02h gives 71 for a disk and 24 for a device, but 71 again when bit 7 of
// the device's attribute is set.
TEST_F(Trap, CriticalErrorsBecomeFailuresOfTheTable) {
  struct {
    const char* name;
    uint8_t major;
    emu::fault fault;
    uint16_t failure;
  } cases[] = {
      {"sharing violation", 5, critical(0x02, true, 0, 0x20), 70},
      {"lock violation", 5, critical(0x0A, false, 0, 0x21), 70},
      {"write-protected", 5, critical(0x00, true), 70},
      {"unknown unit", 5, critical(0x01, true), 68},
      {"out of paper", 5, critical(0x09, false), 27},
      {"write fault", 5, critical(0x0A, true), 25},
      {"not ready, disk", 5, critical(0x02, true), 71},
      {"not ready, device", 5, critical(0x02, false), 24},
      {"not ready, device with bit 7", 5, critical(0x02, false, 0x0080), 71},
      {"unknown media, disk", 5, critical(0x07, true), 72},
      {"unknown media, device", 5, critical(0x07, false), 57},
      {"sector not found", 5, critical(0x08, true), 57},
      {"general failure", 5, critical(0x0C, true), 57},
      {"sharing code on DOS 2 is not asked for", 2, critical(0x02, true, 0, 0x20), 71},
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_logging(true);
    // The second argument is the minor version, so the last row runs on DOS 2.10 and the others on
    // 5.0.
    emu::set_dos_version(c.major, c.major == 2 ? 10 : 0);
    emu::inject(c.fault);
    // This loop resets only the machine, so the count is cleared by hand. seen_failure needs no
    // clearing, because both the handler and the return path write it.
    handler_entries = 0;
    release_handle_to_set = -1;
    emu::outcome out = host_run::run(open_guarded_under_trap);
    EXPECT_EQ(out.return_code, 1) << c.name;
    EXPECT_EQ(handler_entries, 1u) << c.name;
    EXPECT_EQ(static_cast<uint16_t>(seen_failure), c.failure) << c.name;
    // 59h asks for the extended error and exists from DOS 3 on. On DOS 2 it must not be called, so
    // the last row's 20h goes unseen and the code gives 71.
    EXPECT_EQ(count_calls(0x59), c.major >= 3 ? 1u : 0u) << c.name;
    // 0Dh resets the disks and is expected only for critical code 0, the write-protected disk.
    EXPECT_EQ(count_calls(0x0D), c.fault.critical_code == 0 ? 1u : 0u) << c.name;
    EXPECT_EQ(direct_output(), "") << c.name;
  }
}

TEST_F(Trap, CriticalConversionCallsInOrderAndReleasesTheHandle) {
  emu::inject(critical(0x00, true));
  // An arbitrary number that can be recognised in the log. It must turn up in BX of the one 3Eh
  // close call.
  release_handle_to_set = 9;
  host_run::run(open_guarded_under_trap);
  // Put back before the checks, so that later tests run without a handle to release.
  release_handle_to_set = -1;
  EXPECT_EQ(seen_failure, failure::permission_denied);
  std::vector<uint8_t> dos_calls;
  // The open itself is left out of the list, so the conversion's calls stand next to each other in
  // it.
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah != 0x3D) dos_calls.push_back(c.ah);
  // After the failed open: the disk reset, the extended error, the harmless
  // version call and the release, before anything else.
  const std::vector<uint8_t> conversion = {0x0D, 0x59, 0x30, 0x3E};
  // search finds the four calls only as an unbroken run in this order, so another call between
  // them fails the test as well.
  auto at = std::search(dos_calls.begin(), dos_calls.end(), conversion.begin(), conversion.end());
  EXPECT_NE(at, dos_calls.end());
  EXPECT_EQ(std::count(dos_calls.begin(), dos_calls.end(), 0x0D), 1);
  EXPECT_EQ(std::count(dos_calls.begin(), dos_calls.end(), 0x3E), 1);
  for (const emu::call& c : emu::calls()) {
    if (c.ah == 0x3E) {
      EXPECT_EQ(c.bx, 9);
    }
  }
}

TEST_F(Trap, CriticalErrorDuringTheDiskResetIsIgnored) {
  emu::inject(critical(0x00, true));
  // A second critical error, waiting for the disk reset that the first one causes. It must not
  // replace the first failure, enter the handler again or lead to another reset, hence the single
  // 0Dh call.
  emu::fault again;
  again.function = 0x0D;
  again.mode = emu::fault_mode::critical;
  again.critical_code = 0x00;
  emu::inject(again);
  emu::outcome out = host_run::run(open_guarded_under_trap);
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(handler_entries, 1u);
  EXPECT_EQ(seen_failure, failure::permission_denied);
  EXPECT_EQ(count_calls(0x0D), 1u);
}

// No fault is injected, so run_guarded comes back and the marker is set. Whatever dos_open
// returned stays in opened.error and is not raised.
TEST_F(Trap, GuardedCallWithoutCriticalErrorReturns) {
  host_run::run(open_guarded_under_trap);
  EXPECT_EQ(seen_failure, static_cast<failure>(0xFFFF));
  EXPECT_EQ(handler_entries, 0u);
}

TEST_F(Trap, CriticalErrorOutsideAGuardIsRaisedAsWell) {
  emu::inject(critical(0x02, true));
  host_run::run(+[] {
    set_error_trap(note_and_end);
    uint16_t handle;
    // Called directly, without run_guarded. The critical error still has to reach the handler as
    // 71, disk not ready, and end_program on the next line would leave handler_entries at 0.
    dos_open("C:\\ANY.TXT", dos_access::read, &handle);
    end_program();
  });
  EXPECT_EQ(handler_entries, 1u);
  EXPECT_EQ(seen_failure, failure::disk_not_ready);
}

}  // namespace
