// SPDX-License-Identifier: MIT
// Known boot code: the sectors of real disks named or knowingly left unknown, the bytes
// that decide and those that never do, and the master boot records of the tools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "scan/known_boot_code.h"
#include "tests/scan/scan_fixtures.h"

namespace tsvr {
namespace {

using testing::Sector;

// Sector 0 of real disks, kept beside the source tree (../shared/bootcode); empty when
// this checkout has none.
std::string BootCodeDir() {
  const char* source = std::getenv("TSVR_SOURCE");
  const std::string dir = std::string(source ? source : ".") + "/../shared/bootcode";
  return std::filesystem::is_directory(dir + "/diskette") ? dir : "";
}

Sector ReadSector(const std::string& path) {
  Sector s{};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(s.data()), s.size());
  return s;
}

// The target of the first instruction's jump as the CPU takes it, and the jump's length.
std::pair<int, int> Jump(const Sector& s) {
  if (s[0] == 0xEB) return {2, 2 + int8_t(s[1])};
  if (s[0] == 0xE9) return {3, (3 + int16_t(s[1] | s[2] << 8)) & 0xFFFF};
  return {0, 0};
}

struct Sample {
  const char* file;
  std::string_view name;  // "" for code the table does not know
  int codeFrom = -1;  // where the code starts when its jumps reach bytes before the entry point
  const char* why = "";
};

// Every diskette sector of the shared folder. The code starts at the first jump's
// target, or at offset 0 without a jump, unless `codeFrom` says otherwise; every byte
// from there to the end decides, and so does the jump, but none before (OEM name,
// parameter block, serial, label, PC-DOS 2.0's diskette table).
constexpr int kNoCode = 0x1E;  // PCjs's EB FE: no code, the bytes after the parameter block still decide
const Sample kDiskettes[] = {
    {"pcjs-3f242c92617e6361", "PC-DOS 1.0"},
    {"pcjs-e8f5d0d8830f51fd", "PC-DOS 1.1", 0x27},  // its read errors end at INT 19h in 27h
    {"pcjs-413eedbf86f9c602", "Compaq DOS 1.11 to 1.12"},
    {"pcdos20-drdos1-disk", "PC-DOS 2.0", 0x2C},  // INT 19h at 2Ch, behind its diskette table
    {"pcdos20-drdos2-disk", "PC-DOS 2.0", 0x2C},
    {"pcjs-50b7587480d626b2", "PC-DOS 2.0", 0x2C},
    {"pcjs-9a259c0b32618277", "PC-DOS 2.0", 0x2C},
    {"pcjs-dc0781761776beb8", "PC-DOS 2.0", 0x2C},
    {"pcjs-f5da661443274202", "PC-DOS 2.0", 0x2C},
    {"pcjs-0b45ff72a0120b89", "Compaq DOS 2.12", 0x31},
    {"pcjs-503750dd2ab924ea", "Compaq DOS 3.00"},
    {"pcjs-aee752475cf911a7", "Compaq DOS 3.00"},
    {"pcjs-722f5632200b6a09", "PC-DOS 3.10"},
    {"pcjs-22d860d19f6a076c", "PC-DOS 3.20"},
    {"pcjs-5c4f134dbaf6006e", "PC-DOS 3.20"},
    {"pcjs-730720c135f9d345", "PC-DOS 3.20"},  // OEM name rewritten by Windows
    {"pcjs-a6ff63c501d5bff0", "PC-DOS 3.20"},
    {"pcjs-c8c1da9c4b616dd7", "PC-DOS 3.20"},
    {"pcjs-ca56319fbd475fdb", "PC-DOS 3.20"},
    {"pcjs-bf62d0f083d2b904", "PC-DOS 3.30"},
    {"pcjs-3f19d0b8f4026f90", "PC-DOS 3.x variant"},
    {"pcjs-698a2850605ed948", "MS-DOS 3.30"},
    {"pcjs-f4a92d4612da337c", "MS-DOS 3.30"},
    {"pcjs-a4cfae4aa9ec937f", "Compaq DOS 3.31 (1987)"},
    {"pcjs-dd489a4492eaa98d", "Compaq DOS 3.31 (1987)"},
    {"pcjs-375ff6b343ad7fd3", "Compaq DOS 3.31 (1989)"},
    {"pcjs-dcf9c8f479be1978", "Compaq DOS 3.31 (1989)"},
    {"pcjs-2ed3bd67a7531fd4", "Compaq DOS 3.31 diskette loader"},
    {"pcjs-24ea572fecf9cefb", "OS/2 1.0"},
    {"pcjs-174ab4baafd75c87", "OS/2 1.0"},
    {"pcjs-5da75d90ecf68ab8", "OS/2 1.0"},
    {"pcjs-893f590f09551b0f", "OS/2 1.0"},  // OEM name rewritten by Windows
    {"pcjs-c7909b8adb638e25", "OS/2 1.1"},
    {"pcjs-0942ce75ca5285d4", "MS-DOS 5.0 to 6.22"},
    {"pcjs-0b0b03f57552523e", "MS-DOS 5.0 to 6.22"},
    {"pcjs-0cfcbfb6d0b6ce55", "MS-DOS 5.0 to 6.22"},
    {"pcjs-20b758c1c8f4efe3", "MS-DOS 5.0 to 6.22"},
    {"pcjs-28cb7a5cc1444995", "MS-DOS 5.0 to 6.22"},
    {"pcjs-3fd2d20d7807f47f", "MS-DOS 5.0 to 6.22"},
    {"pcjs-4834de7e91436634", "MS-DOS 5.0 to 6.22"},
    {"pcjs-488d69c5b2ccb7dc", "MS-DOS 5.0 to 6.22"},
    {"pcjs-4be4356998f81eb8", "MS-DOS 5.0 to 6.22"},
    {"pcjs-70f4df466461715a", "MS-DOS 5.0 to 6.22"},
    {"pcjs-725c22ac07b50462", "MS-DOS 5.0 to 6.22"},
    {"pcjs-a4453b6585166ff6", "MS-DOS 5.0 to 6.22"},
    {"pcjs-a9ad604a9f98f67e", "MS-DOS 5.0 to 6.22"},
    {"pcjs-c6af4a4f7c164451", "MS-DOS 5.0 to 6.22"},
    {"pcjs-cfd45d58449cc6b2", "MS-DOS 5.0 to 6.22"},
    {"pcjs-da45fcc53a92dbac", "MS-DOS 5.0 to 6.22"},
    {"pcjs-e2c49ed9c8c9cd08", "MS-DOS 5.0 to 6.22"},
    {"pcjs-f9ac5040cd46347e", "MS-DOS 5.0 to 6.22"},
    {"pcjs-ffea47461986c67c", "MS-DOS 5.0 to 6.22"},
    {"pcjs-20ec028a9d90724f", "PC-DOS 7.0"},
    {"pcjs-a4eb10dcd63f6b2f", "PC-DOS 7.0"},
    {"pcjs-e22053495396391e", "mtools 3.9.9 to 4.0.32"},  // MTOOL399, on a PC-DOS 6.10 disk
    {"pcjs-11730af7f45cb05e", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-1eb7067d6ae8a28f", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-24657c49c35f5e58", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-56914fbe466834fc", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-6d2997476316c0d6", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-8111234e380d4b78", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-92afd97795b70752", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-b7a7ca7190a183a9", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-bccaa6ab818c6a89", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-ddb1db1cd98441e3", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-e99480fab3c01bbd", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-e997a4a18bbbdfb9", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-eb0daee2fbf1191f", "PCjs disk image (no boot code)", kNoCode},
    {"pcjs-003dec01c528731d", "", -1, "Infocom games boot their own interpreter"},
    {"pcjs-875233e06ea07ee2", "", -1, "Infocom's Zork II boots its own interpreter"},
    {"pcjs-43be232c13d9d487", "", -1, "Microsoft Adventure (1981) boots itself"},
    {"pcjs-6e4bd510459732db", "", -1, "CP/M-86's loader, another system's"},
    {"pcjs-44f6900f95939f76", "", -1, "CP/M-86 data disk: E5 filler, no code"},
    {"pcjs-69f45e11162221d0", "", -1, "Xenix 86's loader, another system's"},
    {"pcjs-d4349e89b7ac6182", "", -1, "Xenix 386's loader, another system's"},
};

// The bytes of a sample that decide: the jump, and the code from where it starts.
std::vector<bool> Deciding(const Sample& sample, const Sector& s) {
  const auto [length, entry] = Jump(s);
  const int from = sample.codeFrom >= 0 ? sample.codeFrom : entry;
  std::vector<bool> deciding(512);
  for (int i = 0; i < 512; ++i) deciding[size_t(i)] = i < length || i >= from;
  // mformat fills in a partition entry that describes the diskette's geometry.
  if (sample.name.starts_with("mtools"))
    for (size_t i = 0x1BE; i < 0x1CE; ++i) deciding[i] = false;
  return deciding;
}

class SharedSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = BootCodeDir();
    if (dir.empty()) GTEST_SKIP() << "no ../shared/bootcode beside the source tree";
  }
  std::string dir;
};

