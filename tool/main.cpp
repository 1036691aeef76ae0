// Where the machine hands over to the tool.
#include "host/program.h"
#include "platform/pc.h"
#include "tool/convert.h"

extern "C" void program_main() { start_program(korvelt_entry); }
