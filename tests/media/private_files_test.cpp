// SPDX-License-Identifier: MIT
// The run's temporary files: nothing of them appears where another user could reach
// or replace it, in the temporary directory or beside a file being written.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "media/ewf_image.h"
#include "media/libdsk_image.h"
#include "media/new_file.h"
#include "media/private_files.h"
#include "platform/open_diskette.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Shell;

bool Have(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

// Every name made in a directory while the watch lasts.
class Watch {
 public:
  explicit Watch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~Watch() { close(fd_); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len) names.emplace_back(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    return names;
  }

 private:
  int fd_;
};

// TMPDIR set to a directory of the test's for as long as the object lives.
class TemporaryDirectoryIs {
 public:
  explicit TemporaryDirectoryIs(const std::string& dir) {
    if (const char* t = std::getenv("TMPDIR")) old_ = t, had_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TemporaryDirectoryIs() { had_ ? setenv("TMPDIR", old_.c_str(), 1) : unsetenv("TMPDIR"); }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(PrivateFiles, DecodingAndEncodingPutNoFileWhereOthersCouldReachIt) {
  for (const char* tool : {"dsktrans", "zip", "ewfacquirestream"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  test::TempDir dir;
  ASSERT_EQ(Shell("cd " + dir.path() + " && mkdir tmp && PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 D.IMA 1440 "
                  ">/dev/null && dsktrans -itype raw -otype tele D.IMA d.td0 >/dev/null 2>&1 && "
                  "ewfacquirestream -q -t d -c fast < D.IMA >/dev/null 2>&1 && zip -q box.zip d.E01 d.td0"),
            0);
  // A shared scratch folder, where another user could plant a name or a link.
  ASSERT_EQ(chmod(dir.File("tmp").c_str(), 0777), 0);
  TemporaryDirectoryIs tmp(dir.File("tmp"));
  Watch watch(dir.File("tmp"));
  int diskettes = 0;
  ForEachMember(dir.File("box.zip"), std::nullopt, [&](MemberDiskette& m) { diskettes += bool(m.medium); });
  EXPECT_EQ(diskettes, 2);
  const SectorImage image = SectorImage::FromBytes({80, 2, 18}, test::ReadFile(dir.File("D.IMA")));
  auto encoded = EncodeLibdskImage(image, RecordingFor(image.geometry), ImageKind::ImageDisk);
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(encoded)) << std::get<std::string>(encoded);
  EXPECT_EQ(std::string(std::get<std::vector<uint8_t>>(encoded).begin(),
                        std::get<std::vector<uint8_t>>(encoded).begin() + 4),
            "IMD ");
  EXPECT_EQ(watch.Names(), std::vector<std::string>{});
}

TEST(PrivateFiles, ANewFileAppearsOnlyUnderItsOwnNameAndWhole) {
  test::TempDir dir;
  Watch watch(dir.path());
  const std::vector<uint8_t> bytes(100000, 0x5A);
  EXPECT_EQ(PlaceNewFile(dir.File("copy.img"), bytes, nullptr, false), "");
  EXPECT_EQ(watch.Names(), std::vector<std::string>{"copy.img"});
  EXPECT_EQ(test::ReadFile(dir.File("copy.img")), bytes);
  // Never over a file unless told; then in one step, the old owner's mode kept.
  ASSERT_EQ(chmod(dir.File("copy.img").c_str(), 0640), 0);
  struct stat old {};
  ASSERT_EQ(stat(dir.File("copy.img").c_str(), &old), 0);
  EXPECT_EQ(PlaceNewFile(dir.File("copy.img"), {1, 2, 3}, nullptr, false), "exists");
  EXPECT_EQ(test::ReadFile(dir.File("copy.img")), bytes);
  EXPECT_EQ(PlaceNewFile(dir.File("copy.img"), {1, 2, 3}, &old, true), "");
  EXPECT_EQ(test::ReadFile(dir.File("copy.img")), (std::vector<uint8_t>{1, 2, 3}));
  struct stat now {};
  ASSERT_EQ(stat(dir.File("copy.img").c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(Shell("test \"$(ls " + dir.path() + ")\" = copy.img"), 0) << "something was left beside it";
}

TEST(PrivateFiles, ThePrivateDirectoryIsTheUsersAloneAndGoesWithTheRun) {
  test::TempDir dir;
  // In a process of its own, whose exit is the end of its run.
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string made = PrivateDirectory();
    struct stat st {};
    const bool ok = !made.empty() && made.rfind(dir.path() + "/", 0) == 0 && lstat(made.c_str(), &st) == 0 &&
                    S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == geteuid();
    test::WriteFile(made + "/left", {1});
    std::exit(ok ? 0 : 3);  // exit removes it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Shell("test -z \"$(ls -A " + dir.path() + ")\""), 0) << "the private directory outlived its run";
}

}  // namespace
}  // namespace tsvr
