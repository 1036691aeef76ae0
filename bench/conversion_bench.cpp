// The conversion pass alone on the emulated PC: open the target on channel
// 1 and the converted file on channel 2, run the line-end filter, close
// both, through the host services, as the conversion run does.
//
//   conversion_bench [--calls] DIRECTORY INPUT OUTPUT   (names inside DIRECTORY, 8.3)
//
// --calls prints the DOS calls of the pass, one a line, on standard output,
// so that two builds can be compared call for call.
#include <cstdio>
#include <string>

#include "host/channels.h"
#include "host/console.h"
#include "host/program.h"
#include "host/texts.h"
#include "platform/emu/bench.h"
#include "tool/convert.h"

namespace {

std::string input, output;

text as_text(const std::string& s) {
  return text{reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size())};
}

void pass() {
  open_channel(as_text(input), 1, mode_input);
  open_channel(as_text(output), 2, mode_output);
  line_end_filter();
  close_channel(1);
  close_channel(2);
  end_program();
}

void program() { start_program(pass); }

}  // namespace

int main(int argc, char** argv) {
  bool calls = argc == 5 && std::string(argv[1]) == "--calls";
  if (argc != 4 + calls) {
    std::fprintf(stderr, "usage: conversion_bench [--calls] DIRECTORY INPUT OUTPUT\n");
    return 2;
  }
  argv += calls;
  input = argv[2];
  output = argv[3];
  emu::reset();
  emu::set_drive('C', argv[1]);
  emu::set_current_drive('C');
  emu::set_current_directory('C', argv[1]);
  emu::set_stdout(emu::stream_kind::file);
  emu::set_logging(calls);
  emu::outcome o = emu::run_entry(program);
  for (const emu::call& c : emu::calls())
    std::printf("%02X %02X%02X bx=%u cx=%u dx=%u %s err=%u res=%u\n", c.interrupt, c.ah, c.al, c.bx,
                c.cx, c.dx, c.name.c_str(), c.error, c.result);
  if (!emu::stdout_bytes().empty())
    std::fwrite(emu::stdout_bytes().data(), 1, emu::stdout_bytes().size(), stderr);
  return o.return_code;
}
