// SPDX-License-Identifier: MIT
// Diskettes in containers and archives made by the tools users have (dsktrans, zip, 7z,
// tar, gzip, ewfacquirestream) from mkfs.fat images: read as the raw image reads, with
// the container's bad and missing sectors as a drive gives them; damaged ones refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "cure/find_original.h"
#include "cure/generic_boot_sector.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "media/ewf_image.h"
#include "media/sector_image.h"
#include "platform/bios_status.h"
#include "platform/diskette_drives.h"
#include "platform/open_diskette.h"
#include "tests/media/imagedisk_edit.h"
#include "tests/support/process.h"
#include "tools/demo_disk.h"
#include "triage/triage_machine.h"

namespace tsvr {
namespace {

using test::LeaveOutImdSector;
using test::MarkImdSector;
using test::ProcessResult;
using test::RunProgram;
using test::Shell;

// True when the shell finds the tool on the PATH: Shell hands back the exit status, and 0 means
// found.
bool Have(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

// GTEST_SKIP returns from the function it stands in, so this belongs in a test body itself, ahead
// of the work that needs the tool. Used in a helper it would leave the helper alone and the test
// would run on.
#define NEED(tool) \
  if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)"

// The last of the 2880 sectors of a 1.44 MB diskette, counted from 0. Infected checks that the
// planting really puts the original here.
constexpr int kBadClusterSector = 2879;  // where the demo's infection keeps the original
// One boot sector, two FATs of 9 sectors and 14 root directory sectors make 33, so the system area
// is sectors 0 to 32.
constexpr int kSystemAreaSector = 32;    // the last root directory sector of a 1.44 MB diskette

// The search for the original boot sector over the diskette, as the disinfector runs it.
OriginalSearch Search(std::unique_ptr<DisketteMedium> medium) {
  // The machine takes the medium over, so a caller that needs its geometry or sectors must read
  // them before calling this.
  TriageMachine m(std::move(medium));
  Run& run = m.run();
  InitStandardFormats(run, GenericBootSector());
  ReadAndClassifyBootSector(run);
  // A run that has already ended while the boot sector was classified gets an empty result, and
  // the FAT and search steps are not run.
  if (run.control.ended) return OriginalSearch{};
  // The steps keep this order: formats, boot sector, FAT sizes, then the search, which works on
  // the state the earlier ones left in the run.
  SizeFatArrays(run);
  return FindOriginalBootSector(run);
}

// The logical sector where the search finds the original boot sector, -1 if nowhere.
int OriginalSector(std::unique_ptr<DisketteMedium> medium) {
  // The medium is moved on into Search, so the caller's pointer is empty afterwards.
  const OriginalSearch search = Search(std::move(medium));
  return search.found ? search.logicalSector : -1;
}

// Gives each test its own temporary directory and the helpers to make a diskette in it, pack it
// with an outside tool and list what the library finds. The helpers use EXPECT because they return
// values: a failed tool is recorded and the test goes on with whatever is there.
class Containers : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running at all. The sbin directories are added because
  // mkfs.fat often lies there, outside a normal user's PATH.
  void SetUp() override {
    if (Shell("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0)
      GTEST_SKIP() << "mkfs.fat (dosfstools) is needed";
  }
  // Commands run from inside the test directory, so they can use bare file names, and members get
  // those bare names in the archives.
  std::string In(const std::string& command) { return "cd " + dir.path() + " && " + command; }
  // A mkfs.fat diskette of `kilobytes` at `name` (with more mkfs.fat options).
  std::vector<uint8_t> Mkfs(const std::string& name, int kilobytes, const std::string& options = "") {
    // With -C mkfs.fat creates the file itself and fails if one is there, so an earlier image of
    // the same name has to go first.
    std::remove(dir.File(name).c_str());
    // The size is in units of 1024 bytes: 1440 gives 1474560 bytes. The fixed volume ID keeps that
    // field the same from run to run.
    EXPECT_EQ(Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -i 1234ABCD " + options + " " +
                    dir.File(name) + " " + std::to_string(kilobytes) + " >/dev/null"),
              0);
    return test::ReadFile(dir.File(name));
  }
  // The demo's Form.A infection on a 1.44 MB diskette, written as D.IMA; with
  // `systemArea`, a plain copy of the original also in the root directory's last sector,
  // which the search meets first.
  std::vector<uint8_t> Infected(bool systemArea) {
    // Starts from a new image on each call, so a second call does not infect an infected diskette.
    std::vector<uint8_t> bytes = Mkfs("D.IMA", 1440);
    // Copied before the infection is planted, since that replaces the boot sector in `bytes`.
    const std::vector<uint8_t> original(bytes.begin(), bytes.begin() + 512);
    demo::Planted planted;
    EXPECT_EQ(demo::PlantInfection(bytes, demo::Scheme::SingleByteKey, 17, planted), "");
    EXPECT_EQ(planted.logicalSector, kBadClusterSector);
    // Sector 32 starts at byte 32 * 512 = 16384. The copy is put in after planting, so both the
    // planted original and this one are on the diskette.
    if (systemArea) std::copy(original.begin(), original.end(), bytes.begin() + kSystemAreaSector * 512);
    test::WriteFile(dir.File("D.IMA"), bytes);
    return bytes;
  }
  std::string Dsktrans(const std::string& type, const std::string& to, const std::string& from = "D.IMA",
                       const std::string& options = "") {
    // The path is returned even when dsktrans fails; the failure shows as this EXPECT and then as
    // an error on opening the file.
    EXPECT_EQ(Shell(In("dsktrans -itype raw -otype " + type + " " + options + " " + from + " " + to +
                       " >/dev/null 2>&1")),
              0);
    return dir.File(to);
  }
  // Every member of `path`: its name and the medium or the error.
  std::vector<std::pair<std::string, std::string>> Walk(const std::string& path,
                                                        const std::function<void(MemberDiskette&)>& each = {}) {
    std::vector<std::pair<std::string, std::string>> seen;
    // The entry is recorded before `each` runs, because `each` may move the medium out of the
    // member, which would then look like one without a medium.
    auto error = ForEachMember(path, std::nullopt, [&](MemberDiskette& m) {
      seen.emplace_back(m.name, m.medium ? "" : m.error);
      if (each) each(m);
    });
    // An error that stops the walk itself becomes a last entry named "(walk)", so a test comparing
    // or joining the list cannot miss it.
    if (error) seen.emplace_back("(walk)", error->message);
    return seen;
  }
  test::TempDir dir;
};

// Packs the same infected diskette in each format and expects one member with the right name,
// geometry and place of the original. The whole table runs twice, with the original found in the
// last sector of the diskette and then in the system area, so an image with shifted or lost
// sectors gives a different answer.
TEST_F(Containers, EveryFormatGivesTheOriginalWhereTheRawImageHasIt) {
  NEED("dsktrans");
  NEED("zip");
  NEED("7z");
  NEED("ewfacquirestream");
  // One way to pack D.IMA. The expected member name is the path of `file` followed by `member`,
  // which for nested archives has one "!" for each level.
  const struct Case {
    const char* what;
    const char* file;
    std::string command;  // makes `file` from D.IMA in the test directory
    const char* member;   // the member's name after the file's, or "" for the file itself
    bool sizeMismatch = false;
  } cases[] = {
      {"raw", "D.IMA", "true", ""},
      {"raw with trailing bytes", "t.img", "cp D.IMA t.img && head -c 512 /dev/zero >> t.img", "", true},
      {"ImageDisk", "d.imd", "dsktrans -itype raw -otype imd D.IMA d.imd", ""},
      {"TeleDisk", "d.td0", "dsktrans -itype raw -otype tele D.IMA d.td0", ""},
      {"CopyQM", "d.cqm", "dsktrans -itype raw -otype copyqm D.IMA d.cqm", ""},
      {"EWF", "d.E01", "ewfacquirestream -q -t d -c fast < D.IMA", ""},
      {"zip", "box.zip", "zip -q box.zip D.IMA", "!D.IMA"},
      {"7z of IMZ", "a.7z",
       "mkdir -p disks && zip -q disks/b.imz D.IMA && 7z a -bd -bso0 a.7z disks/b.imz",
       "!disks/b.imz!D.IMA"},
      {"tar.gz", "d.tar.gz", "tar czf d.tar.gz D.IMA", "!D.IMA"},
      {"gzip", "d.img.gz", "gzip -c D.IMA > d.img.gz", ""},
      {"xz", "d.ima.xz", "xz -c D.IMA > d.ima.xz", ""},
      {"tar.bz2", "d.tar.bz2", "tar cjf d.tar.bz2 D.IMA", "!D.IMA"},
      {"EWF in a zip", "e01.zip", "ewfacquirestream -q -t d -c fast < D.IMA && zip -q e01.zip d.E01", "!d.E01"},
      {"ImageDisk in a zip", "imd.zip", "dsktrans -itype raw -otype imd D.IMA d.imd && zip -q imd.zip d.imd",
       "!d.imd"},
  };
  for (bool systemArea : {false, true}) {
    // Rewrites D.IMA, so the containers below are made anew from this pass's diskette.
    Infected(systemArea);
    for (const Case& c : cases) {
      // The braces make the redirection cover the whole chain of commands and not just the last
      // one.
      ASSERT_EQ(Shell(In("{ " + c.command + "; } >/dev/null 2>&1")), 0) << c.what;
      // An ASSERT inside the callback returns from the callback alone, and a walk with no members
      // never calls it. Counting the calls makes an empty walk fail as well.
      int diskettes = 0;
      Walk(dir.File(c.file), [&](MemberDiskette& m) {
        ++diskettes;
        EXPECT_EQ(m.name, dir.File(c.file) + c.member) << c.what;
        ASSERT_TRUE(m.medium) << c.what << ": " << m.error;
        EXPECT_EQ(m.sizeMismatch, c.sizeMismatch) << c.what;
        // 80 cylinders * 2 heads * 18 sectors * 512 bytes. For the raw file with trailing bytes
        // this means the extra 512 are left out of the geometry.
        EXPECT_EQ(m.medium->geometry().Bytes(), 1474560u) << c.what;
        // Comes last in the callback because it gives the medium away.
        EXPECT_EQ(OriginalSector(std::move(m.medium)), systemArea ? kSystemAreaSector : kBadClusterSector)
            << c.what;
      });
      EXPECT_EQ(diskettes, 1) << c.what;
      // zip and 7z add to an archive that already exists, so the output is removed before the next
      // pass makes it again. D.IMA itself stays, as the later cases pack it too.
      Shell(In("rm -rf disks d.imd " + std::string(c.file == std::string("D.IMA") ? "" : c.file)));
    }
  }
}

// Puts two diskettes, one of them inside a nested archive, beside a text file and a file of an odd
// size. The two that are no diskettes must still be listed, with a reason, instead of being
// dropped.
TEST_F(Containers, MembersAreNamedInsideTheirArchivesAndNoneIsPassedOver) {
  NEED("zip");
  NEED("7z");
  Mkfs("A.IMA", 720);
  Mkfs("B.IMA", 360);
  ASSERT_EQ(Shell(In("echo 'disk labels' > README.TXT && head -c 1000 /dev/zero > odd.bin && "
                     "mkdir -p disks && zip -q disks/b.imz B.IMA && "
                     "7z a -bd -bso0 a.7z A.IMA disks/b.imz README.TXT odd.bin")),
            0);
  auto seen = Walk(dir.File("a.7z"));
  // Sorted because the order of members in the archive is not what is tested; the expected list is
  // written in sorted order.
  std::sort(seen.begin(), seen.end());
  const std::string a = dir.File("a.7z");
  // Inside an archive the size error has no hint about --geometry, while the same 1000 bytes as a
  // plain file get one.
  const std::vector<std::pair<std::string, std::string>> expected{
      {a + "!A.IMA", ""},
      {a + "!README.TXT", "not a diskette image (text)"},
      {a + "!disks/b.imz!B.IMA", ""},
      {a + "!odd.bin", "size 1000 bytes is no known diskette format"},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(Containers, TheGeometryComesFromTheTrackHeadersNotTheBootSector) {
  NEED("dsktrans");
  // A zeroed boot sector leaves libdsk's own guess at 40/1/8: dsktrans is told the format.
  for (auto [kilobytes, format, expected] : {std::tuple{1440, "pcw1440", Geometry{80, 2, 18}},
                                             std::tuple{720, "pcw720", Geometry{80, 2, 9}}}) {
    std::vector<uint8_t> bytes = Mkfs("Z" + std::to_string(kilobytes), kilobytes);
    // With the boot sector zeroed there is no parameter block to read, so a right geometry can
    // only have come from the container.
    std::fill_n(bytes.begin(), 512, 0);
    test::WriteFile(dir.File("Z.IMA"), bytes);
    MemberDiskette m = OpenDisketteToRead(
        Dsktrans("imd", "z.imd", "Z.IMA", std::string("-format ") + format), std::nullopt);
    ASSERT_TRUE(m.medium) << m.error;
    const Geometry& g = m.medium->geometry();
    EXPECT_EQ(std::tuple(g.cylinders, g.heads, g.sectorsPerTrack),
              std::tuple(expected.cylinders, expected.heads, expected.sectorsPerTrack));
    // Besides the geometry, the contents must come back byte for byte, the zeroed boot sector
    // included.
    EXPECT_EQ(CopyToMemory(*m.medium).bytes, bytes);
  }
}

// Edits three sectors of a good ImageDisk file and reads it through the drive interface, where
// each kind of fault has to come out as its own BIOS status. The second half checks that the
// search counts such faults as bad reads.
TEST_F(Containers, BadAndMissingSectorsReadAsTheDriveWouldGiveThem) {
  NEED("dsktrans");
  Infected(false);
  std::vector<uint8_t> imd = test::ReadFile(Dsktrans("imd", "d.imd"));
  imd = MarkImdSector(imd, 0, 0, 5, 0x05);  // kept with a data error (a FAT sector)
  imd = MarkImdSector(imd, 0, 1, 1, 0x00);  // data unavailable
  imd = LeaveOutImdSector(imd, 0, 1, 3);     // no ID on its track
  test::WriteFile(dir.File("bad.imd"), imd);
  MemberDiskette m = OpenDisketteToRead(dir.File("bad.imd"), std::nullopt);
  ASSERT_TRUE(m.medium) << m.error;
  DisketteDrives drives;
  drives.AddDiskette(0, std::move(m.medium));
  // Room for a whole track of 18 sectors, the longest read made below.
  uint8_t sector[512 * 18];
  // The first read after a diskette is put in reports the change and has to be made once before
  // the others can succeed. The second argument holds the cylinder in its high byte and the sector
  // in its low byte, followed by the head and the number of sectors.
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, sector), bios::kDiskChanged);
  // Sectors 1 to 4 end just before the bad sector 5, so the read succeeds; the one of 18 sectors
  // below runs across it and fails.
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 4, sector), bios::kOk);
  EXPECT_EQ(drives.Read(0, 0x0005, 0, 1, sector), bios::kCrcError);
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 18, sector), bios::kCrcError);
  EXPECT_EQ(drives.Read(0, 0x0001, 1, 1, sector), bios::kSectorNotFound);
  // Sector 2 lies between the unavailable sector 1 and the left out sector 3. Reading it shows
  // that a fault stays with its own sector and does not shift its neighbours.
  EXPECT_EQ(drives.Read(0, 0x0002, 1, 1, sector), bios::kOk);
  EXPECT_EQ(drives.Read(0, 0x0003, 1, 1, sector), bios::kSectorNotFound);
  EXPECT_EQ(drives.Read(0, 0x0004, 1, 1, sector), bios::kOk);

  // Four root directory sectors kept with data errors end the search in the system
  // area, as four bad reads on a drive do.
  std::vector<uint8_t> four = test::ReadFile(dir.File("d.imd"));
  // At 18 sectors a track, head 1 of cylinder 0 starts at logical sector 18, so these are logical
  // sectors 18 to 21. The edit starts from the unmarked d.imd, so the faults above do not add to
  // the count.
  for (int s = 1; s <= 4; ++s) four = MarkImdSector(four, 0, 1, s, 0x05);
  test::WriteFile(dir.File("four.imd"), four);
  MemberDiskette bad = OpenDisketteToRead(dir.File("four.imd"), std::nullopt);
  ASSERT_TRUE(bad.medium) << bad.error;
  const OriginalSearch search = Search(std::move(bad.medium));
  EXPECT_EQ(search.badReads, 4);
  EXPECT_TRUE(search.terminated);
}

