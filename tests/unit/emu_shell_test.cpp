// The built-in COMMAND.COM, running real batch files.
#include "tests/unit/emu_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "linux/locks.h"
#include "linux/run_policy.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"

using test_files::exists;
using test_files::on_tiny_disk;
using test_files::read_file;
using test_files::write_file;

namespace {

// Each case is written to TEMP\T.BAT and run by a fresh interpreter, and run_batch returns just
// the bytes that run added to standard output. No case therefore sees the output or the echo state
// of the one before it.
TEST_F(EmuShell, EachBatchLineGivesTheOutputOfCommandCom) {
  struct {
    const char* what;
    // The whole text of the batch file, line ends included. The cases leave out CR or add byte 26
    // where the line reading itself is tested.
    const char* script;
    const char* output;
  } cases[] = {
      {"@ hides the command", "@echo hello\r\n", "hello\r\n"},
      {"echo is on at first", "echo hi\r\n", "\r\nC:\\>echo hi\r\nhi\r\n"},
      {"echo off, and the state", "@echo off\r\necho quiet\r\necho\r\n",
       "quiet\r\nECHO is off\r\n"},
      {"echo state while on", "@echo\r\n", "ECHO is on\r\n"},
      {"echo. is an empty line", "@echo.\r\n", "\r\n"},
      {"%% and variables", "@echo 100%% of %TEMP% %temp%%NOSUCH%.\r\n",
       "100% of C:\\TEMP C:\\TEMP.\r\n"},
      {"a lone % is dropped", "@echo 5% off\r\n", "5 off\r\n"},
      {"parameters", "@echo %0 [%1] [%2] [%3]\r\n", "C:\\TEMP\\T.BAT [one] [two] []\r\n"},
      {"unknown command", "@frobnicate now\r\n", "Bad command or file name\r\n"},
      {"rem and empty lines", "@rem echo nothing > REM.TXT\r\n\r\n   \r\n@echo after\r\n",
       "after\r\n"},
      {"lines end in LF alone, ^Z ends the file", "@echo a\n@echo b\x1a@echo c\r\n", "a\r\nb\r\n"},
      {"labels are skipped", ":here\r\n@echo x\r\n", "x\r\n"},
      {"cls writes nothing to a file", "@cls\r\n", ""},
      {"output to nul", "@echo gone > nul\r\n@echo gone >NUL.TXT\r\n", ""},
      {"copy needs a name", "@copy\r\n", "Required parameter missing\r\n"},
      {"copy takes two names", "@copy a b c\r\n", "Too many parameters - c\r\n"},
      {"copy of a missing file", "@copy missing.txt x.txt\r\n",
       "File not found - MISSING.TXT\r\n        0 file(s) copied\r\n"},
      {"del needs a name", "@del\r\n", "Required parameter missing\r\n"},
      {"del of nothing", "@del C:\\TEMP\\NONE.*\r\n", "File not found\r\n"},
      {"programs are never run", "@C:\\PROG.COM\r\n", "Bad command or file name\r\n"},
  };
  // The file must exist: "Bad command or file name" for C:\PROG.COM then shows that the program
  // was found unfit to run, not that it was absent.
  write_file(host("PROG.COM"), "MZ");
  for (const auto& c : cases) {
    // run_batch joins the parameters straight onto the file's name, so the text starts with a
    // blank. %1 is "one", %2 is "two" and %3 is empty, which the "parameters" case prints as [].
    EXPECT_EQ(run_batch(c.script, " one two"), c.output) << c.what;
  }
  // The output alone does not show a stray file. The rem line carries a redirection that must not
  // be carried out, and the failed copy must not leave its destination behind.
  EXPECT_FALSE(exists(host("REM.TXT")));
  EXPECT_FALSE(exists(host("X.TXT")));
  EXPECT_FALSE(exists(host("NUL.TXT"))) << "NUL.TXT is the null device";
}

// A "/" ends a word and starts a switch, as DOS reads a line: a command
// word with one runs only what stands before it.
TEST_F(EmuShell, ASlashEndsTheWordAndStartsASwitch) {
  // The brackets make the split visible: "a/b" arrives as [a] [/b], where a single word would give
  // [a/b] [].
  write_file(host("TEMP/S.BAT"), "@echo ran [%1] [%2]\r\n");
  write_file(host("a.txt"), "a");
  struct {
    const char* what;
    const char* command;  // after "/C "
    const char* output;
  } cases[] = {
      {"a drive, then a switch", "C:/TEMP\\S.BAT", ""},
      {"a directory that is no program", "C:\\TEMP/S.BAT", "Bad command or file name\r\n"},
      {"a switch after the name", "C:\\TEMP\\S.BAT/X", "ran [/X] []\r\n"},
      {"a switch inside a parameter", "C:\\TEMP\\S.BAT a/b", "ran [a] [/b]\r\n"},
      {"backslashes only", "C:\\TEMP\\S.BAT", "ran [] []\r\n"},
      {"a doubled backslash", "C:\\TEMP\\\\S.BAT", "ran [] []\r\n"},
      {"copy's name with a slash", "copy C:/A.TXT C:\\TEMP\\B.TXT", "Invalid switch - /A.TXT\r\n"},
      {"del's name with a slash", "del C:\\TEMP/S.BAT", "Invalid switch - /S.BAT\r\n"},
      {"copy's switch after a name", "copy a.txt/v C:\\TEMP\\C.TXT",
       "        1 file(s) copied\r\n"},
  };
  for (const auto& c : cases) {
    // Standard output grows across the cases, so its length beforehand marks where this command's
    // own output begins.
    std::string before = emu::stdout_bytes();
    EXPECT_EQ(exec_command("Z:\\COMMAND.COM", c.command), dos_error::none) << c.what;
    EXPECT_EQ(emu::stdout_bytes().substr(before.size()), c.output) << c.what;
  }
  // The refused commands must have had no effect: S.BAT survives the del and B.TXT was not made.
  // Only the copy with /v went through.
  EXPECT_TRUE(exists(host("TEMP/S.BAT")));
  EXPECT_FALSE(exists(host("TEMP/B.TXT")));
  EXPECT_EQ(read_file(host("TEMP/C.TXT")), "a");
}

// Three lines go to files and the fourth to the standard output, so the text returned also shows
// that each redirection ends with its line.
TEST_F(EmuShell, RedirectionCreatesAppendsAndRestores) {
  std::string shown = run_batch(
      "@echo one > C:\\TEMP\\OUT.TXT\r\n"
      "@echo two>>c:\\temp\\out.txt\r\n"
      "@echo three >> C:\\TEMP\\NEW.TXT\r\n"
      "@echo shown\r\n");
  EXPECT_EQ(shown, "shown\r\n");
  // The blank before ">" belongs to the echoed text, so "one > " writes "one " with its blank,
  // while "two>>" has none to keep. The second line names the file in lower case and still appends
  // to the same one.
  EXPECT_EQ(read_file(host("TEMP/OUT.TXT")), "one \r\ntwo\r\n");
  // Appending to a file that does not exist creates it.
  EXPECT_EQ(read_file(host("TEMP/NEW.TXT")), "three \r\n");
  // The program's own standard output is still there afterwards.
  uint16_t done;
  // This write comes from the test program itself, on handle 1, after the interpreter has ended.
  // Had the last redirection stayed in force, the bytes would land in NEW.TXT.
  ASSERT_EQ(dos_write(1, "mine", 4, &done), dos_error::none);
  EXPECT_EQ(emu::stdout_bytes().substr(emu::stdout_bytes().size() - 4), "mine");
}

TEST_F(EmuShell, CopyKeepsEveryByteAndDelRemovesTheMatches) {
  // The 12 bytes are "line", CR, LF, byte 26 and " tail". Byte 26 ends a batch file when the
  // interpreter reads one, so the text behind it shows that COPY does not treat data that way.
  write_file(host("a.txt"), std::string("line\r\n\x1a tail", 12));
  // The four lines cover a named target, a directory as target (the file keeps its name, A.TXT), a
  // file onto itself, and a wildcard that carries each name over to .BAK. The last one's report
  // goes to nul and is missing from the expected text.
  std::string shown = run_batch(
      "@copy a.txt C:\\TEMP\\B.TXT\r\n"
      "@copy C:\\A.TXT C:\\TEMP\r\n"
      "@copy c:\\temp\\b.txt c:\\temp\\b.txt\r\n"
      "@copy C:\\TEMP\\*.TXT C:\\TEMP\\*.BAK > nul\r\n");
  EXPECT_EQ(shown,
            "        1 file(s) copied\r\n"
            "        1 file(s) copied\r\n"
            "File cannot be copied onto itself\r\n"
            "        0 file(s) copied\r\n");
  std::string bytes(std::string("line\r\n\x1a tail", 12));
  EXPECT_EQ(read_file(host("TEMP/B.TXT")), bytes) << "binary, byte 26 included";
  EXPECT_EQ(read_file(host("TEMP/A.TXT")), bytes);
  EXPECT_EQ(read_file(host("TEMP/B.BAK")), bytes);
  struct stat st;
  ASSERT_EQ(stat(host("TEMP/B.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file is owner-only";

  write_file(host("TEMP/.hidden.txt"), "h");
  write_file(host("TEMP/ro.txt"), "r");
  // The host would let the file be unlinked, since that takes write permission on the directory
  // and not on the file. The refusal expected below is thus the emulated DOS honouring the
  // read-only mode.
  chmod(host("TEMP/ro.txt").c_str(), 0444);
  // The pattern fits A.TXT, B.TXT and ro.txt. The running T.BAT has an extension that starts with
  // B and is left alone, so the batch can go on to its end.
  shown = run_batch("@del C:\\TEMP\\*.t*\r\n");
  // One refused file gives one message and does not keep the other matches from being deleted.
  EXPECT_EQ(shown, "Access denied\r\n");
  EXPECT_FALSE(exists(host("TEMP/A.TXT")));
  EXPECT_FALSE(exists(host("TEMP/B.TXT")));
  EXPECT_TRUE(exists(host("TEMP/.hidden.txt")));
  EXPECT_TRUE(exists(host("TEMP/B.BAK")));
  EXPECT_TRUE(exists(host("TEMP/ro.txt")));
}

// The interpreter's steps of one COPY as the log tells them: function,
// CX and the result.
std::vector<std::string> copy_steps() {
  std::vector<std::string> steps;
  for (const emu::call& c : emu::calls()) {
    // The log also takes calls made by the test program, which are no steps of the COPY.
    if (!c.by_interpreter) continue;
    char step[64];
    // A read that asked for 4464 bytes and got them becomes "3Fh 4464 4464"; a write of 32768 that
    // failed becomes "40h 32768 0 failed".
    std::snprintf(step, sizeof step, "%02Xh %u %u%s", c.ah, c.cx, c.result,
                  c.error ? " failed" : "");
    steps.push_back(step);
  }
  return steps;
}

TEST_F(EmuShell, CopyLogsTheStepsItDoesAndNoneAfterOneFails) {
  // 70000 is 2 * 32768 + 4464, so the copy takes two full rounds of read and write and a short
  // third one.
  std::string big(70000, 'x');
  write_file(host("big.txt"), big);
  // Open, create, three rounds of read and write, then two closes. The last read asks for just the
  // 4464 bytes left, and no empty read follows to find the end of the file.
  const std::vector<std::string> whole = {
      "3Dh 0 0",         "3Ch 0 0",       "3Fh 32768 32768", "40h 32768 32768", "3Fh 32768 32768",
      "40h 32768 32768", "3Fh 4464 4464", "40h 4464 4464",   "3Eh 0 0",         "3Eh 0 0"};
  emu::set_logging(true);
  // Emptying the log right before the command leaves nothing in it from the set-up.
  emu::clear_calls();
  ASSERT_EQ(exec_command("Z:\\COMMAND.COM", "copy big.txt C:\\TEMP\\NEW.TXT"), dos_error::none);
  std::vector<std::string> steps = copy_steps();
  EXPECT_EQ(steps, whole);
  EXPECT_EQ(read_file(host("TEMP/NEW.TXT")), big);

  // A failed second write: the log ends there, and the new file is gone.
  ASSERT_EQ(unlink(host("TEMP/NEW.TXT").c_str()), 0);
  // The fault hits the interpreter's second 40h call, the write of bytes 32768 to 65535. The first
  // write succeeds, so there is a partly filled file to clean up.
  emu::fault f;
  f.function = 0x40;
  f.by = emu::caller::interpreter;
  f.nth = 2;
  f.error = 5;
  emu::inject(f);
  emu::clear_calls();
  ASSERT_EQ(exec_command("Z:\\COMMAND.COM", "copy big.txt C:\\TEMP\\NEW.TXT"), dos_error::none);
  // The fault is lifted before the next copy, which has to run to its end.
  emu::clear_faults();
  steps = copy_steps();
  // Neither close appears after the failed write, nor does the removal of the new file.
  const std::vector<std::string> cut = {"3Dh 0 0",         "3Ch 0 0",         "3Fh 32768 32768",
                                        "40h 32768 32768", "3Fh 32768 32768", "40h 32768 0 failed"};
  EXPECT_EQ(steps, cut);
  EXPECT_FALSE(exists(host("TEMP/NEW.TXT")));

  // The source grows once COPY has opened it: the writes the log tells
  // are the bytes the new file holds.
  bool grown = false;
  // The watcher acts on the interpreter's open of the source and makes the file grow from 70000 to
  // 110000 bytes in the middle of the copy. The log names files by their full upper-case DOS path,
  // so the comparison uses that form.
  emu::set_call_watcher([this, &grown](const emu::call& c) {
    if (!c.by_interpreter || c.ah != 0x3D || c.name != "C:\\BIG.TXT") return;
    write_file(host("big.txt"), std::string(110000, 'y'));
    grown = true;
  });
  emu::clear_calls();
  ASSERT_EQ(exec_command("Z:\\COMMAND.COM", "copy big.txt C:\\TEMP\\NEW.TXT"), dos_error::none);
  // The watcher holds a reference to the local variable "grown", so it must be removed before the
  // test returns.
  emu::set_call_watcher(nullptr);
  // The test does not settle how many of the grown bytes are copied. It asks that the successful
  // writes in the log add up to the size of the new file.
  size_t logged = 0;
  for (const emu::call& c : emu::calls())
    if (c.by_interpreter && c.ah == 0x40 && !c.error) logged += c.result;
  EXPECT_TRUE(grown);
  // Without this check an empty log and an empty file would agree at 0 bytes.
  EXPECT_GT(logged, 0u);
  EXPECT_EQ(read_file(host("TEMP/NEW.TXT")).size(), logged);
}

// An existing target keeps its inode, mode and hard links, and only its contents change.
TEST_F(EmuShell, CopyOntoAFileWritesInPlace) {
  write_file(host("src.txt"), "new");
  // The old text is longer than the new one, so a target that was not cut to length would still
  // show its tail.
  write_file(host("dst.txt"), "old and longer");
  chmod(host("dst.txt").c_str(), 0640);
  // A second name for the same inode: had COPY put a new file in place of dst.txt, other.txt would
  // still hold the old text.
  ASSERT_EQ(link(host("dst.txt").c_str(), host("other.txt").c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(host("dst.txt").c_str(), &before), 0);
  EXPECT_EQ(run_batch("@copy src.txt dst.txt\r\n"), "        1 file(s) copied\r\n");
  ASSERT_EQ(stat(host("dst.txt").c_str(), &after), 0);
  EXPECT_EQ(read_file(host("dst.txt")), "new");
  EXPECT_EQ(read_file(host("other.txt")), "new") << "the hard link still shares it";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);

  write_file(host("ro.txt"), "keep");
  chmod(host("ro.txt").c_str(), 0444);
  EXPECT_EQ(run_batch("@copy src.txt ro.txt\r\n"), "Access denied\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(read_file(host("ro.txt")), "keep");

  // The link points to a file that does not exist. An ordinary create on the host would follow it
  // and make elsewhere.txt.
  ASSERT_EQ(symlink(host("elsewhere.txt").c_str(), host("LINK.TXT").c_str()), 0);
  EXPECT_EQ(run_batch("@copy src.txt link.txt\r\n"),
            "Access denied\r\n        0 file(s) copied\r\n");
  EXPECT_FALSE(exists(host("elsewhere.txt"))) << "never created through a link";
}

// Bytes written to the target after the program opened it to convert it,
// or a file saved in its place, would be lost under the converted copy:
// the copy back is refused.
TEST_F(EmuShell, CopyOntoATargetWrittenToSinceTheProgramOpenedItIsRefused) {
  write_file(host("src.txt"), "converted\r");
  write_file(host("DST.TXT"), "original\r\n");
  front::lock_for_run("", {"DST.TXT"});
  // A failed ASSERT inside the lambda leaves the lambda alone, not the test. Opening and closing
  // is enough; the program need not keep the handle.
  auto program_opens_it = [] {
    uint16_t handle;
    ASSERT_EQ(dos_open("C:\\DST.TXT", dos_access::read, &handle), dos_error::none);
    ASSERT_EQ(dos_close(handle), dos_error::none);
  };
  program_opens_it();
  // The append goes through the host and not the emulated DOS, as another process would do it. It
  // takes the file from 10 to 21 bytes.
  int fd = open(host("DST.TXT").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "meanwhile\r\n", 11), 11);
  close(fd);
  EXPECT_EQ(run_batch("@copy src.txt dst.txt\r\n"),
            "Access denied\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(read_file(host("DST.TXT")), "original\r\nmeanwhile\r\n");
  // Nor over a file saved in its place, of the same size.
  program_opens_it();
  // These are 21 bytes, as many as DST.TXT holds by now, and the rename brings in another inode. A
  // check of the size alone would not notice the change.
  write_file(host("saved"), "saved the same size\r\n");
  ASSERT_EQ(rename(host("saved").c_str(), host("DST.TXT").c_str()), 0);
  EXPECT_EQ(run_batch("@copy src.txt dst.txt\r\n"),
            "Access denied\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(read_file(host("DST.TXT")), "saved the same size\r\n");
  // A run that locks and reads it anew, unchanged since, replaces it.
  front::release_run_locks();
  // With a new lock and a new open, the saved file becomes the known state, and the same command
  // that was refused twice now succeeds.
  front::lock_for_run("", {"DST.TXT"});
  program_opens_it();
  EXPECT_EQ(run_batch("@copy src.txt dst.txt\r\n"), "        1 file(s) copied\r\n");
  EXPECT_EQ(read_file(host("DST.TXT")), "converted\r");
  // TearDown resets the emulator and deletes the directory but does not call the lock code, so the
  // test releases its locks itself.
  front::release_run_locks();
}

// In a child with a 64 KiB tmpfs on dir: copying a file too large for the
// free space over an existing one leaves that one as it was.
int copy_on_tiny_disk(const std::string& dir) {
  // The two files take 56 of the 64 KiB, which leaves at most 8 for a source of 40. Giving up the
  // old 16 KiB would not make enough room either, so a copy that emptied the target first would
  // lose it for nothing.
  write_file(dir + "/DST.TXT", std::string(16 * 1024, 'd'));
  write_file(dir + "/SRC.TXT", std::string(40 * 1024, 's'));
  struct stat before, after;
  // Each check returns a number of its own, and the parent sees it as the status; 0 means that the
  // whole sequence held.
  if (stat((dir + "/DST.TXT").c_str(), &before)) return 1;
  // The size is checked too, since a source cut short by the full disk would make the copy below
  // prove nothing.
  if (stat((dir + "/SRC.TXT").c_str(), &after) || after.st_size != 40 * 1024) return 2;
  // The emulator starts over with drive C: on the small disk. Shrinking the program's block makes
  // room for the interpreter, as SetUp does for the other tests.
  emu::reset();
  emu::set_drive('C', dir);
  emu::set_stdout(emu::stream_kind::file);
  uint16_t largest;
  dos_resize_block(0x100, &largest);
  if (exec_command("Z:\\COMMAND.COM", "COPY SRC.TXT DST.TXT") != dos_error::none) return 3;
  if (emu::stdout_bytes() != "Insufficient disk space\r\n        0 file(s) copied\r\n") return 4;
  if (read_file(dir + "/DST.TXT") != std::string(16 * 1024, 'd')) return 5;
  // The same inode shows that the old file was left in place, not written again under its name.
  if (stat((dir + "/DST.TXT").c_str(), &after) || after.st_ino != before.st_ino) return 6;
  // A copy that fits still goes in.
  write_file(dir + "/SRC.TXT", "small");
  if (exec_command("Z:\\COMMAND.COM", "COPY SRC.TXT DST.TXT > NUL") != dos_error::none) return 7;
  if (read_file(dir + "/DST.TXT") != "small") return 8;
  return 0;
}

TEST_F(EmuShell, CopyThatDoesNotFitLeavesTheDestinationWhole) {
  std::string mount_point = host("tiny");
  mkdir(mount_point.c_str(), 0700);
  int status = on_tiny_disk(mount_point, copy_on_tiny_disk);
  // A negative status means that the check did not run for want of a mount. Numbers from 1 up name
  // the step that failed in copy_on_tiny_disk.
  if (status < 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

// Between file systems the kernel cannot clone, and may refuse its own
// copy: the bytes still arrive whole, onto a new file and over an old one,
// larger than one step of the kernel's copy.
TEST_F(EmuShell, CopyBetweenFileSystemsGivesEveryByte) {
  char templ[] = "/dev/shm/emu_shell_XXXXXX";
  if (access("/dev/shm", W_OK) != 0 || !mkdtemp(templ)) GTEST_SKIP() << "no /dev/shm here";
  std::string other = templ;
  struct stat a, b;
  ASSERT_EQ(stat(other.c_str(), &a), 0);
  ASSERT_EQ(stat(dir.c_str(), &b), 0);
  // With both directories on one device the copy would not cross file systems, so the test has
  // nothing to show. The directory is removed here because TearDown deletes only its own.
  if (a.st_dev == b.st_dev) {
    rmdir(other.c_str());
    GTEST_SKIP() << "/dev/shm is on the file system of /tmp";
  }
  std::string bytes;
  // The loop stops once the text reaches 9 MiB. The number in each line makes the lines differ, so
  // a block that is lost, repeated or out of place shows in the comparison.
  for (int i = 0; bytes.size() < (9u << 20); ++i) bytes += "line " + std::to_string(i) + "\r\n";
  write_file(other + "/BIG.TXT", bytes);
  write_file(host("OLD.TXT"), "old");
  emu::set_drive('D', other);
  std::string shown =
      run_batch("@copy D:\\BIG.TXT C:\\NEW.TXT\r\n@copy D:\\BIG.TXT C:\\OLD.TXT\r\n");
  EXPECT_EQ(shown, "        1 file(s) copied\r\n        1 file(s) copied\r\n");
  // Comparing inside the argument keeps a failure from printing two texts of 9 MiB.
  EXPECT_EQ(read_file(host("NEW.TXT")) == bytes, true);
  EXPECT_EQ(read_file(host("OLD.TXT")) == bytes, true);
  unlink((other + "/BIG.TXT").c_str());
  rmdir(other.c_str());
}

// The two step scripts of a conversion, as the tool writes them.
TEST_F(EmuShell, TheToolsTwoScriptsRunAsItWritesThem) {
  write_file(host("README.TXT"), "one\r\ntwo\r\n");
  std::string shown = run_batch(
      "@copy README.TXT C:\\TEMP\\KORVELT.txt > nul\r\n"
      "@cls\r\n"
      "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
      "@echo STANDBY: processing README.TXT\r\n");
  EXPECT_EQ(shown,
            "Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
            "STANDBY: processing README.TXT\r\n");
  // The script spells the extension in lower case, but the new host file has its name in upper
  // case.
  EXPECT_EQ(read_file(host("TEMP/KORVELT.TXT")), "one\r\ntwo\r\n");

  // The converted text, with CR alone as line end, which the second script copies over the
  // original.
  write_file(host("TEMP/KORVELT.TMP"), "one\rtwo\r");
  // KORVELT.t* takes both the .TMP and the .TXT file. The copy comes first because the del removes
  // its source.
  shown = run_batch(
      "@copy C:\\TEMP\\KORVELT.tmp README.TXT > nul\r\n"
      "@del C:\\TEMP\\KORVELT.t* > nul\r\n"
      "@cls\r\n"
      "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
      "@echo Original file README.TXT has been modified.\r\n"
      "@echo Backup file has been deleted. UNDELETE if needed.\r\n");
  EXPECT_EQ(shown,
            "Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
            "Original file README.TXT has been modified.\r\n"
            "Backup file has been deleted. UNDELETE if needed.\r\n");
  EXPECT_EQ(read_file(host("README.TXT")), "one\rtwo\r");
  EXPECT_FALSE(exists(host("TEMP/KORVELT.TMP")));
  EXPECT_FALSE(exists(host("TEMP/KORVELT.TXT")));
  EXPECT_TRUE(exists(host("TEMP/T.BAT"))) << "the tool deletes its script itself";
}

TEST_F(EmuShell, ClsClearsTheScreenOnTheConsole) {
  // On a console cls acts on the screen, while on a file it writes nothing. The result is read
  // from the screen, so the batch is started directly and not through run_batch.
  emu::set_stdout(emu::stream_kind::console);
  emu::fill_screen('#', 0x07);
  write_file(host("TEMP/T.BAT"), "@cls\r\n@echo after\r\n");
  ASSERT_EQ(exec_command("Z:\\COMMAND.COM", "C:\\TEMP\\T.BAT"), dos_error::none);
  // The batch prints no "#", so one found here would be left over from the fill.
  EXPECT_EQ(emu::screen_text().find('#'), std::string::npos);
  EXPECT_NE(emu::screen_text().find("after"), std::string::npos);
}

TEST_F(EmuShell, ABatchFileThatDeletesItselfEnds) {
  // The next line is looked for in the file after the del has run, so the second command is not
  // carried out and the interpreter reports the missing file.
  EXPECT_EQ(run_batch("@del C:\\TEMP\\T.BAT\r\n@echo never\r\n"), "Batch file missing\r\n");
}

TEST_F(EmuShell, ABatchFileSeesTheDriveNamesAndChainsToAnother) {
  mkdir(host("Long Directory").c_str(), 0700);
  write_file(host("Long Directory/second.bat"), "@echo second %1\r\n");
  // The directory is reached by its short name. A batch file started by its bare name does not
  // come back to the one that started it, so the line after it gives no output.
  EXPECT_EQ(run_batch("@C:\\LONGDI~1\\SECOND.BAT arg\r\n@echo not reached\r\n"), "second arg\r\n");
  mkdir(host("BIN").c_str(), 0700);
  write_file(host("BIN/tool.bat"), "@echo on the path\r\n");
  // The name has no extension and the file is not in the current directory. It is found as .BAT in
  // C:\BIN, which SetUp puts in PATH.
  EXPECT_EQ(run_batch("@tool\r\n"), "on the path\r\n");
}

}  // namespace

namespace {

// Without /C the interpreter reads its commands from standard input.
TEST_F(EmuShell, WithoutSlashCCommandsComeFromStandardInput) {
  write_file(host("TEMP/a.txt"), "a");
  write_file(host("TEMP/b.dat"), "b");
  // Each \r ends a line of input. The first del is answered with n and the second with y, and exit
  // ends the interpreter before it gets to the last echo.
  emu::type_ahead("echo typed\rdel c:\\temp\\*.*\rn\rdel c:\\temp\\*.*\ry\rexit\recho never\r");
  // An empty tail has the count 0 and the closing 0Dh, so there is no /C for the interpreter to
  // find.
  std::vector<uint8_t> tail = tail_of("");
  uint8_t fcb[37] = {};
  dos_exec_block block{0, tail.data(), fcb, fcb};
  ASSERT_EQ(dos_exec("Z:\\COMMAND.COM", &block), dos_error::none);
  const std::string ask = "All files in directory will be deleted!\r\nAre you sure (Y/N)?\r\n";
  // Four prompts appear, one each for echo, the two dels and exit. The typed text itself is not in
  // the output.
  EXPECT_EQ(emu::stdout_bytes(),
            "\r\nC:\\>typed\r\n\r\nC:\\>" + ask + "\r\nC:\\>" + ask + "\r\nC:\\>");
  EXPECT_FALSE(exists(host("TEMP/a.txt")));
  EXPECT_FALSE(exists(host("TEMP/b.dat")));
}

}  // namespace

namespace {

// In a work directory that others may make files in (sticky, as /tmp),
// no road of the emulated DOS writes a file that is there already: the
// program's open for writing or reading and writing, its create, and
// COPY.  A hard link or a symbolic link there (another user's plant,
// leading to a file of ours) is refused; a lone file of ours is replaced
// by a fresh one, the old file left as it was.
TEST_F(EmuShell, NoRoadWritesThroughAFileAlreadyInASharedWorkDirectory) {
  mkdir(host("SHARED").c_str(), 0700);
  // The mode given to mkdir is cut by the umask, so the sticky bit and write permission for others
  // are set separately.
  chmod(host("SHARED").c_str(), 01777);
  struct stat shared;
  ASSERT_EQ(stat(host("SHARED").c_str(), &shared), 0);
  write_file(host("src.txt"), "copied");
  enum class road { open_write, open_read_write, create, copy };
  enum class there { hard_link, symbolic_link, lone };
  // What the road leaves in a fresh file after writing "X" (COPY: the source).
  const struct {
    road how;
    // The file holds "stale" beforehand: an open keeps its contents and writes X over the first
    // letter, a create empties it first, and COPY brings its own text.
    const char* fresh;
  } roads[] = {
      {road::open_write, "Xtale"},
      {road::open_read_write, "Xtale"},
      {road::create, "X"},
      {road::copy, "copied"},
  };
  for (const auto& r : roads)
    for (there t : {there::hard_link, there::symbolic_link, there::lone}) {
      SCOPED_TRACE(std::to_string(int(r.how)) + ", " + std::to_string(int(t)));
      const std::string at = host("SHARED/W.TXT");
      // This clears what the previous round left. On a symbolic link it removes the link and not
      // the file it leads to.
      unlink(at.c_str());
      write_file(host("precious.txt"), "precious");
      int made = 0;
      if (t == there::hard_link) made = link(host("precious.txt").c_str(), at.c_str());
      if (t == there::symbolic_link) made = symlink(host("precious.txt").c_str(), at.c_str());
      if (t == there::lone) write_file(at, "stale");
      ASSERT_EQ(made, 0);
      // The descriptor stays on the old file even when the name is given to a new one, so its
      // contents can still be read after the road has run.
      int held = ::open(at.c_str(), O_RDONLY);
      ASSERT_GE(held, 0);
      front::note_work_directory(shared.st_dev, shared.st_ino, false);

      dos_error e = dos_error::none;
      if (r.how == road::copy) {
        std::string said = run_batch("@copy src.txt shared\\w.txt\r\n");
        // COPY reports a refusal as text alone, so it is turned into the error code that the other
        // roads return.
        if (said.find("Access denied") != std::string::npos) e = dos_error::access_denied;
      } else {
        uint16_t h = 0;
        e = r.how == road::create
                ? dos_create("C:\\SHARED\\W.TXT", attributes_none, &h)
                : dos_open("C:\\SHARED\\W.TXT",
                           r.how == road::open_write ? dos_access::write : dos_access::read_write,
                           &h);
        if (e == dos_error::none) {
          uint16_t done = 0;
          EXPECT_EQ(dos_write(h, "X", 1, &done), dos_error::none);
          EXPECT_EQ(dos_close(h), dos_error::none);
        }
      }
      // Reading one byte less than the zeroed buffer holds keeps the text terminated for
      // EXPECT_STREQ.
      char kept[16] = {};
      EXPECT_GT(pread(held, kept, sizeof kept - 1, 0), 0);
      close(held);
      EXPECT_EQ(read_file(host("precious.txt")), "precious");
      if (t == there::lone) {
        EXPECT_EQ(e, dos_error::none);
        EXPECT_STREQ(kept, "stale") << "the file there was written through";
        EXPECT_EQ(read_file(at), r.fresh);
      } else {
        EXPECT_EQ(e, dos_error::access_denied);
        // The failed call is looked up by who made it: for COPY that is the interpreter, for the
        // other roads the test program.
        emu::caller by = r.how == road::copy ? emu::caller::interpreter : emu::caller::program;
        // Both kinds of link give the same DOS error, so the recorded reason is what tells that
        // the right check refused.
        EXPECT_EQ(emu::last_failed_call(by).why, t == there::hard_link
                                                     ? emu::refusal::several_links
                                                     : emu::refusal::symbolic_link);
      }
    }
}

}  // namespace
