// SPDX-License-Identifier: MIT
// The Debian package made by cpack from the build tree: its files, its dependencies,
// its programs run from the unpacked tree, and lintian's opinion.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/package/shell.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Capture;
using test::Have;

// Builds the package into a temporary directory, then checks it in stages: the archive's listing,
// the README's links, the dependencies, and the programs and manual pages from an unpacked copy.
// Each stage works on the one .deb found at the start, so a failed build ends the test with
// cpack's log. Nothing is installed on the machine. Missing build tools skip the test, while a
// missing man or lintian drops only its own checks.
TEST(DebPackage, HoldsBothProgramsThatRunUnpacked) {
  for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  test::TempDir dir;
  int status = -1;
  const std::string log = Capture("cpack --config '" TSVR_BUILD_DIR "/CPackConfig.cmake' -G DEB -B '" +
                                      dir.path() + "/out' 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << log;
  std::string deb;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("out")))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_NE(deb, "") << log;
  // The newline is stripped because the architecture becomes part of the expected file name.
  const std::string arch = Capture("dpkg --print-architecture | tr -d '\\n'");
  // The version is written out here, so it has to change along with the package's.
  EXPECT_EQ(std::filesystem::path(deb).filename(), "tessivar_1.3_" + arch + ".deb");

  const std::string files = Capture("dpkg-deb -c '" + deb + "'");
  // The listing ends each line with the path, so the added newline makes the match reach the end:
  // tsvr-scan cannot stand in for tsvr.
  for (const char* path :
       {"./usr/bin/tsvr", "./usr/bin/tsvr-scan", "./usr/share/man/man1/tsvr.1.gz",
        "./usr/share/man/man1/tsvr-scan.1.gz", "./usr/share/doc/tessivar/copyright",
        "./usr/share/doc/tessivar/changelog.gz", "./usr/share/doc/tessivar/README.md",
        "./usr/share/doc/tessivar/docs/tsvr-scan.schema.json",
        "./usr/share/doc/tessivar/docs/tsvr-scan-fields.md",
        "./usr/share/bash-completion/completions/tsvr",
        "./usr/share/bash-completion/completions/tsvr-scan"})
    EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
  EXPECT_EQ(files.find(".1\n"), std::string::npos) << "a manual page not compressed\n" << files;
  // Every file the installed README links to is where the link points.
  const std::string readme = Capture("dpkg-deb --fsys-tarfile '" + deb +
                                     "' | tar -xOf - ./usr/share/doc/tessivar/README.md");
  // Captures the path of a Markdown link into docs/; a link with a # part does not match and is
  // not counted.
  static const std::regex link(R"(\]\((docs/[^)#]+)\))");
  size_t links = 0;
  for (auto m = std::sregex_iterator(readme.begin(), readme.end(), link); m != std::sregex_iterator(); ++m, ++links)
    EXPECT_NE(files.find("./usr/share/doc/tessivar/" + (*m)[1].str() + "\n"), std::string::npos) << (*m)[1];
  // Without a minimum, a pattern that matched nothing would pass the loop above.
  EXPECT_GE(links, 3u) << "the README's links to docs/ were not found";

  // The libraries the programs link, and no tool of the tests.
  const std::string depends = Capture("dpkg-deb -f '" + deb + "' Depends");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  for (const char* test_only : {"gtest", "gmock", "benchmark", "unicorn", "qemu", "clang", "mtools",
                                "dosfstools", "syslinux", "chromium", "bochs", "python"})
    EXPECT_EQ(depends.find(test_only), std::string::npos) << depends;

  const std::string root = dir.File("root");
  // Extracts the files only: no root rights are needed and no maintainer scripts run.
  ASSERT_EQ(test::Shell("dpkg-deb -x '" + deb + "' '" + root + "'"), 0);
  test::Fat12Image image = test::Fat12Image::Make(test::Format::M144);
  // The infected sector is made from the image's own boot sector and written back as sector 0.
  image.Put(0, test::Infect(image.BootSector(), 17));
  test::WriteFile(dir.File("infected.img"), image.bytes());
  const test::ProcessResult scan =
      test::RunProgram({root + "/usr/bin/tsvr-scan", "--no-summary", dir.File("infected.img")});
  // A finding gives exit code 1, so 0 would mean the infection was missed.
  EXPECT_EQ(scan.exitCode, 1) << scan.err;
  // The output is compared whole, which works because --no-summary leaves just the line for the
  // file.
  EXPECT_EQ(scan.out, dir.File("infected.img") + ": Form.A FOUND\n");
  EXPECT_EQ(test::RunProgram({root + "/usr/bin/tsvr", "-V"}).exitCode, 0);
  if (Have("man")) {
    // The order of the redirections matters: stderr goes to the capture first, then stdout is
    // discarded, so only warnings remain. The fixed width keeps them independent of the terminal.
    for (const char* page : {"tsvr.1.gz", "tsvr-scan.1.gz"})
      EXPECT_EQ(Capture("MANWIDTH=80 man --warnings -l '" + root + "/usr/share/man/man1/" + page +
                        "' 2>&1 >/dev/null"),
                "")
          << page;
  }

  // Returns rather than skips, so the checks already made still count; anything added below would
  // run only where lintian is installed.
  if (!Have("lintian")) return;
  // Errors fail; the warnings and notes it may give are printed with them.
  const std::string said = Capture("lintian --fail-on error '" + deb + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("\nE: "), std::string::npos) << said;
}

}  // namespace
}  // namespace tsvr