// Raw files whose size does not settle the geometry take it from the boot sector's parameter
// block; files without a usable one are refused with a reason. The table also checks that contents
// decide over the file name.
TEST_F(Containers, RawDataOfNoDisketteSizeTakesItsParameterBlock) {
  std::vector<uint8_t> trailing = Mkfs("t.img", 1440);
  // 1474560 + 512 = 1475072 bytes, one sector more than the parameter block describes.
  trailing.resize(trailing.size() + 512, 0xAA);
  test::WriteFile(dir.File("t.img"), trailing);
  std::vector<uint8_t> truncated = Mkfs("short.img", 1440);
  // 1048576 bytes, less than the 1474560 the parameter block promises. It must still open with the
  // full 80/2/18 geometry.
  truncated.resize(1 << 20);
  test::WriteFile(dir.File("short.img"), truncated);
  // The option gives heads and sectors per track. 1722 KB are 3444 sectors, and 3444 / (2 * 21) =
  // 82 cylinders; the 800 KB image below has 1600 / (2 * 10) = 80.
  Mkfs("dmf.img", 1722, "-g 2/21");
  Mkfs("k800.img", 800, "-g 2/10");
  test::WriteFile(dir.File("notes.txt"), std::vector<uint8_t>(600, 'a'));
  test::WriteFile(dir.File("odd.bin"), std::vector<uint8_t>(1000, 0));
  test::WriteFile(dir.File("flux.hfe"), {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0, 0});
  // Told by the first bytes, not the name: sectors named .imd, random bytes named .imd.
  Mkfs("raw.imd", 720);
  test::WriteFile(dir.File("random.imd"), std::vector<uint8_t>(1000, 0xE5));
  const struct {
    const char* file;
    Geometry geometry;  // cylinders 0: no diskette
    const char* error;
  } cases[] = {
      {"t.img", {80, 2, 18}, ""},      {"short.img", {80, 2, 18}, ""},
      {"dmf.img", {82, 2, 21}, ""},    {"k800.img", {80, 2, 10}, ""},
      {"raw.imd", {80, 2, 9}, ""},
      {"random.imd", {}, "size 1000 bytes is no known diskette format (give --geometry=C/H/S)"},
      {"notes.txt", {}, "not a diskette image (text)"},
      {"odd.bin", {}, "size 1000 bytes is no known diskette format (give --geometry=C/H/S)"},
      {"flux.hfe", {}, "is an HFE bitcell image, not sectors: decode it to a sector image first"},
  };
  for (const auto& c : cases) {
    MemberDiskette m = OpenDisketteToRead(dir.File(c.file), std::nullopt);
    EXPECT_EQ(m.error, c.error) << c.file;
    if (!c.geometry.cylinders) {
      EXPECT_FALSE(m.medium) << c.file;
      // An HFE file does hold a diskette, only not as sectors, so it is an error but not marked as
      // "not a diskette". The other refused files are marked so.
      EXPECT_EQ(m.notADiskette, std::string(c.file) != "flux.hfe") << c.file;
      continue;
    }
    ASSERT_TRUE(m.medium) << c.file;
    // Of the files that open, raw.imd alone has a standard size, 720 KB. The others open by their
    // parameter block and carry the flag.
    EXPECT_EQ(m.sizeMismatch, std::string(c.file) != "raw.imd") << c.file;
    EXPECT_EQ(m.format, "raw") << c.file;
    const Geometry& g = m.medium->geometry();
    EXPECT_EQ(std::tuple(g.cylinders, g.heads, g.sectorsPerTrack),
              std::tuple(c.geometry.cylinders, c.geometry.heads, c.geometry.sectorsPerTrack))
        << c.file;
  }
}

