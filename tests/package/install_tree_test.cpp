// SPDX-License-Identifier: MIT
// make install and make uninstall (cmake/install_tree.cmake) with a PREFIX in a
// temporary folder: uninstalling takes away what installing put, the folders it made
// included, and nothing that was there before or came later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/package/shell.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

namespace fs = std::filesystem;

std::string InstallTree(const std::string& action, const std::string& prefix) {
  int status = -1;
  const std::string log = test::Capture("'" TSVR_CMAKE "' -DACTION=" + action + " -DBUILD='" TSVR_BUILD_DIR
                                        "' -DPREFIX='" + prefix + "' -P '" TSVR_SOURCE_DIR
                                        "/cmake/install_tree.cmake' 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << action << "\n" << log;
  return log;
}

// Every path below `root`, relative to it; folders end in '/'.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> paths;
  if (!fs::exists(root)) return paths;
  for (const auto& e : fs::recursive_directory_iterator(root))
    paths.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  return paths;
}

unsigned Mode(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

TEST(InstallTree, UninstallTakesAwayWhatInstallPutAndKeepsTheRest) {
  test::TempDir dir;
  const std::string prefix = dir.File("prefix");
  // Someone else's: a program in bin, and an empty folder.
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/share/man");
  test::WriteFile(prefix + "/bin/other", {'x'});
  const std::set<std::string> before = Tree(prefix);

  // Twice: the second install notes nothing new and forgets nothing of the first. A
  // umask that would hide the folders from other users does not reach them.
  ::umask(077);
  InstallTree("install", prefix);
  InstallTree("install", prefix);
  ::umask(022);
  for (const char* file : {"bin/tsvr", "bin/tsvr-scan", "share/man/man1/tsvr.1", "share/man/man1/tsvr-scan.1",
                           "share/doc/tessivar/README.md", "share/bash-completion/completions/tsvr-scan"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
  EXPECT_EQ(Mode(prefix + "/bin/tsvr-scan"), 0755u);
  for (const char* folder : {"share/man/man1", "share/doc", "share/doc/tessivar", "share/bash-completion/completions"})
    EXPECT_EQ(Mode(prefix + "/" + folder), 0755u) << folder;
  // Something of someone else's arrives in a folder the install made.
  test::WriteFile(prefix + "/share/bash-completion/completions/other", {'y'});

  InstallTree("uninstall", prefix);
  std::set<std::string> expected = before;
  expected.insert({"share/bash-completion/", "share/bash-completion/completions/",
                   "share/bash-completion/completions/other"});
  EXPECT_EQ(Tree(prefix), expected);
}

TEST(InstallTree, UninstallOfAFreshPrefixLeavesNothing) {
  test::TempDir dir;
  const std::string prefix = dir.File("new/prefix");
  fs::create_directories(dir.File("new"));
  InstallTree("install", prefix);
  EXPECT_TRUE(fs::is_regular_file(prefix + "/bin/tsvr"));
  EXPECT_EQ(Mode(prefix), 0755u);
  const std::string log = InstallTree("uninstall", prefix);
  EXPECT_FALSE(fs::exists(prefix)) << log;
  EXPECT_TRUE(fs::is_directory(dir.File("new")));
  // Nothing left to do a second time, and nothing failed.
  InstallTree("uninstall", prefix);
}

}  // namespace
}  // namespace tsvr
