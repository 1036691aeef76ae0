// The emulated DOS's names, for the korvelt program around it: drives,
// short names, the listing cache and the look-up of a DOS name.  Inside
// platform/emu each file includes the part it uses.
#ifndef KORVELT_PLATFORM_EMU_NAMES_H
#define KORVELT_PLATFORM_EMU_NAMES_H

#include "platform/emu/drives.h"
#include "platform/emu/listing.h"
#include "platform/emu/resolve.h"
#include "platform/emu/short_names.h"

#endif