// Makes each damaged file from a good one with a single change and compares the message. Most
// edits are placed to reach one particular check, so a change of offset can turn a case into a
// test of another error.
TEST_F(Containers, DamagedContainersAreClearErrorsThatSayWhatIsWrong) {
  NEED("dsktrans");
  NEED("zip");
  NEED("7z");
  NEED("ewfacquirestream");
  Infected(false);
  Dsktrans("imd", "d.imd");
  Dsktrans("tele", "d.td0");
  Dsktrans("copyqm", "d.cqm");
  ASSERT_EQ(Shell(In("ewfacquirestream -q -t d -c fast < D.IMA >/dev/null 2>&1 && zip -q d.zip D.IMA && "
                     "7z a -bd -bso0 d.7z D.IMA && gzip -c D.IMA > d.img.gz")),
            0);
  // Writes the change under a new name, so the good container stays whole for the other cases made
  // from it.
  const auto edit = [&](const std::string& from, const std::string& to, const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = test::ReadFile(dir.File(from));
    change(bytes);
    test::WriteFile(dir.File(to), bytes);
  };
  // The smaller of the two sizes is taken, so a cut never makes a file longer by filling it with
  // zeros.
  const auto cut = [&](const std::string& from, const std::string& to, size_t keep) {
    edit(from, to, [&](std::vector<uint8_t>& b) { b.resize(std::min(keep, b.size())); });
  };
  const auto flip = [&](const std::string& from, const std::string& to, size_t at) {
    edit(from, to, [&](std::vector<uint8_t>& b) { b[at] ^= 0xFF; });
  };
  std::vector<uint8_t> junk(20000);
  // The formula is fixed so that the message is too. The first 1Ah byte is at 257: 257 * 7 + 19 =
  // 1818, which is 26 modulo 256. The track header after it starts with the bytes 33, 40 and 48,
  // which are the mode, cylinder and head in the expected error.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 + i / 13);
  // The signature goes in last, over the pattern, so that the file is taken for an ImageDisk file
  // and not for raw data.
  std::memcpy(junk.data(), "IMD ", 4);
  test::WriteFile(dir.File("junk.imd"), junk);
  const std::vector<uint8_t> imd = test::ReadFile(dir.File("d.imd"));
  // The 1Ah byte ends the comment of an ImageDisk file, so the header of the first track starts
  // one byte after it.
  const size_t track0 = size_t(std::find(imd.begin(), imd.end(), 0x1A) - imd.begin()) + 1;
  // Keeps the bytes before the 1Ah, so the comment runs to the end of the file.
  edit("d.imd", "noend.imd", [&](std::vector<uint8_t>& b) { b.resize(track0 - 1); });
  // A track header is mode, cylinder, head, sector count and size code, so the code is at offset
  // 4. Code 7 means 128 << 7 = 16384 bytes.
  edit("d.imd", "size.imd", [&](std::vector<uint8_t>& b) { b[track0 + 4] = 7; });  // 16 KB sectors
  cut("d.imd", "cut.imd", 3000);
  cut("d.td0", "cut.td0", 2000);
  cut("d.td0", "head.td0", 10);
  cut("d.cqm", "cut.cqm", 200);
  cut("d.cqm", "head.cqm", 100);
  // The size is a little-endian word: 0x0210 is 528 in place of 512. That adds 0x10 to the sum of
  // the header bytes, and taking 0x10 off the byte at 132 balances it. Without this the checksum
  // error would come first and the size check would not be reached.
  edit("d.cqm", "secsize.cqm", [](std::vector<uint8_t>& b) {
    b[3] = 0x10, b[4] = 0x02;  // 528 bytes, the checksum kept whole
    b[132] = uint8_t(b[132] - 0x10);
  });
  cut("d.E01", "cut.E01", 3000);
  cut("d.zip", "cut.zip", 1000);
  cut("d.7z", "cut.7z", 100);
  cut("d.img.gz", "cut.img.gz", 1000);
  flip("d.td0", "crc.td0", 5);     // in the header its CRC covers
  flip("d.cqm", "sum.cqm", 0x20);  // in the header its checksum covers
  // A gzip file ends with the CRC-32 and the length, 4 bytes each, so the sixth byte from the end
  // lies in the CRC. The data before it still inflates, and the error comes from the check at the
  // end.
  flip("d.img.gz", "crc.img.gz", test::ReadFile(dir.File("d.img.gz")).size() - 6);  // its CRC-32
  const struct {
    const char* file;
    const char* error;  // the whole error for a container; the format it names for an archive
  } cases[] = {
      {"junk.imd", "ImageDisk file is damaged: track 40/48 has a bad mode byte (33)"},
      {"noend.imd", "ImageDisk file is damaged: its header has no end (no 1Ah byte after the comment)"},
      {"size.imd", "ImageDisk file is damaged: track 0/0 has a bad sector size (code 7)"},
      {"cut.imd", "ImageDisk file is damaged: it is truncated in track 3/0"},
      {"cut.td0", "TeleDisk file is damaged: it is truncated or its track data is damaged"},
      {"head.td0", "TeleDisk file is damaged: it is truncated in its header"},
      {"crc.td0", "TeleDisk file is damaged: its header is not valid (its CRC does not match)"},
      {"cut.cqm", "CopyQM file is damaged: libdsk failed on it"},
      {"head.cqm", "CopyQM file is damaged: it is truncated in its header"},
      {"sum.cqm", "CopyQM file is damaged: its header is not valid (its checksum does not match)"},
      {"secsize.cqm", "CopyQM file is damaged: its header gives a bad sector size (528 bytes)"},
      {"cut.E01", "EWF image is damaged: its segment files are truncated or corrupted"},
      {"cut.zip", "zip"},
      {"cut.7z", "7z"},
      {"cut.img.gz", "gzip"},
      {"crc.img.gz", "gzip"},
  };
  for (const auto& c : cases) {
    std::string errors;
    // Joins the errors of the members and of the walk, because damage to an archive may show in
    // either.
    for (auto& [name, error] : Walk(dir.File(c.file))) errors += error;
    // A space marks a full message, compared exactly. A single word is the name of an archive
    // format, and the error only has to contain it, as the rest of the wording is not fixed here.
    if (std::strchr(c.error, ' ')) {
      EXPECT_EQ(errors, c.error) << c.file;
    } else {
      EXPECT_NE(errors.find(c.error), std::string::npos) << c.file << ": " << errors;
    }
  }
}

