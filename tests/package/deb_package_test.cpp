// SPDX-License-Identifier: MIT
// The Debian package made by cpack from the build tree, as make package makes it: its
// files, its dependencies, its programs run from the unpacked tree, the same bytes from
// two runs, and lintian's opinion.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/package/shell.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Capture;
using test::Have;

// Two packages of the build tree, made a second apart as make package makes them.
class DebPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"})
      if (!Have(tool)) {
        skip_ = std::string(tool) + " is not installed";
        return;
      }
    dir_ = new test::TempDir;
    for (const char* out : {"first", "second"}) {
      if (std::string(out) == "second") std::this_thread::sleep_for(std::chrono::seconds(1));
      int status = -1;
      // The environment's SOURCE_DATE_EPOCH would win over the changelog's date.
      log_ += Capture("cd '" + dir_->path() + "' && umask 022 && env -u SOURCE_DATE_EPOCH cpack --config '" TSVR_BUILD_DIR
                      "/CPackConfig.cmake' -G DEB -B '" + dir_->File(out) + "' 2>&1",
                      &status);
      if (status != 0) return;
    }
    const std::string arch = Capture("dpkg --print-architecture | tr -d '\\n'");
    first_ = dir_->File("first/tessivar_1.3_" + arch + ".deb");
    second_ = dir_->File("second/tessivar_1.3_" + arch + ".deb");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(std::filesystem::exists(first_)) << first_ << "\n" << log_;
    ASSERT_TRUE(std::filesystem::exists(second_)) << second_ << "\n" << log_;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::string skip_, log_, first_, second_;
};

TEST_F(DebPackage, HoldsBothProgramsThatRunUnpacked) {
  const std::string files = Capture("dpkg-deb -c '" + first_ + "'");
  for (const char* path :
       {"./usr/bin/tsvr", "./usr/bin/tsvr-scan", "./usr/share/man/man1/tsvr.1.gz",
        "./usr/share/man/man1/tsvr-scan.1.gz", "./usr/share/doc/tessivar/copyright",
        "./usr/share/doc/tessivar/changelog.gz", "./usr/share/doc/tessivar/README.md",
        "./usr/share/doc/tessivar/docs/tsvr-scan.schema.json",
        "./usr/share/doc/tessivar/docs/tsvr-scan-fields.md",
        "./usr/share/bash-completion/completions/tsvr",
        "./usr/share/bash-completion/completions/tsvr-scan", "./usr/share/lintian/overrides/tessivar"})
    EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
  EXPECT_EQ(files.find(".1\n"), std::string::npos) << "a manual page not compressed\n" << files;
  // Every file the installed README links to is where the link points.
  const std::string readme = Capture("dpkg-deb --fsys-tarfile '" + first_ +
                                     "' | tar -xOf - ./usr/share/doc/tessivar/README.md");
  static const std::regex link(R"(\]\((docs/[^)#]+)\))");
  size_t links = 0;
  for (auto m = std::sregex_iterator(readme.begin(), readme.end(), link); m != std::sregex_iterator(); ++m, ++links)
    EXPECT_NE(files.find("./usr/share/doc/tessivar/" + (*m)[1].str() + "\n"), std::string::npos) << (*m)[1];
  EXPECT_GE(links, 3u) << "the README's links to docs/ were not found";

  // The libraries the programs link or load, and no tool of the tests.
  const std::string depends = Capture("dpkg-deb -f '" + first_ + "' Depends");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  std::istringstream dlopened(TSVR_DLOPENED);
  for (std::string soname; dlopened >> soname;) {
    const std::string owner = Capture("dpkg-query -S '*/" + soname + "' | sed -n '1s/[:,].*//p' | tr -d '\\n'");
    EXPECT_NE(depends.find(owner), std::string::npos) << soname << " (" << owner << ")\n" << depends;
  }
  for (const char* test_only : {"gtest", "gmock", "benchmark", "unicorn", "qemu", "clang", "mtools",
                                "dosfstools", "syslinux", "chromium", "bochs", "python"})
    EXPECT_EQ(depends.find(test_only), std::string::npos) << depends;

  const std::string root = dir_->File("root");
  ASSERT_EQ(test::Shell("dpkg-deb -x '" + first_ + "' '" + root + "'"), 0);
  test::Fat12Image image = test::Fat12Image::Make(test::Format::M144);
  image.Put(0, test::Infect(image.BootSector(), 17));
  test::WriteFile(dir_->File("infected.img"), image.bytes());
  const test::ProcessResult scan =
      test::RunProgram({root + "/usr/bin/tsvr-scan", "--no-summary", dir_->File("infected.img")});
  EXPECT_EQ(scan.exitCode, 1) << scan.err;
  EXPECT_EQ(scan.out, dir_->File("infected.img") + ": Form.A FOUND\n");
  EXPECT_EQ(test::RunProgram({root + "/usr/bin/tsvr", "-V"}).exitCode, 0);
  if (Have("man")) {
    for (const char* page : {"tsvr.1.gz", "tsvr-scan.1.gz"})
      EXPECT_EQ(Capture("MANWIDTH=80 man --warnings -l '" + root + "/usr/share/man/man1/" + page +
                        "' 2>&1 >/dev/null"),
                "")
          << page;
  }
}

// Nothing of the moment or of the one who packs gets in: times, owners, modes and the
// order of the files are the same in every run.
TEST_F(DebPackage, TwoRunsGiveTheSameBytes) {
  EXPECT_TRUE(test::ReadFile(first_) == test::ReadFile(second_))
      << "dpkg-deb -c of each:\n" << Capture("dpkg-deb -c '" + first_ + "'") << "\n"
      << Capture("dpkg-deb -c '" + second_ + "'");

  // Every entry, of the ar container and of the file tree, owned by root and dated by
  // the changelog's latest entry.
  const auto when = [](const char* format) {
    return Capture("date -u -d @\"$(dpkg-parsechangelog -l '" TSVR_BUILD_DIR
                   "/debian/changelog' -S Timestamp)\" '" + std::string(format) + "' | tr -d '\\n'");
  };
  const std::string date = when("+%Y-%m-%d %H:%M");
  ASSERT_EQ(date.size(), 16u) << date;
  std::istringstream entries(Capture("dpkg-deb -c '" + first_ + "'"));
  int count = 0;
  for (std::string line; std::getline(entries, line); ++count) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    EXPECT_NE(line.find(" " + date + " "), std::string::npos) << date << "\n" << line;
    EXPECT_TRUE(line.starts_with("drwxr-xr-x ") || line.starts_with("-rw-r--r-- ") ||
                line.starts_with("-rwxr-xr-x "))
        << line;
  }
  EXPECT_GT(count, 10);
  const std::string time = when("+%H:%M %Y");
  std::istringstream members(Capture("ar tv '" + first_ + "'"));
  count = 0;
  for (std::string line; std::getline(members, line); ++count) {
    EXPECT_TRUE(line.starts_with("rw-r--r-- 0/0 ")) << line;
    EXPECT_NE(line.find(" " + time + " "), std::string::npos) << time << "\n" << line;
  }
  EXPECT_EQ(count, 3);
}

TEST_F(DebPackage, LintianNamesNoHardeningTagAndNoError) {
  if (!Have("lintian")) GTEST_SKIP() << "lintian is not installed";
  int status = -1;
  const std::string said =
      Capture("lintian --pedantic --display-info --fail-on error '" + first_ + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("E: "), std::string::npos) << said;
  EXPECT_EQ(said.find("hardening-"), std::string::npos) << said;
}

}  // namespace
}  // namespace tsvr
