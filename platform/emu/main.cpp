// The korvelt program: the tool on the emulated PC.
#include "platform/emu/emu.h"

int main(int argc, char** argv) { return emu::main_from_host(argc, argv); }
