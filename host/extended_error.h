// DOS's extended error (59h), which DOS has from 3.0 on.  Whether it has
// it is told by the version found at start: asking DOS for its version
// again between a refused call and 59h could disturb what 59h reports.
#ifndef KORVELT_HOST_EXTENDED_ERROR_H
#define KORVELT_HOST_EXTENDED_ERROR_H

#include "platform/pc.h"

// The version DOS reported at start.
void note_started_version(dos_version started);

// True on a DOS that has 59h.
bool extended_error_known();

// After a refused call: 59h tells that another program holds the file
// open or locked.  False on a DOS without 59h.
bool sharing_refusal();

#endif
