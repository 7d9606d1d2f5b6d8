// SPDX-License-Identifier: MIT
// The built tsvr puts the guard on diskettes made by mkfs.fat and takes it off again;
// fsck.fat and mtools, which nobody here wrote, judge the FAT12 it leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::ProcessResult;
using test::RunProgram;
using test::Shell;
using test::ShellOutput;

// fsck.fat -n finds nothing to mend: exit 0 and no message beyond its summary line.
void ExpectSoundFat12(const std::string& image) {
  int code = -1;
  const std::string report = ShellOutput("fsck.fat -n " + image, &code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_EQ(report.find("differ"), std::string::npos) << report;
  EXPECT_EQ(report.find("Reclaim"), std::string::npos) << report;
}

TEST(GuardOnMkfsImages, InstalledAndRemovedGuardLeavesSoundFat12) {
  test::TempDir dir;
  for (int kilobytes : {360, 720, 1200, 1440}) {
    SCOPED_TRACE(kilobytes);
    const std::string image = dir.File(std::to_string(kilobytes) + ".img");
    ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + image + " " + std::to_string(kilobytes) + " >/dev/null"), 0);
    const std::vector<uint8_t> before = test::ReadFile(image);

    ProcessResult r = RunProgram({"tsvr", "-a", image}, "\ny\x1b");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("Boot sector is not infected....\nInstall Tessivar driver? [y/n]\n"
                         "Tessivar driver has been installed!\nRescanning...\n"
                         "Boot sector is not infected....\nProcessing of this disk is complete.\n"),
              std::string::npos)
        << r.out;
    ExpectSoundFat12(image);
    const std::string listing = ShellOutput("mdir -a -i " + image + " ::");
    EXPECT_NE(listing.find("TESSIVAR SYS      4096 1999-05-13  10:28"), std::string::npos) << listing;
    EXPECT_EQ(ShellOutput("mdir -i " + image + " ::").find("TESSIVAR"), std::string::npos)
        << "hidden from a plain listing";
    const std::string attributes = ShellOutput("mattrib -i " + image + " ::/TESSIVAR.SYS");
    EXPECT_NE(attributes.find("SHR"), std::string::npos) << attributes;  // system, hidden, read-only

    r = RunProgram({"tsvr", "-a", image}, "\nmy\x1b");
    EXPECT_NE(r.out.find("Tessivar driver has been removed!\nRescanning..."), std::string::npos)
        << r.out;
    ExpectSoundFat12(image);
    const std::vector<uint8_t> after = test::ReadFile(image);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 512, after.begin()))
        << "the boot sector is the one before installation";
  }
}

}  // namespace
}  // namespace tsvr
