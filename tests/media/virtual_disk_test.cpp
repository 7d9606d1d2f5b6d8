// SPDX-License-Identifier: MIT
// The hard disks of virtual machines, made by qemu-img convert from one partitioned
// raw disk, read through their libraries in the decoder: the same sectors as the raw
// disk, a VMDK's extents only beside their descriptor, and files that are no disk said so.
#include "media/virtual_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media/sniff.h"
#include "media/unique_fd.h"
#include "media/vmdk_descriptor.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Shell;

// Quotes a path for the shell commands that build these tests' inputs; a path holding a single
// quote would end the quoting early. Each disk test starts from a fresh raw disk in its own
// temporary directory, converts it with qemu-img, and opens the result by way of the sniffer, as a
// caller with an unknown file would. What is read is compared with the raw disk's bytes, or the
// error text is searched for the reason. The descriptor parser is tested apart from these, on text
// alone, and needs no tools.
std::string Q(const std::string& s) { return "'" + s + "'"; }

class VirtualDisks : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on the
  // raw disk and both tools.
  void SetUp() override {
    if (Shell("command -v qemu-img >/dev/null && command -v sfdisk >/dev/null") != 0)
      GTEST_SKIP() << "qemu-img or sfdisk is not installed";
    // 64 MiB is 131072 sectors. The partitions are a bootable 16 MiB primary, an extended one over
    // the rest, and an 8 MiB logical one inside it. The text at sector 5000 gives the comparisons
    // something other than zeros to find; without conv=notrunc, dd would cut the disk off there.
    ASSERT_EQ(Shell("truncate -s 64M " + Q(raw) + " && printf 'label: dos\\n,16M,6,*\\n,,5\\n,8M,6\\n' | sfdisk -q " +
                    Q(raw) + " && printf 'sector 5000' | dd of=" + Q(raw) + " bs=512 seek=5000 conv=notrunc status=none"),
              0);
  }
  // The disk in `file`, opened as its first bytes say.
  std::variant<std::unique_ptr<HardDiskImage>, std::string> Open(const std::string& file, bool* alone = nullptr) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<uint8_t> head(512);
    // A file shorter than 512 bytes shrinks the head to what was read, and a failed pread (-1)
    // leaves it empty rather than becoming a huge size.
    head.resize(size_t(std::max<ssize_t>(0, pread(fd.get(), head.data(), head.size(), 0))));
    return OpenVirtualDisk(fd.get(), file, SniffImage(head.data(), head.size()).kind, head, alone);
  }
  // Returns the path even when the conversion failed, since a fatal assertion cannot be used in a
  // function that returns a value. Some subformats write more files beside this one, such as
  // flat-flat.vmdk or split-s001.vmdk.
  std::string Convert(const std::string& format, const std::string& options, const std::string& name) {
    const std::string out = dir.File(name);
    EXPECT_EQ(Shell("qemu-img convert -f raw -O " + format + (options.empty() ? "" : " -o " + options) + " " +
                    Q(raw) + " " + Q(out)),
              0);
    return out;
  }
  // Nothing checks the range: first + count must not pass the raw disk's 131072 sectors.
  std::vector<uint8_t> RawSectors(uint64_t first, uint32_t count) {
    std::vector<uint8_t> bytes = test::ReadFile(raw);
    return {bytes.begin() + long(first * 512), bytes.begin() + long((first + count) * 512)};
  }
  test::TempDir dir;
  // Must stay declared after dir, which its initializer uses.
  const std::string raw = dir.File("disk.img");
};

TEST_F(VirtualDisks, EveryKindReadsTheSectorsOfTheRawDisk) {
  const struct {
    const char* format;
    const char* options;
    const char* name;
    const char* kind;
  } kinds[] = {
      {"vpc", "", "dynamic.vhd", "VHD"},
      {"vhdx", "", "disk.vhdx", "VHDX"},
      {"vmdk", "", "sparse.vmdk", "VMDK"},
      {"vmdk", "subformat=monolithicFlat", "flat.vmdk", "VMDK"},
      {"vmdk", "subformat=twoGbMaxExtentSparse", "split.vmdk", "VMDK"},
      {"vmdk", "subformat=streamOptimized", "stream.vmdk", "VMDK"},
      {"qcow2", "", "disk.qcow2", "qcow2"},
  };
  for (const auto& k : kinds) {
    const std::string file = Convert(k.format, k.options, k.name);
    auto opened = Open(file);
    // The message is evaluated only on failure, so std::get never runs on a variant that holds a
    // disk.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HardDiskImage>>(opened)) << k.name << ": " << std::get<std::string>(opened);
    HardDiskImage& disk = *std::get<std::unique_ptr<HardDiskImage>>(opened);
    EXPECT_EQ(disk.kindName(), k.kind) << k.name;
    // A VHD's size is rounded up to whole cylinders of its CHS geometry.
    EXPECT_GE(disk.sectorCount(), 131072u) << k.name;
    // The upper bound allows less than 1 MiB (2048 sectors) of rounding.
    EXPECT_LT(disk.sectorCount(), 131072u + 2048) << k.name;
    std::vector<uint8_t> got(128 * 512);
    // The partition table, the window holding the marker at sector 5000, and the raw disk's last
    // 128 sectors, starting at 130944.
    for (const uint64_t first : {uint64_t{0}, uint64_t{4990}, uint64_t{131072 - 128}}) {
      ASSERT_EQ(disk.Read(first, 128, got.data()), SectorRead::Good) << k.name << " at " << first;
      EXPECT_EQ(got, RawSectors(first, 128)) << k.name << " at " << first;
    }
    // A read that starts on the last sector and runs one past it is refused as a whole, and leaves
    // no failure text behind.
    EXPECT_EQ(disk.Read(disk.sectorCount() - 1, 2, got.data()), SectorRead::NotFound) << k.name;
    EXPECT_EQ(disk.Failure(), "") << k.name;
  }
}

