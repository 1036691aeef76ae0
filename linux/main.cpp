// The korvelt program: the tool on the emulated PC, behind its Linux front end.
#include "linux/front_end.h"

int main(int argc, char** argv) { return front::korvelt_main(argc, argv); }
