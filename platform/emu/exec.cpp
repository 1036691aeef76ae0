// 4B00h.  The emulated PC never runs host programs: the only program it
// can load is its own command interpreter, which runs inside this process
// as a child with its own handle table and a copy of the environment.  It
// works through the emulated DOS, so a batch file sees the same drives,
// short names and devices as the program that started it.
#include "platform/emu/exec.h"

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/emu.h"
#include "platform/emu/handles.h"
#include "platform/emu/interpreter.h"
#include "platform/emu/process.h"
#include "platform/emu/resolve.h"
#include "platform/pc.h"

namespace emu::detail {

namespace {

constexpr uint16_t kInterpreterParagraphs = 0x1000;

emu::exec_request g_last_exec;

bool environment_at(uint16_t seg, std::vector<std::string>* env) {
  std::string entry;
  for (uint32_t off = 0; off < 0x8000; ++off) {
    char c = char(pc_far_byte(seg, uint16_t(off)));
    if (c) {
      entry += c;
      continue;
    }
    if (entry.empty()) return true;
    env->push_back(entry);
    entry.clear();
  }
  return false;
}

// An unended block still gives the entries before the cut.
std::vector<std::string> environment_of_program() {
  std::vector<std::string> env;
  uint16_t seg = pc_psp_word(0x2C);
  if (seg) environment_at(seg, &env);
  return env;
}

}  // namespace

dos_error exec(const char* program, const dos_exec_block* block) {
  resolved r;
  if (dos_error e = resolve(program, false, &r); e != dos_error::none)
    return e == dos_error::invalid_drive ? dos_error::path_not_found : e;
  if (r.device) return dos_error::access_denied;
  if (!r.exists) return dos_error::file_not_found;
  if (r.is_dir) return dos_error::access_denied;
  if (!r.virtual_z) return dos_error::bad_format;  // host programs are never run
  if (free_paragraphs() < kInterpreterParagraphs) return dos_error::not_enough_memory;
  std::vector<std::string> env;
  if (block->environment == 0)
    env = environment_of_program();
  else if (!environment_at(block->environment, &env))
    return dos_error::bad_environment;
  begin_child();
  run_interpreter(block->command_tail, env);
  end_child();
  return dos_error::none;
}

void record_exec(const char* program, const dos_exec_block* block) {
  emu::exec_request& r = g_last_exec;
  r.program = program;
  const uint8_t* tail = block->command_tail;
  // DOS reads the count, then the text up to the 0Dh it ends in.
  r.tail.assign(tail, tail + 1);
  for (size_t i = 1; i <= 128; ++i) {
    r.tail.push_back(tail[i]);
    if (tail[i] == 0x0D) break;
  }
  r.fcb1.clear();
  r.fcb2.clear();
  if (block->fcb1) r.fcb1.assign(block->fcb1, block->fcb1 + 12);
  if (block->fcb2) r.fcb2.assign(block->fcb2, block->fcb2 + 12);
}

void reset_exec() { g_last_exec = emu::exec_request(); }

const exec_request& last_exec_record() { return g_last_exec; }

}  // namespace emu::detail