TEST_F(VirtualDisks, AVmdksExtentsAreFilesBesideItsDescriptorAndNoLinkIsFollowed) {
  const std::string flat = Convert("vmdk", "subformat=monolithicFlat", "flat.vmdk");
  // Moves the data out of the descriptor's directory, so that the name in the descriptor leads
  // nowhere.
  ASSERT_EQ(Shell("mkdir " + Q(dir.File("other")) + " && mv " + Q(dir.File("flat-flat.vmdk")) + " " +
                  Q(dir.File("other/flat-flat.vmdk"))),
            0);
  EXPECT_NE(std::get<std::string>(Open(flat)).find("its extent file flat-flat.vmdk cannot be opened"),
            std::string::npos);
  // The link's target is relative to the link's own directory, so the data could be reached again;
  // the refusal is for the link itself, not for a missing file.
  ASSERT_EQ(Shell("ln -s other/flat-flat.vmdk " + Q(dir.File("flat-flat.vmdk"))), 0);
  EXPECT_NE(std::get<std::string>(Open(flat)).find("is a symbolic link, which is not followed"), std::string::npos);
  // A descriptor naming a file elsewhere is refused before anything is opened.
  ASSERT_EQ(Shell("sed -i 's|\"flat-flat.vmdk\"|\"other/flat-flat.vmdk\"|' " + Q(flat)), 0);
  EXPECT_NE(std::get<std::string>(Open(flat)).find("is not a file beside the descriptor"), std::string::npos);

  // One extent of a split disk is no disk on its own.
  Convert("vmdk", "subformat=twoGbMaxExtentSparse", "split.vmdk");
  bool alone = false;
  EXPECT_NE(std::get<std::string>(Open(dir.File("split-s001.vmdk"), &alone)).find("give its descriptor file"),
            std::string::npos);
  // The flag lets a caller tell a lone extent from other refusals without reading the text.
  EXPECT_TRUE(alone);
  // A sparse disk renamed still names its old self inside: it is read as itself.
  const std::string sparse = Convert("vmdk", "", "sparse.vmdk");
  // After the move no file has the old name, so a lookup by the embedded name would fail.
  ASSERT_EQ(Shell("mv " + Q(sparse) + " " + Q(dir.File("renamed.vmdk"))), 0);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<HardDiskImage>>(Open(dir.File("renamed.vmdk"))));
}

TEST_F(VirtualDisks, ChildImagesAndDamagedFilesSayWhatTheyAre) {
  const std::string base = Convert("qcow2", "", "base.qcow2");
  const std::string child = dir.File("child.qcow2");
  // The relative backing name is resolved from the child's directory, where base.qcow2 lies.
  ASSERT_EQ(Shell("qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 " + Q(child)), 0);
  EXPECT_NE(std::get<std::string>(Open(child)).find("qcow2 image: it holds only what changed since another image"),
            std::string::npos);
  const std::string cut = dir.File("cut.qcow2");
  // 1000 bytes keep the magic within the 512 that are sniffed, so the file is still taken for
  // qcow2 and fails only when opened.
  ASSERT_EQ(Shell("head -c 1000 " + Q(base) + " > " + Q(cut)), 0);
  EXPECT_NE(std::get<std::string>(Open(cut)).find("qcow2 image is damaged"), std::string::npos);
}

TEST(VmdkDescriptor, NamesItsExtentsOrSaysWhyNot) {
  // The accepted text mixes CRLF and LF endings, an indented line, a name with a space, a trailing
  // offset, and a ZERO extent, which has no file.
  auto d = ParseVmdkDescriptor(
      "# Disk DescriptorFile\nversion=1\ncreateType=\"twoGbMaxExtentSparse\"\n"
      "RW 4192256 SPARSE \"a-s001.vmdk\"\r\nRW 8192 ZERO\n  RDONLY 100 FLAT \"b flat.vmdk\" 2048\n");
  ASSERT_TRUE(std::holds_alternative<VmdkDescriptor>(d)) << std::get<std::string>(d);
  const auto& e = std::get<VmdkDescriptor>(d).extents;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].file, "a-s001.vmdk");
  EXPECT_EQ(e[0].sectors, 4192256u);
  EXPECT_EQ(e[1].type, "ZERO");
  EXPECT_EQ(e[1].file, "");
  EXPECT_EQ(e[2].file, "b flat.vmdk");
  // A name must be a plain one in the same directory, so a parent path, a bare .. and an absolute
  // path are all refused. An unquoted name counts as none.
  const struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"version=1\n", "names no extent"},
      {"RW 10 FLAT \"../x\"\n", "not a file beside"},
      {"RW 10 FLAT \"..\"\n", "not a file beside"},
      {"RW 10 FLAT \"/dev/sda\"\n", "not a file beside"},
      {"RW 10 VMFSRAW \"x\"\n", "names no file that can be read"},
      {"RW ten FLAT \"x\"\n", "of no known form"},
      {"RW 10 FLAT x\n", "names no file"},
  };
  for (const auto& b : bad) {
    auto r = ParseVmdkDescriptor(b.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << b.text;
    EXPECT_NE(std::get<std::string>(r).find(b.why), std::string::npos) << b.text << ": " << std::get<std::string>(r);
  }
}

}  // namespace
}  // namespace tsvr