TEST_F(SharedSamples, EveryDisketteSectorIsNamedOrKnowinglyLeftUnknown) {
  std::set<std::string> listed;
  for (const Sample& sample : kDiskettes) listed.insert(std::string(sample.file) + ".bin");
  for (const auto& f : std::filesystem::directory_iterator(dir + "/diskette"))
    EXPECT_TRUE(listed.count(f.path().filename().string())) << f.path() << " is not in the test's table";
  for (const Sample& sample : kDiskettes) {
    const Sector s = ReadSector(dir + "/diskette/" + sample.file + ".bin");
    EXPECT_EQ(KnownBootCode(s), sample.name) << sample.file << " " << sample.why;
    EXPECT_EQ(KnownMasterBootCode(s), "") << sample.file;
    // Only the first 512 bytes count, and a shorter sector is never known.
    std::vector<uint8_t> longer(s.begin(), s.end());
    longer.resize(600, 0xCD);
    EXPECT_EQ(KnownBootCode(longer), sample.name) << sample.file;
    EXPECT_EQ(KnownBootCode(std::span(s).first(511)), "") << sample.file;
  }
}

TEST_F(SharedSamples, OnlyTheJumpAndTheCodeFromItsStartDecide) {
  std::mt19937 random(26);
  for (const Sample& sample : kDiskettes) {
    if (sample.name.empty()) continue;
    const Sector original = ReadSector(dir + "/diskette/" + sample.file + ".bin");
    const std::vector<bool> deciding = Deciding(sample, original);
    // Windows 9x rewrote the OEM name of diskettes it touched; FORMAT gave each a serial
    // and a label. Any other byte before the code may differ too.
    Sector copy = original;
    const auto put = [&](size_t at, std::string_view text) {
      for (size_t i = 0; i < text.size(); ++i)
        if (!deciding[at + i]) copy[at + i] = uint8_t(text[i]);
    };
    put(3, "+5A9*IHC");
    put(0x27, "\x21\xCD\x13\xEA");
    put(0x2B, "BOX 17     ");
    EXPECT_EQ(KnownBootCode(copy), sample.name) << sample.file << " with a new OEM name, serial and label";
    for (size_t i = 0; i < 512; ++i)
      if (!deciding[i]) copy[i] = uint8_t(random());
    EXPECT_EQ(KnownBootCode(copy), sample.name) << sample.file << " with all bytes before its code changed";
    for (size_t i = 0; i < 512; ++i) {
      if (!deciding[i]) continue;
      Sector changed = original;
      changed[i] ^= uint8_t(1 << (i % 8));
      EXPECT_EQ(KnownBootCode(changed), "") << sample.file << " with byte " << i << " changed";
    }
  }
}

