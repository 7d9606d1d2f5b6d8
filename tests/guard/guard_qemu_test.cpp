// SPDX-License-Identifier: MIT
// Diskettes guarded by the built tsvr, booted on QEMU's PC with its own BIOS: the
// guard's title, then the diskette's own boot code; a changed boot sector warns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/boot/qemu_pc.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using namespace std::chrono_literals;
using test::QemuPc;
using test::Shell;

constexpr auto kBootLimit = 5000ms;
constexpr const char* kTitle = "Safe Diskette Boot System";
constexpr const char* kOwnBootCode = "This is not a bootable disk";

// Every step a test takes is written down as it goes (the commands, the transcripts of
// tsvr, what the tools said), and each failure shows the whole of it: a failure names
// its cause, not only the last step.
class GuardOnQemu : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!QemuPc::Available(&why)) GTEST_SKIP() << "no QEMU check: " << why;
  }
  // A shell command, its output kept; its exit code.
  int Run(const std::string& command) {
    const std::string out = dir.File("step.out");
    const int code = Shell("(" + command + ") >" + out + " 2>&1");
    const std::vector<uint8_t> said = test::ReadFile(out);
    log += "$ " + command + "\n" + std::string(said.begin(), said.end()) + "(exit " +
           std::to_string(code) + ")\n";
    return code;
  }
  // A fresh mkfs.fat diskette with the volume serial given (a random one may hold bytes
  // that read as an interrupt call).
  void Mkfs(const std::string& image, const std::string& serial = "5EEDF00D") {
    ASSERT_EQ(Run("rm -f " + image + " && mkfs.fat -C -F 12 -i " + serial + " " + image + " 1440"), 0) << log;
  }
  // Runs tsvr unattended on the image; its transcript.
  std::string Tsvr(const std::string& image, int expectedExit = 0) {
    test::ProcessResult r = test::RunProgram({"tsvr", "-a", image, "AVD"});
    log += "$ tsvr -a " + image + " AVD\n" + r.out + r.err + "(exit " + std::to_string(r.exitCode) + ")\n";
    EXPECT_EQ(r.exitCode, expectedExit) << log;
    return r.out;
  }
  // Installs the guard with an unattended run.
  void Guard(const std::string& image) {
    const std::string out = Tsvr(image);
    ASSERT_NE(out.find("Tessivar driver has been installed!"), std::string::npos) << log;
  }
  // Waits for each text in turn on the running PC.
  void See(QemuPc& pc, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
      ASSERT_TRUE(pc.WaitForText(text, kBootLimit))
          << "\"" << text << "\" did not appear:\n" << pc.LastScreen() << pc.Log() << log;
  }
  // Boots the image and waits for each text in turn.
  void BootAndSee(const std::string& image, const std::vector<std::string>& texts,
                  QemuPc::Options options = {}) {
    QemuPc pc(image, options);
    std::string error;
    ASSERT_TRUE(pc.Start(&error)) << error << log;
    See(pc, texts);
    pc.Stop();
  }
  test::TempDir dir;
  std::string log;
};

TEST_F(GuardOnQemu, MkfsDisketteBootsItsOwnCodeAfterTheGuardAndWarnsWhenChanged) {
  const std::string image = dir.File("mkfs.img");
  ASSERT_NO_FATAL_FAILURE(Mkfs(image));
  ASSERT_NO_FATAL_FAILURE(Guard(image));
  ASSERT_NO_FATAL_FAILURE(BootAndSee(image, {kTitle, kOwnBootCode}));

  std::vector<uint8_t> bytes = test::ReadFile(image);
  bytes[400] ^= 0xFF;  // behind the loader's code: it still loads the guard
  test::WriteFile(image, bytes);
  BootAndSee(image, {"disinfect this diskette now? [Y/N]"});
}

