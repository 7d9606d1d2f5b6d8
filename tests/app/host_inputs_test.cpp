// SPDX-License-Identifier: MIT
// Bad inputs of the host, for both programs: odd files, permissions, a held image, a
// closed standard input at every prompt, and signals at a prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::ProcessResult;
using test::RunProgram;

// The user id the permission tests run the programs as. Root may read a file of mode 0000, so a
// refusal by permission bits can only be seen from an ordinary user.
constexpr int kNobody = 65534;

// Each test gets its own fixture object and with it its own temporary directory, so image names
// may repeat between tests. Files are made by the test's own user, while some programs run as
// nobody, which is why the modes of both the directory and the images matter.
class HostInputs : public ::testing::Test {
 protected:
  void SetUp() override { chmod(dir.path().c_str(), 0755); }  // nobody may look inside
  std::string Image(const std::string& name, const std::vector<uint8_t>& bytes, mode_t mode = 0644) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    // The mode is set after the bytes are written, so an image can be filled first and then made
    // read-only or unreadable. It also makes the mode exact, whatever the umask is.
    chmod(path.c_str(), mode);
    return path;
  }
  // As root the tests drop to nobody, who must be able to reach the images given.
  bool NobodyCanReachTheImages() const { return geteuid() != 0 || test::OthersCanReach(dir.path()); }
  test::TempDir dir;
};

// Only sector 0 is changed and no copy of the original boot sector is stored. A test that expects
// the original back has to put it into the image itself.
Fat12Image Infected() {
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.Put(0, test::Infect(image.BootSector(), 17));
  return image;
}

TEST_F(HostInputs, UnusableFilesAreRefusedByBothPrograms) {
  const std::string fifo = dir.File("fifo.img");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = dir.File("big.img");
  // Extends an empty file to 100 * 1048576 = 104857600 bytes, the size expected in the message
  // below, without writing any data.
  ASSERT_EQ(truncate(Image("big.img", {}).c_str(), 100 << 20), 0);
  // An empty scanSays leaves out the tsvr-scan half of the row, and asUser -1 asks for no change
  // of user. The two programs report differently: tsvr exits with 66 and writes to standard error,
  // tsvr-scan exits with 2 and puts an ERROR line on standard output.
  struct Case {
    std::string path, tsvrSays, scanSays;
    int asUser;
  } cases[] = {
      {dir.File("missing.img"), "No such file", "No such file", -1},
      {dir.path(), "is a directory", "", -1},  // a directory is searched by tsvr-scan
      {Image("empty.img", {}), "size 0 bytes is no known", "size 0 bytes is no known", -1},
      {Image("odd.img", std::vector<uint8_t>(1234, 0)), "size 1234 bytes is no known", "no known", -1},
      {big, "size 104857600 bytes is no known", "no known", -1},
      {fifo, "is neither an image file nor a block device", "neither an image file", -1},
      {Image("secret.img", Fat12Image::Make(Format::M144).bytes(), 0000), "Permission denied",
       "Permission denied", kNobody},
  };
  for (const Case& c : cases) {
    // Only this row is passed over, with a printed note. Skipping the whole test would also lose
    // the rows that need no other user.
    if (c.asUser >= 0 && !NobodyCanReachTheImages()) {
      std::printf("skipped %s: nobody cannot reach %s\n", c.path.c_str(), dir.path().c_str());
      continue;
    }
    ProcessResult r = RunProgram({"tsvr", "-a", c.path, "AVD"}, "", 10, c.asUser);
    EXPECT_EQ(r.exitCode, 66) << c.path << r.err;
    EXPECT_NE(r.err.find(c.path + ": " + c.tsvrSays), std::string::npos) << c.path << ": " << r.err;
    if (c.scanSays.empty()) continue;
    ProcessResult s = RunProgram({"tsvr-scan", c.path}, "", 10, c.asUser);
    EXPECT_EQ(s.exitCode, 2) << c.path;
    EXPECT_NE(s.out.find(c.path + ": ERROR "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(c.scanSays), std::string::npos) << s.out;
  }
}

TEST_F(HostInputs, AnImageThatMayNotBeWrittenIsWriteProtected) {
  if (!NobodyCanReachTheImages()) GTEST_SKIP() << "nobody cannot reach " << dir.path();
  const auto bytes = Infected().bytes();
  const std::string path = Image("locked.img", bytes, 0444);
  ProcessResult r = RunProgram({"tsvr", "-a", path, "AVD"}, "", 10, kNobody);
  EXPECT_NE(r.out.find("Disk is write protected!"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.exitCode, 2);  // unattended, the closed input at the prompt answered ESC
  EXPECT_EQ(test::ReadFile(path), bytes);
  // The second run keeps the current user and asks for read-only access itself. It must meet the
  // same write-protect message and leave the same bytes as the run refused by the file's mode.
  ProcessResult readOnly = RunProgram({"tsvr", "--read-only", "-a", path, "AVD"}, "", 10);
  EXPECT_NE(readOnly.out.find("Disk is write protected!"), std::string::npos);
  EXPECT_EQ(test::ReadFile(path), bytes);
}

// Moving a diskette's tab lets the drive write it: a key after the prompt opens the
// image afresh for writing, once its write permission is back.
TEST_F(HostInputs, AKeyAtTheWriteProtectPromptOpensTheImageAfreshForWriting) {
  Fat12Image infected = Infected();
  const Sector original = Fat12Image::Make(Format::M144).BootSector();
  // On a 1.44 MB diskette the two FATs of 9 sectors fill sectors 1 to 18 and the 14 root directory
  // sectors follow at 19 to 32. The original lies there unscrambled, so the cure can put it back
  // and the last check can compare sector 0 with it.
  infected.Put(32, original);  // the last root directory sector
  const std::string path = Image("tab.img", infected.bytes(), 0444);
  const ProcessResult r = test::RunWithSteps(
      {"tsvr", "-a", path},
      {{"", {}, "\r"},
       {"Disinfect? [y/n]", {}, "y"},
       {"or press ESC to abort disinfection.", [&] { chmod(path.c_str(), 0644); }, " "},
       {"Install Tessivar driver? [y/n]", {}, "n"},
       {"Please insert disk", {}, "\x1b"}});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("or press ESC to abort disinfection.\nVirus has been removed!\n"), std::string::npos)
      << r.out;
  // Equal first and last positions show that the protection message was not repeated after the
  // key, so the second attempt went through.
  EXPECT_EQ(r.out.find("Disk is write protected!"), r.out.rfind("Disk is write protected!")) << r.out;
  EXPECT_EQ(test::SectorOf(test::ReadFile(path), 0), original);
}

// Where no key can ever help, the prompt says so in one line and takes its ESC path
// without waiting: unattended, nothing is answered and the infection stays (exit 2).
TEST_F(HostInputs, WhereNoKeyCanHelpThePromptSaysSoAndGivesUp) {
  const std::vector<uint8_t> bytes = Infected().bytes();
  const std::string raw = Image("plain.img", bytes);
  const std::string gz = Image("packed.img", bytes);
  // gzip replaces packed.img with packed.img.gz, which is why the arguments below add the suffix.
  // The raw image is a separate file and stays usable for the other row.
  ASSERT_EQ(test::Shell("gzip -f " + gz), 0);
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"tsvr", "--read-only", "-a", raw, "AVD"}, "The image was opened with --read-only: nothing is written.\n"},
      {{"tsvr", "-a", gz + ".gz", "AVD"},
       "A compressed image is never written back: make a cured copy with tsvr-scan --cure-to DIR.\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    // The three lines are searched for as one string, so anything printed between the prompt, the
    // explanation and the abort would fail the test.
    EXPECT_NE(r.out.find(std::string("or press ESC to abort disinfection.\n") + c.line + "Disinfection aborted!\n"),
              std::string::npos)
        << r.out;
    // A run that reads a key from an ended input says so on standard error, so an empty standard
    // error shows that no read was tried.
    EXPECT_EQ(r.err, "") << "no key was waited for";
  }
  EXPECT_EQ(test::ReadFile(raw), bytes);
}

