// SPDX-License-Identifier: MIT
// Diskettes guarded by the built tsvr, booted on QEMU's PC with its own BIOS: the
// guard's title, then the diskette's own boot code; a changed boot sector warns.
#include <gtest/gtest.h>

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

class GuardOnQemu : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!QemuPc::Available(&why)) GTEST_SKIP() << "no QEMU check: " << why;
  }
  // Installs the guard with an unattended run.
  void Guard(const std::string& image) {
    test::ProcessResult r = test::RunProgram({"tsvr", "-a", image, "AVD"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Tessivar driver has been installed!"), std::string::npos) << r.out;
  }
  // Boots the image and waits for each text in turn.
  void BootAndSee(const std::string& image, const std::vector<std::string>& texts,
                  QemuPc::Options options = {}) {
    QemuPc pc(image, options);
    std::string error;
    ASSERT_TRUE(pc.Start(&error)) << error;
    for (const std::string& text : texts)
      ASSERT_TRUE(pc.WaitForText(text, kBootLimit))
          << "\"" << text << "\" did not appear:\n" << pc.LastScreen() << pc.Log();
    pc.Stop();
  }
  test::TempDir dir;
};

TEST_F(GuardOnQemu, MkfsDisketteBootsItsOwnCodeAfterTheGuardAndWarnsWhenChanged) {
  const std::string image = dir.File("mkfs.img");
  ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + image + " 1440 >/dev/null"), 0);
  ASSERT_NO_FATAL_FAILURE(Guard(image));
  ASSERT_NO_FATAL_FAILURE(BootAndSee(image, {kTitle, "This is not a bootable disk"}));

  std::vector<uint8_t> bytes = test::ReadFile(image);
  bytes[400] ^= 0xFF;  // behind the loader's code: it still loads the guard
  test::WriteFile(image, bytes);
  BootAndSee(image, {"disinfect this diskette now? [Y/N]"});
}

// mformat's boot sector, replaced by syslinux's: the guard hands over to syslinux.
TEST_F(GuardOnQemu, SyslinuxDisketteBootsSyslinuxAfterTheGuard) {
  const std::string image = dir.File("syslinux.img");
  ASSERT_EQ(Shell("mformat -f 1440 -C -i " + image + " :: && syslinux --install " + image), 0)
      << "mtools and syslinux are needed";
  ASSERT_NO_FATAL_FAILURE(Guard(image));
  QemuPc::Options options;
  options.memoryMb = 32;  // syslinux wants more than 1 MB to get past its banner
  BootAndSee(image, {kTitle, "SYSLINUX"}, options);
}

}  // namespace
}  // namespace tsvr

namespace tsvr {
namespace {

// The guard file deleted as a DOS user deletes a file, then the guard installed again:
// the diskette still boots its own code, or the generic boot sector's when a new file
// took the old guard file's clusters; never the loader round in circles.
TEST_F(GuardOnQemu, GuardFileDeletedThenGuardedAgainBootsTheDisketteNotTheLoader) {
  struct Case {
    const char* what;
    const char* afterDelete;  // run on the image after the guard file went
    const char* transcript;
    const char* bootText;
    bool originalSurvives;
  } cases[] = {
      {"old clusters whole", "true", "Original boot sector found in the old driver file.",
       "This is not a bootable disk", true},
      {"old clusters reused", "head -c 8192 /dev/zero | tr '\\0' 'x' > F && mcopy -i IMG F ::F",
       "The generic boot sector will be saved in its place.", "Not a bootable disk. Replace",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir.File("again.img");
    ASSERT_EQ(Shell("rm -f " + image + " && mkfs.fat -C -F 12 " + image + " 1440 >/dev/null"), 0);
    std::vector<uint8_t> original = test::ReadFile(image);
    original.resize(512);
    ASSERT_NO_FATAL_FAILURE(Guard(image));
    std::string afterDelete = c.afterDelete;
    for (size_t at; (at = afterDelete.find("IMG")) != std::string::npos;)
      afterDelete.replace(at, 3, image);
    ASSERT_EQ(Shell("cd " + dir.File(".") + " && mattrib -i " + image +
                    " -r -s -h ::TESSIVAR.SYS && mdel -i " + image + " ::TESSIVAR.SYS && " +
                    afterDelete),
              0)
        << "mtools are needed";
    test::ProcessResult r = test::RunProgram({"tsvr", "-a", image, "AVD"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find(c.transcript), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("Tessivar driver has been installed!"), std::string::npos) << r.out;
    const std::vector<uint8_t> bytes = test::ReadFile(image);
    const size_t saved = (bytes[62] + 256u * bytes[63] + 7) * 512;
    if (c.originalSurvives) {
      EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin() + long(saved)))
          << "the saved boot sector is the diskette's own, byte for byte";
    }
    BootAndSee(image, {kTitle, c.bootText});
  }
}

}  // namespace
}  // namespace tsvr
