// SPDX-License-Identifier: MIT
// The built tsvr on images made by mkfs.fat and mtools, where a slip loses a user's
// data: a file beside an original put back, a geometry that does not fit, an image
// named twice, write protection from the host, the ended input of an unattended run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::ProcessResult;
using test::RunProgram;

constexpr int kFormA = 17;

class HostSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::Shell("{ export PATH=$PATH:/usr/sbin:/sbin; command -v mkfs.fat && command -v "
                    "fsck.fat && command -v mcopy && command -v mtype; } >/dev/null") != 0)
      GTEST_SKIP() << "needs mkfs.fat and fsck.fat (dosfstools) and mtools";
  }
  std::string Mkfs(const std::string& name) {
    const std::string path = dir.File(name);
    EXPECT_EQ(test::Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -i 1234ABCD " + path +
                          " 1440 >/dev/null"),
              0);
    return path;
  }
  test::TempDir dir;
};

TEST_F(HostSafety, AFileBesideTheOriginalPutBackReadsBackUnchanged) {
  // A diskette holding a 20 KiB file; its boot sector kept in logical sector 25, and in
  // sector 0 a copy carrying the signature of Form.A whose root directory says 112
  // entries: a layout whose data area starts inside the real root directory.
  const std::string image = Mkfs("v.img");
  std::vector<uint8_t> file(20 * 1024);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + i / 512);
  test::WriteFile(dir.File("f.bin"), file);
  ASSERT_EQ(test::Shell("mcopy -i " + image + " " + dir.File("f.bin") + " ::F.BIN"), 0);
  std::vector<uint8_t> bytes = test::ReadFile(image);
  Sector original;
  std::copy_n(bytes.begin(), 512, original.begin());
  Sector virus = test::Infect(original, kFormA);
  virus[17] = 112, virus[18] = 0;
  std::copy(original.begin(), original.end(), bytes.begin() + 25 * 512);
  std::copy(virus.begin(), virus.end(), bytes.begin());
  test::WriteFile(image, bytes);

  ProcessResult r = RunProgram({"tsvr", "-a", image, "AVD"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Original boot sector found.\nVirus has been removed!\n"
                       "Tessivar driver has been installed!\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(test::Shell("mtype -i " + image + " ::F.BIN > " + dir.File("back.bin")), 0);
  EXPECT_EQ(test::ReadFile(dir.File("back.bin")), file);
  EXPECT_EQ(test::Shell("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + image + " >/dev/null 2>&1"), 0);
  const std::vector<uint8_t> after = test::ReadFile(image);
  EXPECT_TRUE(std::equal(after.begin() + 11, after.begin() + 62, original.begin() + 11))
      << "the loader carries the original's parameter block";
}

TEST_F(HostSafety, AGeometryThatDoesNotFitTheFileIsRefused) {
  const std::string image = Mkfs("g.img");
  const auto before = test::ReadFile(image);
  ProcessResult r = RunProgram({"tsvr", "--geometry=1024/255/63", "-a", image, "AVD"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err, "tsvr: " + image + ": size 1474560 bytes does not fit --geometry=1024/255/63, "
                   "which gives 8422686720 bytes\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::ReadFile(image), before);
  // The geometry of the file's own size is taken.
  EXPECT_EQ(RunProgram({"tsvr", "--geometry=80/2/18", "-a", image, "AVD"}).exitCode, 0);
  EXPECT_EQ(std::filesystem::file_size(image), 1474560u);
}

TEST_F(HostSafety, TheSameImageTwiceIsSaidSo) {
  const std::string image = Mkfs("one.img");
  const auto before = test::ReadFile(image);
  const std::string link = dir.File("link.img"), hard = dir.File("hard.img");
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(image.c_str(), hard.c_str()), 0);
  const std::string other = Mkfs("other.img");
  const std::vector<std::vector<std::string>> cases = {
      {"-a", image, "-a", image},
      {"-a", image, "-a", other, "-a", link},
      {"-a", hard, "-b", image},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tsvr"};
    args.insert(args.end(), c.begin(), c.end());
    args.push_back("AVD");
    ProcessResult r = RunProgram(args);
    const std::string first = c[1], second = c[c.size() - 1];
    EXPECT_EQ(r.exitCode, 64) << second;
    EXPECT_EQ(r.err, "tsvr: " + first + " and " + second + ": the same image given twice\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(test::ReadFile(image), before);
}

TEST_F(HostSafety, UnattendedRunsTellTheOutcomeOfAnEndedInputOrAProtectedImage) {
  // An image without any write permission bit is write-protected, for root as well;
  // unattended, the ended input answers the prompt with ESC and the code says 2.
  const std::string locked = Mkfs("locked.img");
  std::vector<uint8_t> bytes = test::ReadFile(locked);
  Sector boot;
  std::copy_n(bytes.begin(), 512, boot.begin());
  boot = test::Infect(boot, kFormA);
  std::copy(boot.begin(), boot.end(), bytes.begin());
  test::WriteFile(locked, bytes);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  const std::string damaged = Mkfs("damaged.img");
  std::vector<uint8_t> unsigned_ = test::ReadFile(damaged);
  unsigned_[510] = unsigned_[511] = 0;
  test::WriteFile(damaged, unsigned_);
  struct Case {
    std::string path;
    int code;
    std::string shown;
  } cases[] = {
      {locked, 2, "Disk is write protected!\n"},
      {damaged, 5, "Attempt repair? [y/n]\nDisk not repaired!\n"},
  };
  for (const Case& c : cases) {
    const auto before = test::ReadFile(c.path);
    ProcessResult r = RunProgram({"tsvr", "-a", c.path, "AVD"});
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "tsvr: end of input while waiting for a key: answered as ESC\n");
    EXPECT_EQ(test::ReadFile(c.path), before);
  }
}

}  // namespace
}  // namespace tsvr
