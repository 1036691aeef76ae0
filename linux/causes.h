// Why a run did not convert its file, in plain words for standard error,
// from what the emulated DOS saw: the call that failed last, its DOS error
// and the host error under it, and the work directory's state.
#ifndef KORVELT_LINUX_CAUSES_H
#define KORVELT_LINUX_CAUSES_H

#include <string>

#include "host/failures.h"
#include "linux/work_directory.h"
#include "platform/emu/emu.h"

namespace front {

struct run_facts {
  std::string target;          // the host path of the file the run was given
  std::string temp_typed;      // TEMP as the host has it, "" when unset
  std::string tmpdir_typed;    // TMPDIR likewise, which serves when TEMP does not
  std::string cwd;             // where relative TEMP values start
  std::string work_directory;  // the host directory the work files go to, "" none
  work_refusal refusal;        // why the start-up refused it, if it did
  emu::failed_call program, interpreter;
  bool changed_meanwhile = false;  // another program wrote the target during the run
  std::string reached;             // the host file the DOS name reached, "" none
  std::string tail;                // the DOS name the program was given
  std::string temp_dos;            // TEMP as the program read it
  std::string comspec;             // the interpreter the program ran, as COMSPEC names it
  failure raised = failure::none;  // the failure the program raised
};

// The start-up's refusal of the run's work directory, kept for its cause
// (forgotten as each run starts).
void note_work_refusal(const work_refusal& why);
void forget_work_refusal();
// The run's names as the program got them: the DOS name of its target,
// TEMP's DOS form, and the host file that name reached ("" for none).
void note_run_names(const std::string& tail, const std::string& temp_dos,
                    const std::string& reached);

// The facts of the run that just ended on the emulated PC.
run_facts facts_of_last_run(const std::string& target, const std::string& work_directory);

// The cause of a run that did not convert: "TEMP (/tmp/x) does not exist",
// "the file is read-only", "no room for the backup in /tmp/w", ...
std::string cause_of(const run_facts& f);

// A host error in the words of the other notes: "input/output error".
std::string host_words(int error);

// The cause of a run whose work directory (work_directory, the host path
// the run found) could not be locked, for this reason: "TEMP (/tmp)
// cannot be locked: /tmp/.korvelt-0.lock belongs to another user ...".
std::string unlocked_work_directory(const std::string& work_directory, const std::string& reason);

// What one failed call met, in plain words: "Permission denied", "it is a
// directory", "no room in /tmp/w", ...
std::string words_for(const emu::failed_call& c);

}  // namespace front

#endif
