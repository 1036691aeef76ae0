// The conversion pass alone on the emulated PC: open the target on channel
// 1 and the converted file on channel 2, run the line-end filter, close
// both, through the host services, as the conversion run does.
//
//   conversion_bench DIRECTORY INPUT OUTPUT   (names inside DIRECTORY, 8.3)
#include <cstdio>
#include <string>

#include "host/channels.h"
#include "host/console.h"
#include "host/program.h"
#include "host/texts.h"
#include "platform/emu/emu.h"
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: conversion_bench DIRECTORY INPUT OUTPUT\n");
    return 2;
  }
  input = argv[2];
  output = argv[3];
  emu::reset();
  emu::set_drive('C', argv[1]);
  emu::set_current_drive('C');
  emu::set_current_directory('C', argv[1]);
  emu::set_stdout(emu::stream_kind::file);
  emu::outcome o = emu::run_entry(program);
  if (!emu::stdout_bytes().empty())
    std::fwrite(emu::stdout_bytes().data(), 1, emu::stdout_bytes().size(), stderr);
  return o.return_code;
}
