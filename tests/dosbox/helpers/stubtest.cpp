// STUBTEST: drives platform/dos's interrupt stubs the way DOS and the
// processor enter them, then its memory primitives, and writes one line
// per case to standard output: "ok NAME" or "FAIL NAME what".  DOSBox never raises int 24h for a
// disk of its own, so the critical error is raised here by software, with the registers DOS would
// load: AH flags, DI error code, BP:SI the device header.
#define HELPER_OWN_HANDLERS
#include "platform/dos/dos_calls.h"
#include "tests/dosbox/helpers/helper.h"

extern "C" char handler_stack_bottom[], handler_stack_top[];
extern "C" void* memcpy(void*, const void*, size_t);
extern "C" void* memmove(void*, const void*, size_t);
extern "C" void* memset(void*, int, size_t);
extern "C" int memcmp(const void*, const void*, size_t);

// What a raise saw, filled by the asm below.
extern "C" {
uint16_t probe_in[8];         // ax bx cx dx si di bp sp, as loaded before int
uint16_t probe_out[10];       // the same after, then ds and ss
uint16_t probe_ss, probe_ds;  // segments to raise from; 0 is ours
}

namespace {

struct device_header {
  uint32_t next;
  uint16_t attribute;
};
const device_header fake_device = {0xFFFFFFFF, 0x8042};

enum mode : uint8_t { answer, nest, leave_by_jump };
// Written by the handlers, which GCC cannot see being called from the
// asm: volatile, so that no read of them is folded away.
volatile mode handler_mode = answer;
volatile uint16_t handler_sp = 0;
volatile uint8_t got_code = 0, got_flags = 0;
volatile uint16_t got_attribute = 0;
volatile uint8_t inner_code = 0;
volatile uint16_t inner_sp = 0, outer_sp = 0;
void* jump[5];
bool failed = false;

uint16_t current_sp() {
  uint16_t sp;
  asm volatile("movw %%sp, %0" : "=r"(sp));
  return sp;
}

bool on_handler_stack(uint16_t sp) {
  return sp >= near_offset(handler_stack_bottom) && sp <= near_offset(handler_stack_top);
}

// Loads known registers, switches to probe_ss:SP and probe_ds when they
// are set, raises int 24h and records every register after it.
void raise_critical(uint8_t code, uint8_t flags) {
  probe_in[0] = static_cast<uint16_t>(flags << 8 | 0x02);  // drive C
  probe_in[1] = 0x1357;
  probe_in[2] = 0x2468;
  probe_in[3] = 0x369C;
  probe_in[4] = near_offset(&fake_device);
  probe_in[5] = static_cast<uint16_t>(0x4A00 | code);
  asm volatile(
      "pushl %%ebp\n\t"
      "pushl %%ds\n\tpushl %%es\n\t"
      "movw %%ds, %%bp\n\t"
      "movw %%sp, %%cs:probe_in+14\n\t"
      "movw %%sp, %%cs:probe_out+16\n\t"  // the SP to come back to, kept for now
      "movw %%ss, %%cs:probe_out+18\n\t"
      "movw %%cs:probe_ss, %%ax\n\t"
      "testw %%ax, %%ax\n\t"
      "jz 1f\n\t"
      "cli\n\tmovw %%ax, %%ss\n\tmovw $0x0400, %%sp\n\tsti\n\t"
      "1: movw %%cs:probe_ds, %%ax\n\t"
      "testw %%ax, %%ax\n\t"
      "jz 2f\n\t"
      "movw %%ax, %%ds\n\tmovw %%ax, %%es\n\t"
      "2: movw %%cs:probe_in+0, %%ax\n\t"
      "movw %%cs:probe_in+2, %%bx\n\t"
      "movw %%cs:probe_in+4, %%cx\n\t"
      "movw %%cs:probe_in+6, %%dx\n\t"
      "movw %%cs:probe_in+8, %%si\n\t"
      "movw %%cs:probe_in+10, %%di\n\t"
      "movw %%bp, %%cs:probe_in+12\n\t"
      "movw %%sp, %%cs:probe_in+14\n\t"
      "int $0x24\n\t"
      "movw %%ax, %%cs:probe_out+0\n\t"
      "movw %%bx, %%cs:probe_out+2\n\t"
      "movw %%cx, %%cs:probe_out+4\n\t"
      "movw %%dx, %%cs:probe_out+6\n\t"
      "movw %%si, %%cs:probe_out+8\n\t"
      "movw %%di, %%cs:probe_out+10\n\t"
      "movw %%bp, %%cs:probe_out+12\n\t"
      "movw %%sp, %%ax\n\t"
      "xchgw %%ax, %%cs:probe_out+16\n\t"  // SP after int; the kept SP to AX
      "movw %%ds, %%cs:probe_out+14\n\t"
      "movw %%ss, %%bx\n\t"
      "xchgw %%bx, %%cs:probe_out+18\n\t"
      "cli\n\tmovw %%bx, %%ss\n\tmovw %%ax, %%sp\n\tsti\n\t"
      "popl %%es\n\tpopl %%ds\n\tpopl %%ebp"
      :
      :
      : "ax", "bx", "cx", "dx", "si", "di", "memory");
}

void fail(const char* name, const char* what) {
  helper::put(1, "FAIL ");
  helper::put(1, name);
  helper::put(1, " ");
  helper::put(1, what);
  helper::put(1, "\r\n");
  failed = true;
}

void ok(const char* name) {
  helper::put(1, "ok ");
  helper::put(1, name);
  helper::put(1, "\r\n");
}

// The registers after a raise that the handler answered with answer.
bool registers_kept(const char* name, uint8_t answer_al, uint16_t expected_ds,
                    uint16_t expected_ss) {
  const char* problem = nullptr;
  if (probe_out[0] != ((probe_in[0] & 0xFF00) | answer_al)) problem = "AX";
  for (int i = 1; i < 7 && !problem; ++i)
    if (probe_out[i] != probe_in[i]) problem = "BX CX DX SI DI or BP";
  if (!problem && probe_out[8] != probe_in[7]) problem = "SP";
  if (!problem && probe_out[7] != expected_ds) problem = "DS";
  if (!problem && probe_out[9] != expected_ss) problem = "SS";
  if (problem) fail(name, problem);
  return problem == nullptr;
}

uint16_t our_segment() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

void check_answer(const char* name, uint16_t ds, uint16_t ss) {
  got_code = 0xEE;
  handler_sp = 0;
  raise_critical(0x02, 0x1A);
  if (got_code != 0x02 || got_flags != 0x1A || got_attribute != fake_device.attribute)
    fail(name, "arguments");
  else if (!on_handler_stack(handler_sp))
    fail(name, "not on the handler stack");
  else if (registers_kept(name, 3, ds, ss))
    ok(name);
}

}  // namespace

