// -n's OUTFILE.  The converted text goes into a new file of korvelt's own
// beside OUTFILE, made exclusively and private until it is done, which the
// DOS program converts and which takes OUTFILE's place by a rename only
// once converted.  OUTFILE itself is never written: another user's, a
// link or no regular file is refused before anything is written, and one
// of the user's own is only looked at for its owner, mode and attributes.
#ifndef KORVELT_LINUX_OUTFILE_H
#define KORVELT_LINUX_OUTFILE_H

#include <string>

#include "linux/front_end.h"

namespace front {

// One -n job (j.source INFILE, j.file OUTFILE, named so in the notes):
// its checks, the new file, its run and its rename; whether OUTFILE was
// converted, each failure said through err.
bool convert_new_file(const job& j, const std::string& named, const options& opts,
                      const std::string& cwd, const run_one& run, const say& err);

}  // namespace front

#endif