TEST(KnownBootCode, OtherSectorsAreNotKnown) {
  std::mt19937 random(5);
  EXPECT_EQ(KnownBootCode(testing::Generic()), "");
  EXPECT_EQ(KnownBootCode(testing::Quiet()), "");
  EXPECT_EQ(KnownBootCode(testing::Filled(0)), "");
  EXPECT_EQ(KnownMasterBootCode(testing::Filled(0)), "");
  for (int n = 0; n < 1000; ++n) {
    Sector s;
    for (uint8_t& b : s) b = uint8_t(random());
    s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90, s[510] = 0x55, s[511] = 0xAA;
    EXPECT_EQ(KnownBootCode(s), "");
    EXPECT_EQ(KnownMasterBootCode(s), "");
  }
}

// A hard disk's sector 0 with `code` in front of a partition table and disk signature.
Sector OverTable(const Sector& code, std::mt19937& random) {
  Sector s = code;
  for (size_t i = 0x1B8; i < 0x1FE; ++i) s[i] = uint8_t(random());
  s[0x1FE] = 0x55, s[0x1FF] = 0xAA;
  return s;
}

// Master boot records of the shared folder: the bytes an installer fills in for each
// disk (besides the partition table and signature, which never decide) and the name.
struct MbrSample {
  const char* file;
  std::string_view name;
  std::vector<ByteRange> perDisk;
};

