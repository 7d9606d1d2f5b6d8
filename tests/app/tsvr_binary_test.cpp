// SPDX-License-Identifier: MIT
// The built tsvr on image files: the host command line, its errors, piped keys and a
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::ProcessResult;
using test::RunOnTerminal;
using test::RunProgram;
using test::TempDir;

class TsvrBinary : public ::testing::Test {
 protected:
  // Makes an empty FAT12 image of the given size with a fixed volume ID, so that the ID does not
  // vary with the time of the run. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value; a failed mkfs is reported and the test goes on.
  std::string MkfsImage(const std::string& name, int kilobytes = 1440) {
    std::string path = dir.File(name);
    EXPECT_EQ(test::Shell("mkfs.fat -C -F 12 -i 1234ABCD " + path + " " +
                          std::to_string(kilobytes) + " >/dev/null"),
              0);
    return path;
  }
  TempDir dir;
};

TEST_F(TsvrBinary, HelpAndVersion) {
  ProcessResult help = RunProgram({"tsvr", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: tsvr"), std::string::npos);
  ProcessResult version = RunProgram({"tsvr", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("[Version 1.3]"), std::string::npos);
}

// -h and -V are --help and --version; --unattended is the tail word AVD, and leaves
// the end of the tail (B:) its meaning.
TEST_F(TsvrBinary, ShortOptionsAndUnattended) {
  EXPECT_EQ(RunProgram({"tsvr", "-h"}).out, RunProgram({"tsvr", "--help"}).out);
  EXPECT_EQ(RunProgram({"tsvr", "-V"}).out, RunProgram({"tsvr", "--version"}).out);
  const std::string a = MkfsImage("a.img"), b = MkfsImage("b.img", 720);
  const auto aBefore = test::ReadFile(a), bBefore = test::ReadFile(b);
  // Unattended runs install the boot guard: the drive worked on is the one written.
  ProcessResult onB = RunProgram({"tsvr", "-a", a, "-b", b, "--unattended", "B:"});
  // Image a is compared before the second run, since that run is meant to change it. With B: at
  // the end of the tail just b may differ; without it the work falls to a.
  EXPECT_EQ(onB.exitCode, 0) << onB.out;
  EXPECT_EQ(test::ReadFile(a), aBefore);
  EXPECT_NE(test::ReadFile(b), bBefore);
  ProcessResult onA = RunProgram({"tsvr", "-a", a, "--unattended"});
  EXPECT_EQ(onA.exitCode, 0) << onA.out;
  EXPECT_NE(onA.out.find("Processing of this disk is complete."), std::string::npos) << onA.out;
  EXPECT_NE(test::ReadFile(a), aBefore);
  EXPECT_EQ(RunProgram({"tsvr", "-x"}).exitCode, 64);
}

// The codes fall into two groups: 66 for an image that cannot be used, 64 for a command line that
// cannot be understood. In the case with two -a options the good image comes first, which shows
// that a later bad one stops the run before the first is touched.
TEST_F(TsvrBinary, BadInputsGetOneLineAndTheirCodeAndNothingIsWritten) {
  const std::string good = MkfsImage("good.img");
  const auto before = test::ReadFile(good);
  // 1000 bytes is not even a whole number of 512-byte sectors, so no diskette format can fit.
  test::WriteFile(dir.File("odd.img"), std::vector<uint8_t>(1000, 0));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  } cases[] = {
      {{"tsvr", "-a", dir.File("missing.img"), "AVD"}, 66, "missing.img: No such file"},
      {{"tsvr", "-a", dir.path(), "AVD"}, 66, "is a directory"},
      {{"tsvr", "-a", dir.File("odd.img"), "AVD"}, 66, "no known diskette format"},
      {{"tsvr", "-a", good, "-a", dir.File("missing.img"), "AVD"}, 66, "missing.img"},
      {{"tsvr", "--frobnicate", "-a", good}, 64, "unknown option '--frobnicate'"},
      {{"tsvr", "--geometry=80/2", "-a", good}, 64, "--geometry takes C/H/S"},
      {{"tsvr", "--color=pink", "-a", good}, 64, "--color takes"},
      {{"tsvr", "-a"}, 64, "-a needs an image path"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << c.says;
  }
  // One comparison after the loop covers all the cases that name the good image.
  EXPECT_EQ(test::ReadFile(good), before);
}

TEST_F(TsvrBinary, AnImageHeldByAnotherRunIsBusy) {
  const std::string image = MkfsImage("held.img");
  int fd = open(image.c_str(), O_RDONLY);
  // An flock lock belongs to the open file, not to the path, so it conflicts with the lock the
  // program takes through its own open, even though this descriptor is read-only. It must stay
  // open until the program has ended, as closing it gives the lock up.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ProcessResult r = RunProgram({"tsvr", "-a", image, "AVD"});
  close(fd);
  EXPECT_EQ(r.exitCode, 75);
  EXPECT_NE(r.err.find("held.img: is in use by another tsvr"), std::string::npos) << r.err;
}

TEST_F(TsvrBinary, CleanImageInteractivelyLeftUnchanged) {
  const std::string image = MkfsImage("clean.img");
  const auto before = test::ReadFile(image);
  // ENTER at the prompt; N to the boot guard question if it comes; ESC at the next prompt.
  ProcessResult r = RunOnTerminal({"tsvr", "--color=never", "-a", image},
                                  {"ESC to abort.", "[y/n]", "ESC to abort."},
                                  {"\r", "n", "\x1b"});
  // A complete pass does not give 0 here: the run is ended by ESC at the next diskette prompt, and
  // that decides the code.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Tessivar Floppy Disk Disinfector [Version 1.3]"), std::string::npos);
  EXPECT_NE(r.out.find("Memory is OK..."), std::string::npos);
  EXPECT_NE(r.out.find("Boot sector is not infected...."), std::string::npos);
  EXPECT_NE(r.out.find("Processing of this disk is complete."), std::string::npos);
  EXPECT_EQ(test::ReadFile(image), before);
}

TEST_F(TsvrBinary, EscapeAndF10OnATerminal) {
  const std::string image = MkfsImage("esc.img");
  // On a terminal F10 is a sequence that starts with the ESC byte itself. Both forms have to end
  // the run at the first prompt, before any processing.
  for (std::string key : {"\x1b", "\x1b[21~"}) {
    ProcessResult r = RunOnTerminal({"tsvr", "--color=always", "-a", image}, {"ESC to abort."},
                                    {key});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("\x1b[96mTessivar Floppy"), std::string::npos);  // light cyan
    EXPECT_EQ(r.out.find("Processing"), std::string::npos);
  }
}

TEST_F(TsvrBinary, ABoxOfTwoImagesThenAnEmptyDrive) {
  const std::string one = MkfsImage("one.img"), two = MkfsImage("two.img", 720);
  // Piped keys: each diskette, N at any boot guard question, then ESC at "Drive not ready".
  ProcessResult r = RunProgram({"tsvr", "-a", one, "-a", two}, "\rn\rn\r\x1b");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Drive not ready...\nPlease insert diskette into drive A:\n"
                       "Press ENTER to continue or ESC to abort...\nProgram aborted!\n"),
            std::string::npos)
      << r.out;
  size_t complete = 0;
  // The search resumes one character past the last match; without that step it would find the same
  // match for ever.
  for (size_t at = 0; (at = r.out.find("Processing of this disk is complete.", at)) != std::string::npos; ++at)
    ++complete;
  EXPECT_EQ(complete, 2u);
  EXPECT_EQ(r.out.find("\x1b["), std::string::npos);  // no colour on a pipe
}

