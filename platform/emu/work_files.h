// Work files in a work directory that other users may make files in (a
// sticky one, as /tmp).  A file there by a work file's name may be a link
// another user planted to a file of ours, so it is never written through:
// a fresh file of ours takes its name.
#ifndef KORVELT_PLATFORM_EMU_WORK_FILES_H
#define KORVELT_PLATFORM_EMU_WORK_FILES_H

#include <sys/stat.h>

#include <string>

#include "platform/dos_errors.h"

namespace emu::detail {

// none, or the refusal (noted) of an entry there (st: its lstat) that a
// fresh file may not replace: a symbolic link, or a file with other names.
dos_error replaceable_work_file(const struct stat& st);

// A fresh file of ours in the place of the existing work file at host,
// with its bytes when keep_bytes (an open, whose old content stays until
// the program cuts it); open for reading and writing on *fd.  none or the
// DOS error.
dos_error replace_work_file(const std::string& host, bool keep_bytes, int* fd);

}  // namespace emu::detail

#endif