// A read-only mount refuses the write as the system's EROFS, not the file's permissions:
// the same write-protected road. The mount is made in a mount namespace of its own.
TEST_F(HostInputs, AnImageOnAReadOnlyMountIsWriteProtected) {
  // An ordinary user may not mount, so -r adds a user namespace in which that user is root. With
  // -m the mount is private to the command and disappears with it, leaving nothing to unmount.
  const std::string unshare = geteuid() == 0 ? "unshare -m" : "unshare -rm";
  const std::string mounted = dir.File("ro");
  ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
  // A trial run of the mounts alone, so that a host which forbids them skips the test instead of
  // failing it. Two steps are used because it is the remount that makes the bind mount read-only.
  if (test::Shell(unshare + " sh -c 'mount --bind " + dir.path() + " " + mounted + " && mount -o remount,bind,ro " +
                  mounted + "' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no read-only bind mount here (" << unshare << " and mount need root or user namespaces)";
  const std::vector<uint8_t> bytes = Infected().bytes();
  Image("ro.img", bytes);
  const std::string out = dir.File("transcript");
  // The keys are Enter, y to disinfect, ESC at the write-protect prompt and ESC at the next insert
  // prompt. The transcript is redirected outside the inner shell, so it is written through the
  // ordinary path and not the read-only mount. Without colour no escape sequences break up the
  // expected texts, and the pipeline's status is that of tsvr, its last command.
  const int code = test::Shell("printf '\\ry\\033\\033' | " + unshare + " sh -c 'mount --bind " + dir.path() + " " +
                               mounted + " && mount -o remount,bind,ro " + mounted + " && exec " + test::ProgramPath() +
                               " --color=never -a " + mounted + "/ro.img' >" + out + " 2>&1");
  const std::vector<uint8_t> said = test::ReadFile(out);
  const std::string transcript(said.begin(), said.end());
  EXPECT_EQ(code, 1) << transcript;
  EXPECT_NE(transcript.find("Disk is write protected!\nDisable write protection,\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Disinfection aborted!\nWarning! Virus not removed.\n"), std::string::npos) << transcript;
  EXPECT_EQ(test::ReadFile(dir.File("ro.img")), bytes);
}

TEST_F(HostInputs, PathsWithSpacesAndNonAscii) {
  // The escapes spell two accented letters in UTF-8. The characters after them, t and a full stop,
  // are no hex digits, so each escape ends where it should.
  const std::string path = Image("disk one \xc3\xa9t\xc3\xa9.img", Infected().bytes());
  ProcessResult r = RunProgram({"tsvr", "-a", path, "AVD"}, "", 10);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Virus has been removed!"), std::string::npos);
  // The scan must follow the cure: exit code 0 is expected because the infection is gone by then.
  // The name has to appear in the JSON as its raw bytes, not as escapes.
  ProcessResult s = RunProgram({"tsvr-scan", "--json", path});
  EXPECT_EQ(s.exitCode, 0) << s.out;
  EXPECT_NE(s.out.find("disk one \xc3\xa9t\xc3\xa9.img"), std::string::npos) << s.out;
}

TEST_F(HostInputs, AClosedInputAtEveryPromptEndsWithOne) {
  const Fat12Image damaged = test::Unsigned(Format::M144);
  struct Case {
    const char* prompt;
    std::vector<uint8_t> image;
    // The keys lead up to the row's prompt and stop there, so the input ends exactly at it: Enter
    // for the questions after the insert prompt, Enter and y for write protection, which shows
    // only once a write is tried.
    std::string keys;
    std::vector<std::string> extra;
    mode_t mode = 0644;
  } cases[] = {
      {"Press ENTER to continue or ESC to abort. ", Fat12Image::Make(Format::M144).bytes(), "", {}},
      {"Attempt repair? [y/n]", damaged.bytes(), "\r", {}},
      {"Disinfect? [y/n]", Infected().bytes(), "\r", {}},
      {"Install Tessivar driver? [y/n]", Fat12Image::Make(Format::M144).bytes(), "\r", {}},
      // A file's write protection may be lifted: the prompt waits for its key.
      {"Disk is write protected!", Infected().bytes(), "\ry", {}, 0444},
  };
  for (const Case& c : cases) {
    // The rows share one file name, so the row with mode 0444 has to stay last: an ordinary user
    // could not open that file for writing again to fill the next image.
    const std::string path = Image("closed.img", c.image, c.mode);
    std::vector<std::string> args = {"tsvr"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-a", path});
    ProcessResult r = RunProgram(args, c.keys, 10);
    EXPECT_EQ(r.exitCode, 1) << c.prompt << "\n" << r.out;
    EXPECT_NE(r.out.find(c.prompt), std::string::npos) << r.out;
    // The whole of standard error is compared. An attended run reports the ended input and exits
    // with 1, and no image may have changed by then.
    EXPECT_EQ(r.err, "tsvr: end of input while waiting for a key\n") << c.prompt;
    EXPECT_EQ(test::ReadFile(path), c.image) << c.prompt;
  }
  // The drive-not-ready prompt: the box is used up after the first diskette.
  const std::string path = Image("one.img", Fat12Image::Make(Format::M144).bytes());
  // Enter takes the only image, n declines the guard and the second Enter asks for a diskette that
  // is not there. The input ends at the prompt that follows.
  ProcessResult r = RunProgram({"tsvr", "-a", path}, "\rn\r", 10);
  EXPECT_NE(r.out.find("Drive not ready..."), std::string::npos);
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(HostInputs, SignalsAtAPromptRestoreTheTerminal) {
  for (const char* signal : {"SIGINT", "SIGTERM"}) {
    const std::string path = Image("signal.img", Fat12Image::Make(Format::M144).bytes());
    bool echo = false;
    // The signal is tied to the prompt's text, so it arrives while the program waits for a key.
    // The echo flag starts as false, so the check below passes only if echo was found switched on
    // afterwards.
    ProcessResult r = test::RunOnTerminal({"tsvr", "-a", path}, {"ESC to abort."}, {signal}, 10, &echo);
    // By the shell's convention a death by signal is 128 plus its number: 128 + 2 = 130 for SIGINT
    // and 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(r.exitCode, std::string(signal) == "SIGINT" ? 130 : 143) << r.out;
    EXPECT_TRUE(echo) << signal;
  }
}

TEST_F(HostInputs, AnImageHeldByAnotherTsvr) {
  const std::string path = Image("held.img", Fat12Image::Make(Format::M144).bytes());
  // flock takes an exclusive lock on a read-only descriptor too. The lock belongs to this opening
  // of the file, so a program opening the image for itself conflicts with it until the descriptor
  // is closed, which must wait for both runs.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(RunProgram({"tsvr", "-a", path, "AVD"}).exitCode, 75);
  // The triage neither locks nor minds a lock.
  EXPECT_EQ(RunProgram({"tsvr-scan", path}).exitCode, 0);
  close(fd);
}

}  // namespace
}  // namespace tsvr