TEST_F(TsvrBinary, DamagedBootSectorRepairedIntoASoundFilesystem) {
  const std::string image = MkfsImage("damaged.img", 720);
  auto bytes = test::ReadFile(image);
  // Clears the two signature bytes 55 AA at the end of the boot sector, leaving the rest of the
  // filesystem as mkfs.fat made it.
  bytes[510] = bytes[511] = 0;
  test::WriteFile(image, bytes);
  // ENTER starts the pass, Y accepts the repair, N declines the boot guard so that the boot sector
  // checked below is the repaired one, and ESC ends the run.
  ProcessResult r = RunProgram({"tsvr", "-a", image}, "\ryn\x1b");
  EXPECT_NE(r.out.find("Boot sector is corrupted! Attempt repair? [y/n]\nDisk repaired!\n"),
            std::string::npos)
      << r.out;
  // With -n fsck.fat writes nothing, so the bytes read afterwards are still the program's own
  // work.
  EXPECT_EQ(test::Shell("fsck.fat -n " + image + " >/dev/null 2>&1"), 0);
  auto after = test::ReadFile(image);
  EXPECT_EQ(after[21], 0xF9);
  // The total sector count is stored low byte first: 0xA0 and 0x05 give 0x05A0, or 1440, which is
  // 720 KB in sectors of 512 bytes. The byte at 21 is the media descriptor, F9 for this format.
  EXPECT_EQ(after[19] | after[20] << 8, 1440);
  EXPECT_EQ(after[510], 0x55);
}

}  // namespace
}  // namespace tsvr
