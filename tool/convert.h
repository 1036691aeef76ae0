// KORVELT's own logic: entry and usage screen, conversion run, line-end
// filter and failure screen.
#ifndef KORVELT_TOOL_CONVERT_H
#define KORVELT_TOOL_CONVERT_H

#include "host/texts.h"

extern text target_name;
extern text work_prefix;

// The tool's top level: reads the tail, shows the usage screen or converts.
void korvelt_entry();
void show_usage_screen();
[[noreturn]] void conversion_run();
// Copies channel 1 to channel 2 without line feeds, up to the end-of-text
// mark; returns how many bytes it wrote.
uint32_t line_end_filter();
// The trap's handler.
[[noreturn]] void failure_screen();

#endif