const MbrSample kMasterBootRecords[] = {
    {"pcjs-4fefd18cfd41bf23", "PC-DOS 2.0 FDISK", {}},
    {"pcjs-e22bd2e31dc48e60", "PC-DOS 3.30 FDISK", {}},
    {"debian-mbr-install-mbr", "install-mbr 1.2.1", {{0x1AE, 0x1B3}}},
    {"syslinux-mbr", "SYSLINUX 6.04 mbr.bin", {}},
    {"syslinux-altmbr", "SYSLINUX 6.04 altmbr.bin", {{0x1B7, 0x1B8}}},
    {"syslinux-gptmbr", "SYSLINUX 6.04 gptmbr.bin", {}},
    {"grub2-boot.img", "GRUB 2.06", {{2, 0x5A}, {0x5C, 0x65}, {0x66, 0x68}}},
};

TEST_F(SharedSamples, MasterBootRecordsAreNamedWhateverTheirPartitionTable) {
  std::mt19937 random(24);
  for (const MbrSample& sample : kMasterBootRecords) {
    const Sector code = ReadSector(dir + "/mbr/" + sample.file + ".bin");
    const Sector s = OverTable(code, random);
    EXPECT_EQ(KnownMasterBootCode(s), sample.name) << sample.file;
    EXPECT_EQ(KnownMasterBootCode(OverTable(code, random)), sample.name) << sample.file;
    EXPECT_EQ(KnownBootCode(s), "") << sample.file << " is no diskette's boot sector";
    for (size_t i = 0; i < 0x1B8; ++i) {
      bool perDisk = false;
      for (const ByteRange& r : sample.perDisk) perDisk = perDisk || (i >= r.from && i < r.to);
      Sector changed = s;
      changed[i] ^= 0x40;
      EXPECT_EQ(KnownMasterBootCode(changed), perDisk ? sample.name : std::string_view()) << sample.file << " byte " << i;
    }
    Sector noTrailer = s;
    noTrailer[0x1FF] = 0;
    EXPECT_EQ(KnownMasterBootCode(noTrailer), "") << sample.file << " without 55 AA";
  }
}

// Hard disks made by the real tools, in a directory of the test's own.
class ToolMadeDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tsvr-mbr-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static bool Installed(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
  }
  static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  // A 20 MB disk with one FAT16 partition at `start` and a disk signature.
  std::string Disk(int start, const char* signature) {
    const std::string path = dir + "/hd" + std::to_string(n++) + ".img";
    EXPECT_TRUE(Run("truncate -s 20M " + path + " && printf 'label: dos\\nlabel-id: 0x" + signature +
                    "\\nstart=" + std::to_string(start) + ", type=6, bootable\\n' | sfdisk -q " + path));
    return path;
  }
  std::string dir;
  int n = 0;
};

TEST_F(ToolMadeDisks, InstallMbrWhateverItsSettings) {
  if (!Installed("install-mbr") || !Installed("sfdisk")) GTEST_SKIP() << "mbr or fdisk is not installed";
  for (const std::string options : {"", "-p 2 -e 12F -i a -t 200 -d 0x81", "-p 4 -e 4A -i n -t 0", "-yu",
                                    "-yu -p 3 -e 123 -i s -t 9"}) {
    const std::string disk = Disk(63 + n * 100, n % 2 ? "0bad1dea" : "12cd0000");
    ASSERT_TRUE(Run("install-mbr --force " + options + " " + disk)) << options;
    EXPECT_EQ(KnownMasterBootCode(ReadSector(disk)), "install-mbr 1.2.1") << options;
  }
}

