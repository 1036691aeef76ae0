/*
 * Remembers whether the DOS found at start is 3.0 or later, and asks for the extended error only
 * then.
 */
#include "host/extended_error.h"

#include "platform/dos_errors.h"

namespace {

bool known = false;

}  // namespace

void note_started_version(dos_version started) { known = started.major >= 3; }

bool extended_error_known() { return known; }

bool sharing_refusal() { return known && dos_sharing_refusal(dos_extended_error()); }
