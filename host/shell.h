// Environment lookup, command interpreter runs and file deletion.
#ifndef KORVELT_HOST_SHELL_H
#define KORVELT_HOST_SHELL_H

#include "host/texts.h"

text get_environment(text name);
void run_command(text command);
void delete_files(text name);

#endif