// The TeleDisk file fuzzing found: a sector of 128 bytes whose run-length data expands
// to 1020, which libdsk's reader writes on past the end of its buffer. Built on the
// 12-byte header of a real TeleDisk file, whose CRC libdsk checks.
std::vector<uint8_t> TeleDiskOverflow(const std::vector<uint8_t>& teleDisk) {
  // The length 9 counts the coding byte and two runs of 4 bytes. Each run repeats 2 bytes 255
  // times, 510 bytes, so the two give 1020 for a sector that holds 128.
  const uint8_t rest[] = {
      1, 0, 0, 0,               // a track of one sector, cylinder 0, head 0
      0, 0, 1, 0, 0, 0,         // its ID: sector 1, size code 0 (128 bytes)
      9, 0, 2,                  // 9 bytes of data, run-length coded
      1, 0xFF, 'A', 'A',        // 255 times "AA"
      1, 0xFF, 'A', 'A',        // and again
      0xFF, 0, 0, 0,            // the end of the tracks
  };
  std::vector<uint8_t> b(std::begin(rest), std::end(rest));
  // The header goes in front unchanged, so its CRC still matches and the reader gets as far as the
  // track data.
  b.insert(b.begin(), teleDisk.begin(), teleDisk.begin() + 12);
  return b;
}

