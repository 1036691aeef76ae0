// The check that a large target is DOS text, made beside its run: the
// file is read in a thread of its own while the run makes its backup and
// reads it, and the machine holds what the run shows and the copy back
// until the check has ended (emu.h, set_target_gate).  Only where every
// work file the run may leave will be its own (its work directory is its
// own, or holds none), so that a run the check refuses leaves nothing.
#ifndef KORVELT_LINUX_GUARD_ALONGSIDE_H
#define KORVELT_LINUX_GUARD_ALONGSIDE_H

#include <functional>
#include <string>

namespace front {

struct text_verdict;

// Starts the check of the file open on fd (which stays open through the
// run); cause words a verdict that is no DOS text.  False when no thread
// could be had: the caller checks it itself.
bool judge_alongside(int fd, const std::function<std::string(const text_verdict&)>& cause);
// After the run: waits for the check; "" or why the file is not to be
// converted.
std::string judged_alongside();

}  // namespace front

#endif