// The diskette's own code waits for a key and reboots through INT 19h. The second boot
// reads the diskette afresh, goes through the guard again (which learnt the BIOS's disk
// entry on the first) and hands over to the saved boot sector once more: changed on
// the image between the boots, it shows that it was read again, not left in memory.
TEST_F(GuardOnQemu, AWarmRebootBootsThroughTheGuardAgain) {
  const std::string image = dir.File("twice.img");
  ASSERT_NO_FATAL_FAILURE(Mkfs(image));
  ASSERT_NO_FATAL_FAILURE(Guard(image));
  QemuPc pc(image);
  std::string error;
  ASSERT_TRUE(pc.Start(&error)) << error << log;
  ASSERT_NO_FATAL_FAILURE(See(pc, {kTitle, kOwnBootCode}));
  std::vector<uint8_t> bytes = test::ReadFile(image);
  const size_t guardStart = bytes[62] + 256u * bytes[63];
  EXPECT_EQ(bytes[guardStart * 512 + 0x38], 0) << "the first start learnt the disk entry";
  const auto saved = bytes.begin() + long((guardStart + 7) * 512);
  const auto text = std::search(saved, saved + 512, kOwnBootCode, kOwnBootCode + 4);
  ASSERT_NE(text, saved + 512);
  std::copy_n("THIS", 4, text);
  test::WriteFile(image, bytes);
  ASSERT_TRUE(pc.SendKey("spc"));
  ASSERT_NO_FATAL_FAILURE(See(pc, {"THIS is not a bootable disk", kTitle}));
  pc.Stop();
}

// mformat's boot sector, replaced by syslinux's: the guard hands over to syslinux.
TEST_F(GuardOnQemu, SyslinuxDisketteBootsSyslinuxAfterTheGuard) {
  const std::string image = dir.File("syslinux.img");
  ASSERT_EQ(Run("mformat -f 1440 -C -N 5EEDF00D -i " + image + " :: && syslinux --install " + image), 0)
      << "mtools and syslinux are needed\n" << log;
  ASSERT_NO_FATAL_FAILURE(Guard(image));
  QemuPc::Options options;
  options.memoryMb = 32;  // syslinux wants more than 1 MB to get past its banner
  BootAndSee(image, {kTitle, "SYSLINUX"}, options);
}

// The guard file deleted as a DOS user deletes a file, then the guard installed again:
// the diskette still boots its own code, or the generic boot sector's when a new file
// took the old guard file's clusters; never the loader round in circles. The serial
// 0021CD00 reads as INT 21h to the heuristics: the diskette's own known code and the
// loader carrying it stay clean all the same (a random serial once did so 2 times in
// 10,000, and this test failed at its first check).
TEST_F(GuardOnQemu, GuardFileDeletedThenGuardedAgainBootsTheDisketteNotTheLoader) {
  struct Case {
    const char* what;
    const char* afterDelete;  // run on the image after the guard file went
    const char* transcript;
    const char* bootText;
    bool originalSurvives;
  } cases[] = {
      {"old clusters whole", "true", "Original boot sector found in the old driver file.",
       kOwnBootCode, true},
      {"old clusters reused", "head -c 8192 /dev/zero | tr '\\0' 'x' > F && mcopy -i IMG F ::F",
       "The generic boot sector will be saved in its place.", "Not a bootable disk. Replace",
       false},
  };
  for (const char* serial : {"5EEDF00D", "0021CD00"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", serial " + serial);
      log.clear();
      const std::string image = dir.File("again.img");
      ASSERT_NO_FATAL_FAILURE(Mkfs(image, serial));
      std::vector<uint8_t> original = test::ReadFile(image);
      original.resize(512);
      ASSERT_NO_FATAL_FAILURE(Guard(image));
      std::string afterDelete = c.afterDelete;
      for (size_t at; (at = afterDelete.find("IMG")) != std::string::npos;)
        afterDelete.replace(at, 3, image);
      ASSERT_EQ(Run("cd " + dir.File(".") + " && mattrib -i " + image + " -r -s -h ::TESSIVAR.SYS && mdel -i " +
                    image + " ::TESSIVAR.SYS && " + afterDelete),
                0)
          << "mtools are needed\n" << log;
      const std::string out = Tsvr(image);
      ASSERT_NE(out.find(c.transcript), std::string::npos) << log;
      ASSERT_NE(out.find("Tessivar driver has been installed!"), std::string::npos) << log;
      const std::vector<uint8_t> bytes = test::ReadFile(image);
      const size_t saved = (bytes[62] + 256u * bytes[63] + 7) * 512;
      if (c.originalSurvives) {
        EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin() + long(saved)))
            << "the saved boot sector is the diskette's own, byte for byte\n" << log;
      }
      BootAndSee(image, {kTitle, c.bootText});
    }
  }
}

}  // namespace
}  // namespace tsvr