extern "C" uint8_t host_critical_error(uint8_t code, uint8_t flags, uint16_t attribute) {
  uint16_t sp = current_sp();
  if (handler_mode == nest) {
    // The handler of a nested raise, entered from DOS's stack while the
    // failed call was made on the handler stack.
    handler_mode = answer;
    got_code = code;
    got_flags = flags;
    got_attribute = attribute;
    outer_sp = sp;
    dos_caller_sp = sp;
    uint16_t saved[18];
    for (int i = 0; i < 8; ++i) saved[i] = probe_in[i];
    for (int i = 0; i < 10; ++i) saved[8 + i] = probe_out[i];
    probe_ss = static_cast<uint16_t>(our_segment() + 0x1000);
    raise_critical(0x07, 0x00);
    probe_ss = 0;
    inner_code = got_code;
    inner_sp = handler_sp;
    for (int i = 0; i < 8; ++i) probe_in[i] = saved[i];
    for (int i = 0; i < 10; ++i) probe_out[i] = saved[8 + i];
    got_code = code;
    return 1;
  }
  if (handler_mode == leave_by_jump) {
    handler_mode = answer;
    __builtin_longjmp(jump, 1);
  }
  got_code = code;
  got_flags = flags;
  got_attribute = attribute;
  handler_sp = sp;
  return 3;
}

namespace {
volatile uint16_t divisor = 0;
volatile bool divide_seen = false, overflow_seen = false;
}  // namespace

extern "C" void host_divide_error() {
  divide_seen = on_handler_stack(current_sp());
  __builtin_longjmp(jump, 1);
}