// The processes that are children of this one, zombies included.
std::vector<std::string> Children() {
  // Process numbers are kept as text and sorted as text. Callers pass two such lists to
  // set_difference, which needs both in the same order.
  std::vector<std::string> pids;
  std::ifstream list("/proc/thread-self/children");
  for (std::string pid; list >> pid;) pids.push_back(pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Runs the scanner with one job over two files that break a decoder and two good ones. The good
// ones must still be read, the bad ones reported, and after the run there must be neither a
// process nor a temporary file left.
TEST_F(Containers, ACrashedOrSubvertedDecoderIsReplacedAndTheRunLeavesNothingBehind) {
  NEED("dsktrans");
  Infected(false);
  ASSERT_EQ(Shell(In("mkdir box tmp")), 0);
  Dsktrans("copyqm", "box/c.cqm");
  Dsktrans("imd", "box/b.imd");
  // Cut in its track data, where libdsk's reader runs off the end of its buffer.
  std::vector<uint8_t> cut = test::ReadFile(dir.File("box/c.cqm"));
  // 200 bytes keep the whole CopyQM header and a little of the track data, so the header checks
  // pass and the decoder itself meets the damage.
  cut.resize(200);
  test::WriteFile(dir.File("box/a.cqm"), cut);
  test::WriteFile(dir.File("box/o.td0"), TeleDiskOverflow(test::ReadFile(Dsktrans("tele", "d.td0"))));
  // Processes the run leaves behind come to this one, which then sees them.
  const std::vector<std::string> before = Children();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const char* tmp = std::getenv("TMPDIR");
  // Copied into a string because the setenv below may invalidate the pointer getenv gave.
  // Afterwards the pointer serves only to tell whether the variable was set.
  const std::string oldTmp = tmp ? tmp : "";
  // Points the run's temporary files to an empty directory, where leftovers can be seen at the
  // end.
  setenv("TMPDIR", dir.File("tmp").c_str(), 1);
  const ProcessResult r = RunProgram({"tsvr-scan", "-j", "1", dir.File("box")});
  tmp ? setenv("TMPDIR", oldTmp.c_str(), 1) : unsetenv("TMPDIR");
  // Read while this process still adopts orphans, so a decoder that lost its parent appears in the
  // list.
  std::vector<std::string> left = Children();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  std::vector<std::string> outlived;
  std::set_difference(left.begin(), left.end(), before.begin(), before.end(), std::back_inserter(outlived));
  // Cleared away before the checks, so that a failure here does not leave strays for the next
  // test.
  for (const std::string& pid : outlived) {
    kill(pid_t(std::stoi(pid)), SIGKILL);
    waitpid(pid_t(std::stoi(pid)), nullptr, 0);
  }
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // infections found, beside the error
  EXPECT_NE(r.out.find(dir.File("box/a.cqm") + ": ERROR CopyQM file is damaged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir.File("box/o.td0") + ": ERROR TeleDisk file is damaged"), std::string::npos) << r.out;
  for (const char* good : {"box/b.imd", "box/c.cqm"})
    EXPECT_NE(r.out.find(dir.File(good) + ": Form.A FOUND\n"), std::string::npos) << good << "\n" << r.out;
  // rfind with position 0 tests that the error output starts with this text, with nothing printed
  // before it.
  EXPECT_EQ(r.err.rfind(dir.File("box/a.cqm") + ": ERROR CopyQM file is damaged", 0), 0u) << r.err;
  EXPECT_EQ(outlived, std::vector<std::string>{}) << "processes outlived the run";
  EXPECT_EQ(Shell("test -z \"$(ls -A " + dir.File("tmp") + ")\""), 0) << "a private copy was left";
}

// Kills the scanner with a signal it cannot catch, so none of its own cleanup runs. Its decoders
// still have to end, and what it leaves in the temporary directory must be closed to other users.
TEST_F(Containers, ARunKilledWhileDecodingLeavesNoProcessAndNothingReadable) {
  NEED("dsktrans");
  Infected(false);
  // The temporary directory is open to everyone, so privacy has to come from the permissions of
  // what the run creates in it. With 61 images there is still work to do when the kill comes.
  ASSERT_EQ(Shell(In("mkdir box tmp && chmod 777 tmp && dsktrans -itype raw -otype tele D.IMA box/0.td0 >/dev/null 2>&1 "
                     "&& for i in $(seq 1 60); do cp box/0.td0 box/$i.td0; done")),
            0);
  // This test's own decoder process, if an earlier test started one, is not the run's.
  const std::vector<std::string> before = Children();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The pipe tells this process when the scanner has printed its first result, so the kill lands
  // during the run and not before it has begun.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The strings are built before the fork, so the child has little more to do than redirect its
  // output and call execve.
  const std::string program = test::ProgramPath("tsvr-scan"), tmp = "TMPDIR=" + dir.File("tmp"),
                    box = dir.File("box");
  const pid_t scan = fork();
  if (scan == 0) {
    dup2(out[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-j"), const_cast<char*>("2"),
                    const_cast<char*>(box.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(tmp.c_str()), nullptr};
    execve(argv[0], argv, envp);
    // Reached only if execve fails. _exit leaves without running the test program's exit handlers
    // a second time.
    _exit(127);
  }
  // With the writing end still open here, the read below would wait forever if the scanner ended
  // without output. Closed, the read returns 0 and the test fails with a message.
  close(out[1]);
  char first[64];
  ASSERT_GT(read(out[0], first, sizeof first), 0) << "no image was scanned";
  kill(scan, SIGKILL);
  close(out[0]);
  // Its decoders end with it: each comes here to be reaped, and none stays.
  const auto outlived = [&] {
    std::vector<std::string> now = Children(), more;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(more));
    return more;
  };
  // Waits at most 500 * 10 ms, about 5 seconds. WNOHANG keeps a process that is still running from
  // blocking the loop, so one that never ends is caught by the check below.
  for (int waited = 0; waited < 500 && !outlived().empty(); ++waited) {
    for (const std::string& pid : outlived()) waitpid(pid_t(std::stoi(pid)), nullptr, WNOHANG);
    usleep(10000);
  }
  const std::vector<std::string> left = outlived();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  for (const std::string& pid : left) kill(pid_t(std::stoi(pid)), SIGKILL), waitpid(pid_t(std::stoi(pid)), nullptr, 0);
  EXPECT_EQ(left, std::vector<std::string>{}) << "processes outlived the run";
  // The mode /077 matches when any permission bit for group or others is set, so find must print
  // nothing.
  EXPECT_EQ(Shell("test -z \"$(find " + dir.File("tmp") + " -mindepth 1 -perm /077)\""), 0)
      << "something of the run is left that others may read";
}

TEST_F(Containers, AnEwfChunkWhoseChecksumFailsReadsAsDataErrors) {
  NEED("ewfacquirestream");
  Infected(false);
  // Without compression a changed byte damages the data of one chunk and nothing else, which makes
  // the number of bad sectors predictable.
  ASSERT_EQ(Shell(In("ewfacquirestream -q -t u -c none < D.IMA >/dev/null 2>&1")), 0);
  std::vector<uint8_t> e01 = test::ReadFile(dir.File("u.E01"));
  e01[e01.size() / 2] ^= 0xFF;  // in the middle of the stored sectors
  test::WriteFile(dir.File("u.E01"), e01);
  MemberDiskette m = OpenDisketteToRead(dir.File("u.E01"), std::nullopt);
  ASSERT_TRUE(m.medium) << m.error;
  const SectorImage image = CopyToMemory(*m.medium);
  const auto bad = std::count(image.states.begin(), image.states.end(), SectorRead::DataError);
  EXPECT_EQ(bad, 64);  // one chunk of ewfacquirestream's 64 sectors
  // Good and bad sectors together make up the whole diskette, so no sector has any other state.
  EXPECT_EQ(bad + std::count(image.states.begin(), image.states.end(), SectorRead::Good), 2880);
}

// Checks the names alone, without files: numbers up to 99, then pairs of letters, with the case of
// the first name kept.
TEST(EwfSegments, AreNamedAsEwfNumbersThem) {
  const auto names = [](const std::string& first, size_t n) { return FurtherSegmentNames(first, n); };
  EXPECT_EQ(names("d/x.E01", 2), (std::vector<std::string>{"d/x.E02", "d/x.E03"}));
  EXPECT_EQ(names("x.e01", 1), std::vector<std::string>{"x.e02"});
  EXPECT_EQ(names("x.Ex01", 1), std::vector<std::string>{"x.Ex02"});
  EXPECT_EQ(names("x.L01", 1), std::vector<std::string>{"x.L02"});
  // The list starts with the second segment, so E02 has index 0 and E99 index 97. The letters
  // start right after it.
  EXPECT_EQ(names("x.E01", 101)[97], "x.E99");
  EXPECT_EQ(names("x.E01", 101)[98], "x.EAA");
  EXPECT_EQ(names("x.E01", 101)[99], "x.EAB");
  // E02 to E99 are 98 names and EAA to EZZ are 26 * 26 = 676, so the next one moves the first
  // letter on to F.
  EXPECT_EQ(names("x.E01", 98 + 676 + 1).back(), "x.FAA");
  // A name that is not a first segment has no further ones. In "dir.E01/x" the ending belongs to
  // the directory and must not count.
  for (const char* alone : {"x.E02", "x.img", "x", "dir.E01/x", "/proc/self/fd/7"})
    EXPECT_EQ(names(alone, 5), std::vector<std::string>{}) << alone;
}

TEST_F(Containers, AnEwfImageReadsItsSegmentsButAMemberIsOneSegmentAlone) {
  NEED("ewfacquirestream");
  NEED("zip");
  const std::vector<uint8_t> bytes = Infected(false);
  // Stored without compression, 1474560 bytes do not fit in one segment of 1048576, so a second is
  // written. The test for s.E02 makes sure of that before anything relies on it.
  ASSERT_EQ(Shell(In("ewfacquirestream -q -t s -c none -S 1048576 < D.IMA >/dev/null 2>&1 && test -f s.E02 && "
                     "zip -q first.zip s.E01")),
            0);
  MemberDiskette whole = OpenDisketteToRead(dir.File("s.E01"), std::nullopt);
  ASSERT_TRUE(whole.medium) << whole.error;
  EXPECT_EQ(CopyToMemory(*whole.medium).bytes, bytes);
  // The second segment lies beside the archive: the member still has only itself.
  const auto seen = Walk(dir.File("first.zip"));
  // Stops the test here if the list is not exactly one entry, as the next line reads seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].second.find("EWF image is damaged"), std::string::npos) << seen[0].second;
}

// The mismatch flag must survive both ways in, through an archive and through EWF, and reach the
// scanner's JSON output.
TEST_F(Containers, DataOfNoDisketteSizeIsSaidSoInAnArchiveAndInEwf) {
  NEED("zip");
  NEED("ewfacquirestream");
  Infected(false);
  ASSERT_EQ(Shell(In("cp D.IMA odd.img && head -c 512 /dev/zero >> odd.img && zip -q odd.zip odd.img && "
                     "ewfacquirestream -q -t odd -c fast < odd.img >/dev/null 2>&1")),
            0);
  for (const char* file : {"odd.zip", "odd.E01"}) {
    int diskettes = 0;
    Walk(dir.File(file), [&](MemberDiskette& m) {
      ++diskettes;
      ASSERT_TRUE(m.medium) << file << ": " << m.error;
      EXPECT_TRUE(m.sizeMismatch) << file;
      EXPECT_EQ(m.medium->geometry().Bytes(), 1474560u) << file;
    });
    EXPECT_EQ(diskettes, 1) << file;
    const ProcessResult r = RunProgram({"tsvr-scan", "--json", dir.File(file)});
    EXPECT_NE(r.out.find("\"sizeMatches\":false"), std::string::npos) << file << "\n" << r.out;
  }
}

// Damages a stored zip member near its end. The first sector must read well, which it could not if
// the member were unpacked and checked in full on opening.
TEST_F(Containers, ARawMemberIsInflatedOnlyAsFarAsItIsRead) {
  NEED("zip");
  Infected(false);
  ASSERT_EQ(Shell(In("zip -q -0 stored.zip D.IMA")), 0);  // stored: its data lies as it is
  std::vector<uint8_t> zip = test::ReadFile(dir.File("stored.zip"));
  // A local file header in a zip is 30 bytes, then the name. The byte changed below is 1400000
  // further on, around sector 2734 of 2880, well away from both sectors read here.
  const size_t data = 30 + std::strlen("D.IMA");
  zip[data + 1400000] ^= 0xFF;  // the member's CRC no longer matches, found at its end only
  test::WriteFile(dir.File("stored.zip"), zip);
  Walk(dir.File("stored.zip"), [](MemberDiskette& m) {
    ASSERT_TRUE(m.medium) << m.error;
    uint8_t sector[512];
    EXPECT_EQ(m.medium->ReadSectors(0, sector, 512), SectorRead::Good);
    EXPECT_EQ(sector[510], 0x55);
    // This sector's own bytes are unchanged. It fails because reading it takes the member to its
    // end, where the CRC does not match.
    EXPECT_EQ(m.medium->ReadSectors(2879 * 512, sector, 512), SectorRead::DataError);
  });
}

// The same fixture under its own suite name, for tests that write diskettes back to a file.
class WriteBack : public Containers {};

// Cures a raw copy first and holds each container to the same result: equal output and exit code,
// and equal contents once converted back to raw.
TEST_F(WriteBack, ACuredContainerKeepsItsFormatAndMatchesTheRawCure) {
  NEED("dsktrans");
  Infected(false);
  // The cure works on a copy, so D.IMA stays infected and can be packed for both container
  // formats.
  ASSERT_EQ(Shell(In("cp D.IMA raw.img")), 0);
  ProcessResult raw = RunProgram({"tsvr", "-a", dir.File("raw.img"), "AVD"});
  EXPECT_NE(raw.out.find("Virus has been removed!"), std::string::npos) << raw.out;
  for (auto [type, file, magic] : {std::tuple{"imd", "d.imd", "IMD "}, {"copyqm", "d.cqm", "CQ\x14"}}) {
    Dsktrans(type, file);
    // Through a link, to a file only its owner may read: the link and the mode stay.
    ASSERT_EQ(Shell(In(std::string("chmod 600 ") + file + " && ln -sf " + file + " link")), 0);
    ProcessResult cured = RunProgram({"tsvr", "-a", dir.File("link"), "AVD"});
    EXPECT_EQ(cured.exitCode, raw.exitCode) << type << cured.out << cured.err;
    EXPECT_EQ(cured.out, raw.out) << type;
    EXPECT_EQ(cured.err, "") << type;
    const std::vector<uint8_t> after = test::ReadFile(dir.File(file));
    // The length is limited to the size of the file, so an empty or very short result fails the
    // comparison instead of being read past its end.
    EXPECT_EQ(std::string(after.begin(), after.begin() + long(std::min<size_t>(after.size(), std::strlen(magic)))),
              magic)
        << type;
    ASSERT_EQ(Shell(In(std::string("dsktrans -itype ") + type + " -otype raw " + file + " back.img >/dev/null 2>&1")),
              0);
    EXPECT_EQ(test::ReadFile(dir.File("back.img")), test::ReadFile(dir.File("raw.img"))) << type;
    // Nothing left beside it: the new file was renamed over the old one.
    EXPECT_EQ(Shell(In("ls | grep -q tsvr-")), 1) << type;
    EXPECT_EQ(Shell(In(std::string("test -L link && test \"$(stat -c %a ") + file + ")\" = 600")), 0) << type;
    Shell(In("rm -f back.img"));
  }
}

// Leaves one sector out of an ImageDisk file, cures it and compares the sector IDs of each track
// in the written file. The gap must still be there, and the other tracks must have their full set.
TEST_F(WriteBack, ASectorTheContainerLeftOutStaysOutAndNoIdIsAdded) {
  NEED("dsktrans");
  // Each format's track: 18 sectors (1.44 MB) and 9 (720 KB), one left out on head 1
  // of cylinder 0, which the cure of the boot sector does not touch.
  for (auto [kilobytes, sectors] : {std::pair{1440, 18}, std::pair{720, 9}}) {
    std::vector<uint8_t> bytes = Mkfs("D.IMA", kilobytes);
    demo::Planted planted;
    ASSERT_EQ(demo::PlantInfection(bytes, demo::Scheme::SingleByteKey, 17, planted), "");
    test::WriteFile(dir.File("D.IMA"), bytes);
    const std::string imd = Dsktrans("imd", "d.imd");
    test::WriteFile(imd, LeaveOutImdSector(test::ReadFile(imd), 0, 1, 3));
    ProcessResult r = RunProgram({"tsvr", "-a", imd, "AVD"});
    ASSERT_NE(r.out.find("Virus has been removed!"), std::string::npos) << kilobytes << r.out << r.err;
    // `full` is 1 up to the number of sectors, and `lacking` is the same list without 3, the
    // sector taken out above.
    std::vector<int> full(static_cast<size_t>(sectors)), lacking;
    for (int s = 1; s <= sectors; ++s) full[size_t(s - 1)] = s;
    std::copy_if(full.begin(), full.end(), std::back_inserter(lacking), [](int s) { return s != 3; });
    for (const auto& [track, ids] : test::ImdTrackIds(test::ReadFile(imd))) {
      const bool left = track == std::pair{0, 1};
      EXPECT_EQ(ids, left ? lacking : full) << kilobytes << " track " << track.first << "/" << track.second;
    }
    MemberDiskette m = OpenDisketteToRead(imd, std::nullopt);
    ASSERT_TRUE(m.medium) << m.error;
    uint8_t sector[512];
    // Head 1 starts at logical sector `sectors`, so its sector 3 is at `sectors` + 2: sector 20 at
    // 18 a track, 11 at 9 a track.
    EXPECT_EQ(m.medium->ReadSectors(uint64_t(sectors + 2) * 512, sector, 512), SectorRead::NotFound);
    EXPECT_EQ(m.medium->ReadSectors(0, sector, 512), SectorRead::Good);
  }
  // A CopyQM file cannot leave a sector out: such a diskette is refused, not filled in.
  SectorImage image = SectorImage::Blank({80, 2, 18});
  // The same place as above on a 1.44 MB diskette: cylinder 0, head 1, sector 3.
  image.states[20] = SectorRead::NotFound;
  EXPECT_EQ(SaveDiskette(image, ImageKind::CopyQM, dir.File("x.cqm"), false),
            "a CopyQM file cannot leave out a sector the diskette lacks");
  // The refusal must come without leaving a partly written file under the target name.
  EXPECT_NE(access(dir.File("x.cqm").c_str(), F_OK), 0);
}

// The virus is found but the cure is refused as on a write-protected diskette, and the file keeps
// its bytes. The second half covers naming a member when an archive holds several.
TEST_F(WriteBack, FormatsThatCannotBeWrittenAreWriteProtected) {
  NEED("dsktrans");
  NEED("zip");
  Infected(false);
  const std::string td0 = Dsktrans("tele", "d.td0");
  ASSERT_EQ(Shell(In("zip -q d.zip D.IMA")), 0);
  for (const std::string& path : {td0, dir.File("d.zip"), dir.File("d.zip") + "!D.IMA"}) {
    // The part before "!" is the file on disk. Without a "!" find gives npos and substr keeps the
    // whole path.
    const std::string file = path.substr(0, path.find('!'));
    const std::vector<uint8_t> before = test::ReadFile(file);
    ProcessResult r = RunProgram({"tsvr", "-a", path, "AVD"});
    EXPECT_NE(r.out.find("Boot sector is infected!"), std::string::npos) << path << r.out << r.err;
    EXPECT_NE(r.out.find("Disk is write protected!"), std::string::npos) << path << r.out;
    EXPECT_EQ(test::ReadFile(file), before) << path;
  }
  // An archive of several diskettes: one is named, or none is taken.
  ASSERT_EQ(Shell(In("cp D.IMA E.IMA && zip -q two.zip D.IMA E.IMA")), 0);
  ProcessResult two = RunProgram({"tsvr", "-a", dir.File("two.zip"), "AVD"});
  EXPECT_EQ(two.exitCode, 66);
  EXPECT_NE(two.err.find("two.zip: holds 2 diskette images: name one, as in " + dir.File("two.zip") + "!D.IMA"),
            std::string::npos)
      << two.err;
  ProcessResult none = RunProgram({"tsvr", "-a", dir.File("two.zip") + "!F.IMA", "AVD"});
  EXPECT_EQ(none.exitCode, 66);
  EXPECT_NE(none.err.find("two.zip!F.IMA: no such member in the archive"), std::string::npos) << none.err;
}

// Saves a copy under a new name: ImageDisk stays ImageDisk, and a kind without a writer becomes
// raw. An existing file is replaced only when the last argument allows it.
TEST_F(WriteBack, ACuredCopyIsSavedInTheInputsFormatAndNeverOverAFile) {
  NEED("dsktrans");
  std::vector<uint8_t> bytes = Infected(false);
  const Geometry g{80, 2, 18};
  const SectorImage image = SectorImage::FromBytes(g, bytes);
  const std::string imd = dir.File("cured.imd"), raw = dir.File("cured.img");
  EXPECT_EQ(SaveDiskette(image, ImageKind::ImageDisk, imd, false), "");
  EXPECT_EQ(SaveDiskette(image, ImageKind::TeleDisk, raw, false), "");  // no TeleDisk writer: raw
  EXPECT_EQ(test::ReadFile(raw), bytes);
  MemberDiskette m = OpenDisketteToRead(imd, std::nullopt);
  ASSERT_TRUE(m.medium) << m.error;
  EXPECT_EQ(m.kind, ImageKind::ImageDisk);
  EXPECT_EQ(CopyToMemory(*m.medium).bytes, bytes);
  const std::vector<uint8_t> saved = test::ReadFile(imd);
  SectorImage other = image;
  // One changed byte makes the two images differ, so the comparisons below show which of them is
  // in the file.
  other.bytes[0] ^= 1;
  // The answer is the fixed word "exists", not a sentence, and the file must still hold the first
  // image.
  EXPECT_EQ(SaveDiskette(other, ImageKind::ImageDisk, imd, false), "exists");
  EXPECT_EQ(test::ReadFile(imd), saved);
  EXPECT_EQ(SaveDiskette(other, ImageKind::ImageDisk, imd, true), "");
  EXPECT_NE(test::ReadFile(imd), saved);
  EXPECT_EQ(Shell(In("ls | grep -q tsvr-")), 1);
}

}  // namespace
}  // namespace tsvr