TEST_F(ToolMadeDisks, SyslinuxMasterBootRecordsCopiedWithDd) {
  const std::string mbrs = "/usr/lib/syslinux/mbr";
  if (!Installed("sfdisk") || !std::filesystem::exists(mbrs + "/mbr.bin")) GTEST_SKIP() << "syslinux-common is not installed";
  for (const std::string file : {"mbr", "altmbr", "gptmbr", "extra/mbr_c", "extra/mbr_f", "extra/altmbr_c",
                                 "extra/altmbr_f", "extra/gptmbr_c", "extra/gptmbr_f"}) {
    const std::string disk = Disk(2048, "cafe0001");
    ASSERT_TRUE(Run("dd if=" + mbrs + "/" + file + ".bin of=" + disk + " bs=440 count=1 conv=notrunc"));
    // altmbr boots the partition its last byte names, which the user writes.
    if (file.find("altmbr") != std::string::npos) {
      ASSERT_TRUE(Run("printf '\\003' | dd of=" + disk + " bs=1 seek=439 conv=notrunc"));
    }
    const std::string name = "SYSLINUX 6.04 " + file.substr(file.rfind('/') + 1) + ".bin";
    EXPECT_EQ(KnownMasterBootCode(ReadSector(disk)), name);
  }
}

TEST_F(ToolMadeDisks, GrubLegacySetupOnTheHardDisk) {
  const std::string stages = "/usr/lib/grub/x86_64-pc";
  if (!Installed("grub") || !Installed("sfdisk") || !Installed("mkfs.fat") || !Installed("mcopy") ||
      !std::filesystem::exists(stages + "/stage2"))
    GTEST_SKIP() << "grub-legacy, fdisk, dosfstools or mtools is not installed";
  for (const bool embed : {false, true}) {
    const std::string disk = Disk(2048, "00c0ffee");
    const std::string fs = disk + "@@1M";
    ASSERT_TRUE(Run("mkfs.fat -F 16 --offset 2048 " + disk + " 19456"));
    ASSERT_TRUE(Run("mmd -i " + fs + " ::/boot ::/boot/grub && mcopy -i " + fs + " " + stages + "/stage1 " + stages +
                    "/stage2 " + (embed ? stages + "/fat_stage1_5 " : "") + "::/boot/grub/"));
    ASSERT_TRUE(Run("printf 'device (hd0) " + disk + "\\nroot (hd0,0)\\nsetup (hd0)\\nquit\\n' | grub --batch "
                    "--no-floppy --device-map=/dev/null | grep -q succeeded"));
    EXPECT_EQ(KnownMasterBootCode(ReadSector(disk)), "GRUB Legacy 0.97") << (embed ? "with" : "without") << " stage 1.5";
  }
}

// grub-bios-setup (in grub-pc, which cannot stand beside grub-legacy) writes boot.img
// over the old sector 0 keeping its first bytes' area, the disk signature and table, and
// patches the sector of core.img, the boot drive and two NOPs over the floppy check.
TEST_F(ToolMadeDisks, Grub2BootImageAsGrubBiosSetupWritesIt) {
  const std::string bootImg = "/usr/lib/grub/i386-pc/boot.img";
  if (!Installed("sfdisk") || !std::filesystem::exists(bootImg)) GTEST_SKIP() << "grub-pc-bin is not installed";
  const std::string disk = Disk(2048, "5eed0042");
  Sector old = ReadSector(disk);
  for (size_t i = 3; i < 0x5A; ++i) old[i] = uint8_t(i * 7);  // an old MBR's code
  Sector s = ReadSector(bootImg);
  std::copy(old.begin() + 3, old.begin() + 0x5A, s.begin() + 3);
  s[0x5C] = 1, s[0x64] = 0xFF, s[0x66] = 0x90, s[0x67] = 0x90;
  std::copy(old.begin() + 0x1B8, old.begin() + 0x1FE, s.begin() + 0x1B8);
  EXPECT_EQ(KnownMasterBootCode(s), "GRUB 2.06");
  s[0x1A0] ^= 1;
  EXPECT_EQ(KnownMasterBootCode(s), "");
}

}  // namespace
}  // namespace tsvr