extern "C" void host_overflow() {
  overflow_seen = on_handler_stack(current_sp());
  __builtin_longjmp(jump, 1);
}

namespace {

bool same(const uint8_t* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != static_cast<uint8_t>(b[i])) return false;
  return true;
}

void check_memory_primitives() {
  uint8_t area[16];
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) area[i] = static_cast<uint8_t>(digits[i]);

  void* r = memcpy(area + 8, area, 4);
  if (r == area + 8 && same(area, "01234567", 8) && same(area + 8, "0123CDEF", 8))
    ok("memcpy");
  else
    fail("memcpy", "bytes or result");

  for (int i = 0; i < 16; ++i) area[i] = static_cast<uint8_t>(digits[i]);
  r = memmove(area + 2, area, 6);  // target above the source, overlapping
  bool up = r == area + 2 && same(area, "0101234589ABCDEF", 16);
  for (int i = 0; i < 16; ++i) area[i] = static_cast<uint8_t>(digits[i]);
  memmove(area, area + 3, 6);  // target below
  bool down = same(area, "3456786789ABCDEF", 16);
  if (up && down)
    ok("memmove");
  else
    fail("memmove", up ? "downwards" : "upwards");

  r = memset(area + 1, 'x', 3);
  if (r == area + 1 && same(area, "3xxx7867", 8))
    ok("memset");
  else
    fail("memset", "bytes or result");

  const uint8_t low[3] = {1, 2, 3}, high[3] = {1, 2, 0xF0};
  if (memcmp(low, high, 3) < 0 && memcmp(high, low, 3) > 0 && memcmp(low, low, 3) == 0 &&
      memcmp(low, high, 0) == 0)
    ok("memcmp");
  else
    fail("memcmp", "order");
}

}  // namespace

extern "C" void program_main() {
  const uint8_t numbers[3] = {0x24, 0x00, 0x04};
  uint32_t old[3];
  for (int i = 0; i < 3; ++i) {
    old[i] = dos_get_vector(numbers[i]);
    dos_set_vector(numbers[i], pc_host_handler(numbers[i]));
  }
  uint16_t ours = our_segment();

  check_answer("answer-from-program-stack", ours, ours);

  // As DOS raises it: on DOS's own stack, DS elsewhere.
  probe_ss = static_cast<uint16_t>(ours + 0x1000);
  probe_ds = 0x0040;
  check_answer("answer-from-foreign-stack", 0x0040, probe_ss);
  probe_ss = 0;
  probe_ds = 0;

  handler_mode = nest;
  dos_caller_sp = current_sp();
  raise_critical(0x00, 0x1A);
  if (inner_code != 0x07)
    fail("nested", "inner arguments");
  else if (!(inner_sp < outer_sp && on_handler_stack(inner_sp)))
    fail("nested", "inner frame not below the outer one");
  else if (got_code != 0x00)
    fail("nested", "outer arguments");
  else if (registers_kept("nested", 1, ours, ours))
    ok("nested");

  handler_mode = leave_by_jump;
  if (__builtin_setjmp(jump) == 0) {
    raise_critical(0x02, 0x00);
    fail("leave-by-jump", "the handler returned");
  } else {
    // The stub is usable again at once, from a fresh frame.
    check_answer("after-leave-by-jump", ours, ours);
  }

  if (__builtin_setjmp(jump) == 0) {
    uint16_t ax = 1234, dx = 0, d = divisor;
    asm volatile("divw %2" : "+a"(ax), "+d"(dx) : "r"(d));
    fail("divide-error", "no interrupt");
  } else {
    if (divide_seen)
      ok("divide-error");
    else
      fail("divide-error", "not on the handler stack");
  }

  if (__builtin_setjmp(jump) == 0) {
    asm volatile("movb $0x7F, %%al\n\taddb $1, %%al\n\tinto" : : : "al", "cc");
    fail("overflow", "no interrupt");
  } else {
    if (overflow_seen)
      ok("overflow");
    else
      fail("overflow", "not on the handler stack");
  }

  for (int i = 0; i < 3; ++i) dos_set_vector(numbers[i], old[i]);
  check_memory_primitives();
  helper::put(1, failed ? "failed\r\n" : "done\r\n");
  dos_exit(0);
}
