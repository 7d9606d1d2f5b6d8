// SPDX-License-Identifier: MIT
// The infected path through whole runs: where the original is found, bad sectors, the
// outcome lines, the question and its keys, unattended runs, a changed diskette.
#include "cure/search_original.h"

#include <gtest/gtest.h>

#include "cure/find_original.h"
#include "cure/generic_boot_sector.h"
#include "disk/fat12.h"
#include "platform/bios_status.h"
#include "tests/cure/infected_disk.h"

namespace tsvr {
namespace {

using test::ChsText;
using test::FakeDisk;
using test::Format;
using test::InfectedDisk;
using test::Scenario;
using test::SearchReads;

// Overlapping matches count too, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa". The tests use it where a message must appear an exact number of times,
// which Shows alone can't tell.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Both ends are included, so 2 to 32 yields 31 strings, in the same cylinder/head/sector form that
// the fake disk's logs are compared in.
std::vector<std::string> ReadsOf(const test::Fat12Image& image, int first, int last) {
  std::vector<std::string> reads;
  for (int s = first; s <= last; ++s) reads.push_back(ChsText(image, s));
  return reads;
}

// On 1.44 MB the boot sector is logical sector 0, the FAT copies are 1-9 and 10-18, the root
// directory 19-32, and cluster 2 starts at 33. Cluster 2000 is therefore logical sector 33 + 1998
// = 2031.
TEST(SearchOriginalBootSector, PutsBackTheOriginalKeptInABadCluster) {
  InfectedDisk d = InfectedDisk::Make(Format::M144);
  const int kept = d.KeepInBadCluster(2000, ScrambleScheme::SingleByteKey);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  // The Enter is consumed before the scan and the y answers the disinfect question. Runs over two
  // diskettes need such a pair for each of them.
  s.keys.Type("\ry");
  // An attended run that cures a diskette returns 1; the unattended runs further down return 0
  // after a cure.
  EXPECT_EQ(s.Run(), 1);
  EXPECT_TRUE(s.Shows("Boot sector is infected! Flags: [Virus: Form.A]\n"
                      "Searching for original boot sector.\n"
                      "Original boot sector found.\n"
                      "Disinfect? [y/n]\n"
                      "Virus has been removed!\n"))
      << s.Text();
  EXPECT_EQ(s.console.ColorOf("Boot sector is infected! Flags: "), color::kYellow);
  EXPECT_EQ(s.console.ColorOf("[Virus: Form.A]"), color::kLightRed);
  EXPECT_EQ(s.console.ColorOf("Searching for original"), color::kWhite);
  EXPECT_EQ(s.console.ColorOf("Original boot sector found."), color::kWhite);
  EXPECT_EQ(s.console.ColorOf("Disinfect? [y/n]"), color::kLightGreen);
  EXPECT_EQ(s.console.ColorOf("Virus has been removed!"), color::kWhite);

  // The system area from its third sector, FAT copy 1, then the bad cluster.
  std::vector<std::string> reads = ReadsOf(d.image, 2, 32);
  // Sectors 2 to 9 stand in the expected list twice: first as places where the original may lie,
  // then as part of the FAT whose entries name the bad clusters.
  for (const std::string& r : ReadsOf(d.image, 1, 9)) reads.push_back(r);
  reads.push_back(ChsText(d.image, kept));
  EXPECT_EQ(SearchReads(s.disk), reads);
  const auto writes = s.disk.Sectors(test::DiskAccess::Write);
  // An ASSERT, since the next lines index the list and must not run on a shorter one.
  ASSERT_GE(writes.size(), 2u);
  // The boot sector is written before the sector that held the copy, so a run that stops between
  // the two writes has the original in at least one place.
  EXPECT_EQ(writes[0], "0/0/1");
  EXPECT_EQ(writes[1], ChsText(d.image, kept));
  // Comparing the whole image also catches a write that strays to a sector neither check above
  // names.
  EXPECT_EQ(s.disk.Image(), d.Cured(kept));
}

// On 360 KB the FAT copies take sectors 1-4 and the root directory 5-11, so 11 is the last sector
// before the data area and tests the upper bound of the first pass.
TEST(SearchOriginalBootSector, FindsTheOriginalInTheLastRootSectorOf360K) {
  InfectedDisk d = InfectedDisk::Make(Format::K360);
  d.KeepAt(11);
  // Confirms the worked position: with 9 sectors a track, 11 = 1 * 9 + 2, which is head 1 and,
  // counting from 1, sector 3.
  ASSERT_EQ(ChsText(d.image, 11), "0/1/3");
  d.KeepInBadCluster(300);  // never reached: the system area comes first
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  s.keys.Type("\ry");
  s.Run();
  EXPECT_TRUE(s.Shows("Original boot sector found.\nDisinfect? [y/n]\nVirus has been removed!\n"));
  // The list ends at the hit: neither the FAT nor the bad cluster is read once the system area has
  // delivered the original.
  EXPECT_EQ(SearchReads(s.disk), ReadsOf(d.image, 2, 11));
  std::vector<uint8_t> cured = d.Cured(11);
  EXPECT_EQ(test::SectorOf(s.disk.Image(), 0), d.original);
  // The sector the copy was taken from ends up as 512 zero bytes.
  EXPECT_EQ(test::SectorOf(s.disk.Image(), 11), Sector{});
  EXPECT_EQ(s.disk.Image(), cured);
}

// The last two cases sit on the final sector of their diskettes: cluster 2848 of 1.44 MB is 33 +
// 2846 = 2879, and the second sector of cluster 355 of 360 KB is 12 + 353 * 2 + 1 = 719. A cluster
// limit that is one too low would miss both.
TEST(FindOriginalBootSector, UndoesEachSchemeInEachPlace) {
  struct Case {
    const char* what;
    Format format;
    ScrambleScheme scheme;
    uint8_t key;
    int logical;         // system area, or 0
    uint32_t cluster;    // bad cluster, or 0
    int offset;          // sector within the cluster
  } cases[] = {
      {"plain, root directory", Format::M144, ScrambleScheme::None, 0, 25, 0, 0},
      {"key 6F, second FAT", Format::M144, ScrambleScheme::SingleByteKey, 0x6F, 12, 0, 0},
      {"key FF, bad cluster", Format::M144, ScrambleScheme::SingleByteKey, 0xFF, 0, 100, 0},
      {"offset key, bad cluster", Format::M144, ScrambleScheme::OffsetKey, 0, 0, 1500, 0},
      {"counter, root directory", Format::M12, ScrambleScheme::DescendingCounter, 0, 20, 0, 0},
      {"counter, 2nd sector of a bad cluster", Format::K720, ScrambleScheme::DescendingCounter, 0,
       0, 700, 1},
      {"the last cluster of 1.44 MB", Format::M144, ScrambleScheme::SingleByteKey, 0x6F, 0, 2848,
       0},
      {"the last cluster of 360 KB", Format::K360, ScrambleScheme::OffsetKey, 0, 0, 355, 1},
  };
  for (const Case& c : cases) {
    InfectedDisk d = InfectedDisk::Make(c.format);
    // For a system area case the sector comes from the table; for a bad cluster it is known only
    // after KeepInBadCluster has placed the copy.
    int logical = c.logical;
    if (c.cluster != 0)
      logical = d.KeepInBadCluster(c.cluster, c.scheme, c.key, c.offset);
    else
      d.KeepAt(logical, c.scheme, c.key);
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    tsvr::Run& run = test::Classified(s);
    // Called directly instead of through Run, so that no question is asked and the result's fields
    // can be checked one by one.
    const OriginalSearch found = FindOriginalBootSector(run);
    EXPECT_TRUE(found.found) << c.what;
    EXPECT_EQ(found.place, c.cluster ? OriginalPlace::BadCluster : OriginalPlace::SystemArea)
        << c.what;
    EXPECT_EQ(found.logicalSector, logical) << c.what;
    EXPECT_EQ(found.cluster, c.cluster) << c.what;
    // A hit in the system area must leave this false, because the second pass never began.
    EXPECT_EQ(found.badClustersSearched, c.cluster != 0) << c.what;
    EXPECT_EQ(found.unscrambled.scheme, c.scheme) << c.what;
    // A key is reported for the single-byte scheme alone; the other schemes must give 0 here.
    EXPECT_EQ(found.unscrambled.key, c.scheme == ScrambleScheme::SingleByteKey ? c.key : 0)
        << c.what;
    const Chs at = d.image.ChsOf(logical);
    EXPECT_EQ(ChsText(d.image, logical),
              std::to_string(found.location.cylinder) + "/" + std::to_string(found.location.head) +
                  "/" + std::to_string(found.location.sector))
        << c.what;
    // The run keeps its own record of the location beside the returned one, and the two have to
    // agree.
    EXPECT_EQ(run.cure.originalLocation.sector, at.sector) << c.what;
    EXPECT_EQ(found.original, d.original) << c.what;
    // The shared sector buffer must hold the unscrambled original as well, not the bytes as they
    // were read.
    EXPECT_EQ(run.disk.sectorBuffer, d.original) << c.what;
    // The flag belongs to the run and outlives the search, so it has to be 0 again whichever pass
    // found the original.
    EXPECT_EQ(run.disk.IgnoreTransferErrors, 0) << c.what;
  }
}

// The sweep that passes over groups of entries finds what reading every entry finds:
// random FATs of every fill, bad entries at both halves of a byte pair and at the ends
// of the groups, their neighbours FF0h-FFFh that are no bad cluster, lengths that end
// inside a group.
TEST(NextBadCluster, FindsWhatReadingEveryEntryFinds) {
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so a failing round fails again on the next
  // run. The upper 16 bits are returned because the low bits of such a generator repeat after
  // short periods.
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
  for (int round = 0; round < 400; ++round) {
    // Every seventh round takes a tiny table of 4 to 43 bytes, the others 24 to 6223. As 7, 4 and
    // 3 share no factor, each size class meets each fill and each group-edge round within 84
    // rounds.
    std::vector<uint8_t> fat(size_t(round % 7 == 0 ? 4 + next() % 40 : 24 + next() % 6200));
    const int fill = round % 4;  // free, crowded with FFxh entries, random bytes, mixed
    // A 12-bit entry spans two bytes, so the second must still be inside the table. In 4 bytes
    // entries 0 and 1 fit; entry 2 starts at byte 3 and is left out.
    for (uint32_t n = 0; Fat12Offset(n) + 1 < fat.size(); ++n) {
      const uint32_t r = next();
      // The second fill yields FF7h about once in 16 entries and random bytes can yield it too.
      // The free and the mixed fill never do, so their bad clusters come only from the lines that
      // plant FF7h below.
      const uint32_t entry = fill == 0   ? 0
                             : fill == 1 ? 0xFF0 + r % 16
                             : fill == 2 ? r & 0xFFF
                                         : (r % 5 == 0 ? 0xFF8 + r % 8 : r % 3 ? 0 : 0x123);
      SetFat12Entry(fat, n, entry);
    }
    for (int k = int(next() % 4); k > 0; --k) SetFat12Entry(fat, next() % 4200, 0xFF7);
    // The index is a multiple of 16 or the one before it: 16 or 15 at the lowest, 128 or 127 at
    // the highest.
    if (fat.size() > 40 && round % 3 == 0)  // the first or last entry of a group
      SetFat12Entry(fat, 16 + 16 * (next() % 8) - next() % 2, 0xFF7);
    // With last at 1 the range from 2 is empty, and the loop below still makes one call, which
    // must return 0.
    const uint32_t last = 1 + next() % 4300;
    // Irregular steps let the sweep begin anywhere within a group, and the bound last + 1 admits a
    // start just past the range.
    for (uint32_t from = 2; from <= last + 1; from += 1 + next() % 300) {
      // Zero can stand for "none" because cluster numbers begin at 2.
      uint32_t expected = 0;
      for (uint32_t c = from; c <= last && expected == 0; ++c)
        if (Fat12Entry(fat, c) == 0xFF7) expected = c;
      ASSERT_EQ(NextBadCluster(fat, from, last), expected)
          << "round " << round << " from " << from << " last " << last;
    }
  }
}

// The fourth unreadable sector ends the search and three do not. The original waits in a bad
// cluster in each case, so whether that cluster is read shows if the search went on.
TEST(SearchOriginalBootSector, BadSectorsOfTheSystemArea) {
  struct Case {
    const char* what;
    int badSectors;
    bool infectedCopy;  // an infected copy in the root directory, met before the last bad read
    const char* outcome;
  } cases[] = {
      {"three: the search goes on into the bad clusters", 3, false,
       "Original boot sector found.\n"},
      {"four: terminated", 4, false,
       "Too many bad sectors. Search terminated!\nOriginal boot sector not found!\n"
       "Disinfection can proceed with a generic boot sector.\n"},
      {"four after an infected copy", 4, true,
       "Too many bad sectors. Search terminated!\n"
       "Relocated boot sector is infected! [Virus: NYB]\n"
       "Disinfection can proceed with a generic boot sector.\n"},
  };
  // Only the first badSectors entries get a fault. They ascend, so 26 is the last one reached, and
  // the infected copy at 19 is met before it.
  const int bad[] = {12, 15, 21, 26};  // FAT copy 2 and the root directory
  for (const Case& c : cases) {
    InfectedDisk d = InfectedDisk::Make(Format::M144);
    const int kept = d.KeepInBadCluster(1000);
    if (c.infectedCopy) d.image.Put(19, test::Infect(d.original, test::kNyb));
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    for (int i = 0; i < c.badSectors; ++i) {
      const Chs chs = d.image.ChsOf(bad[i]);
      s.disk.Fault(chs.cylinder, chs.head, chs.sector, bios::kCrcError, FakeDisk::On::Read);
    }
    s.keys.Type("\r");
    s.Run();
    EXPECT_TRUE(s.Shows(std::string(c.outcome) + "Disinfect? [y/n]\n")) << c.what << s.Text();
    // One message for each bad sector, however often its read is retried.
    EXPECT_EQ(Occurrences(s.Text(), "Error: Uncorrectable CRC or ECC Error"), size_t(c.badSectors))
        << c.what;
    EXPECT_EQ(Occurrences(s.Text(), "Too many bad sectors"), c.badSectors == 4 ? 1u : 0u) << c.what;
    const std::vector<std::string> reads = SearchReads(s.disk);
    const bool clusterRead =
        std::find(reads.begin(), reads.end(), ChsText(d.image, kept)) != reads.end();
    // With four bad sectors the cluster must stay unread although it holds the original.
    EXPECT_EQ(clusterRead, c.badSectors == 3) << c.what;
    if (c.badSectors == 4) {
      EXPECT_EQ(s.console.ColorOf("Too many bad sectors."), color::kYellow);
      EXPECT_EQ(reads.back(), ChsText(d.image, 26)) << c.what;  // nothing after the fourth
    }
  }
}

// All four faults lie below sector 12, where the data area of a 360 KB diskette starts, so the
// limit is reached within the first pass.
TEST(FindOriginalBootSector, ReportsATerminatedSearch) {
  InfectedDisk d = InfectedDisk::Make(Format::K360);
  d.KeepInBadCluster(200);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  for (int logical : {2, 4, 6, 7}) {
    const Chs chs = d.image.ChsOf(logical);
    s.disk.Fault(chs.cylinder, chs.head, chs.sector, bios::kCrcError, FakeDisk::On::Read);
  }
  const OriginalSearch found = FindOriginalBootSector(test::Classified(s));
  EXPECT_FALSE(found.found);
  EXPECT_TRUE(found.terminated);
  EXPECT_EQ(found.badReads, 4);
  EXPECT_FALSE(found.badClustersSearched);
  // Termination and a changed diskette are separate endings, and only the first may be flagged
  // here.
  EXPECT_FALSE(found.diskChanged);
}

TEST(SearchOriginalBootSector, ReadsOfBadClustersFailSilently) {
  InfectedDisk d = InfectedDisk::Make(Format::M144);
  const int unreadable = d.image.ClusterSector(500);
  // Cluster 500 is marked bad but holds no copy. It comes before 900, so the search has to get
  // past its failed read to succeed.
  d.image.MarkBad(500);
  const int kept = d.KeepInBadCluster(900, ScrambleScheme::OffsetKey);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  // Cluster 500 delivers nothing; cluster 900 delivers the bytes with a checksum error.
  const Chs nothing = d.image.ChsOf(unreadable);
  s.disk.Fault(nothing.cylinder, nothing.head, nothing.sector, bios::kSectorNotFound,
               FakeDisk::On::Read);
  test::ChecksumErrorDrive drive(s.disk);
  drive.Fail(d.image.ChsOf(kept));
  // The disinfector is rebuilt on the wrapping drive before the run; the one it replaces would not
  // read through that drive and would see no checksum error.
  s.disinfector = std::make_unique<Disinfector>(Machine{drive, s.dos, s.console, s.keys, &s.disk});
  s.keys.Type("\ry");
  s.Run();
  // Bytes delivered along with a checksum error are still examined and, once unscrambled, accepted
  // as the original.
  EXPECT_TRUE(s.Shows("Original boot sector found.\nDisinfect? [y/n]\nVirus has been removed!\n"))
      << s.Text();
  EXPECT_FALSE(s.Shows("Error:"));
  // Silence covers the run's state as well as the screen: no error may be left recorded as
  // reported.
  EXPECT_EQ(s.disinfector->run().disk.DiskErrorReported, 0);
  EXPECT_EQ(s.disinfector->run().disk.IgnoreTransferErrors, 0);
  EXPECT_EQ(s.disk.Image(), d.Cured(kept));
}

TEST(SearchOriginalBootSector, DamagedBootSectorsAreSearchedInTheSystemAreaOnly) {
  struct Case {
    const char* what;
    Format format;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*damage)(Sector&);
    int keptAt;    // the original's logical sector in the system area, or 0: none there
    int lastRead;  // the search reads logical sectors 2 to this one
    const char* outcome;
  } cases[] = {
      // Class 3: sectors 2 to 33, the bad cluster is not examined, and the generic sector
      // goes in with the recognised format's parameter block.
      {"no signature, 1.44 MB", Format::M144, [](Sector& b) { b[510] = b[511] = 0; }, 0, 33,
       "Searching for original boot sector.\nOriginal boot sector not found!\n"
       "Disinfection can proceed with a generic boot sector.\nDisinfect? [y/n]\n"
       "Virus has been removed!\n"},
      // Class 2: the original in the root directory is found.
      {"three FATs claimed, 720 KB", Format::K720, [](Sector& b) { b[16] = 3; }, 13, 13,
       "Searching for original boot sector.\nOriginal boot sector found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InfectedDisk d = InfectedDisk::Make(c.format);
    Sector damaged = d.image.BootSector();
    c.damage(damaged);
    d.image.Put(0, damaged);
    // With no copy in the system area, one is put into a bad cluster instead, where this search
    // must not find it.
    if (c.keptAt)
      d.KeepAt(c.keptAt);
    else
      d.KeepInBadCluster(100);
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    s.keys.Type("\ry");
    s.Run();
    const std::string flags = "Boot sector is infected or corrupted! Flags: [Virus: Form.A]\n";
    EXPECT_TRUE(s.Shows(flags + c.outcome)) << s.Text();
    // For the 1.44 MB case this is 2 to 33, one sector beyond the root directory's end at 32, with
    // no second reading of the FAT after it.
    EXPECT_EQ(SearchReads(s.disk), ReadsOf(d.image, 2, c.lastRead));
    EXPECT_FALSE(s.Shows("Attempt repair?"));  // the generic sector passes the standard test
    if (c.keptAt) {
      EXPECT_EQ(s.disk.Image(), d.Cured(c.keptAt));
      continue;
    }
    Sector expected;
    std::copy_n(GenericBootSector().begin(), 512, expected.begin());
    // 51 bytes from offset 11 reach up to 61, so the parameter block is replaced and the code from
    // offset 62 stays generic. Row 3 is the 1.44 MB format.
    std::copy_n(&s.disinfector->run().disk.standardFormats[3][0], 51, &expected[11]);
    EXPECT_EQ(test::SectorOf(s.disk.Image(), 0), expected);
  }
}

TEST(SearchOriginalBootSector, InfectedCopiesOfTheBootSector) {
  // An infected copy met first, the original later: only the original is reported.
  InfectedDisk d = InfectedDisk::Make(Format::M144);
  d.image.Put(19, test::Infect(d.original, test::kNyb));
  d.KeepInBadCluster(40);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  s.keys.Type("\r");
  s.Run();
  EXPECT_TRUE(s.Shows("Searching for original boot sector.\nOriginal boot sector found.\n"));
  EXPECT_FALSE(s.Shows("Relocated"));

  // Two infected copies and no original, then a second diskette with no copy at all: the
  // first copy is reported, and the next diskette's search does not remember it.
  InfectedDisk first = InfectedDisk::Make(Format::M144);
  // Two different viruses are used so that the message shows which copy was kept: sector 19 is
  // read before 20, so NYB must be named and Form.A must not.
  first.image.Put(19, test::Infect(first.original, test::kNyb));
  first.image.Put(20, test::Infect(first.original, test::kFormA));
  Scenario t;
  t.disk.Insert(0, first.image.bytes());
  t.disk.Insert(0, InfectedDisk::Make(Format::M144).image.bytes());
  t.keys.Type("\rn\rn");
  t.Run();
  const std::string text = t.Text();
  const std::string reported =
      "Searching for original boot sector.\n"
      "Relocated boot sector is infected! [Virus: NYB]\n"
      "Disinfection can proceed with a generic boot sector.\nDisinfect? [y/n]\n"
      "Warning! Virus not removed.\n";
  const std::string fresh =
      "Searching for original boot sector.\nOriginal boot sector not found!\n"
      "Disinfection can proceed with a generic boot sector.\nDisinfect? [y/n]\n"
      "Warning! Virus not removed.\n";
  // Has to hold before the next check, which uses the position of this text as its starting point.
  ASSERT_NE(text.find(reported), std::string::npos) << text;
  // Searching from the first report onward proves the order: the clean outcome belongs to the
  // second diskette.
  EXPECT_NE(text.find(fresh, text.find(reported)), std::string::npos) << text;
  EXPECT_EQ(Occurrences(text, "Relocated"), 1u);
  EXPECT_EQ(t.console.ColorOf("Relocated boot sector is infected! "), color::kYellow);
  EXPECT_EQ(t.console.ColorOf("[Virus: NYB]"), color::kLightRed);
  EXPECT_EQ(t.console.ColorOf("Original boot sector not found!"), color::kYellow);
  EXPECT_EQ(t.console.ColorOf("Disinfection can proceed"), color::kWhite);
}

// With an original at hand only y and n count, in either case: in ESC, q, n the first two are
// passed over and n declines. Without one, ESC, space and q decline at once, and only y goes
// ahead.
TEST(SearchOriginalBootSector, TheKeysAtTheQuestion) {
  struct Case {
    bool original;
    const char* keys;
    bool removed;
  } cases[] = {
      {true, "y", true},     {true, "N", false},     {true, "\x1b Y", true},
      {true, "\x1bqn", false}, {false, "Y", true},    {false, "n", false},
      {false, "\x1b", false}, {false, " ", false},    {false, "q", false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.original ? "original, " : "no original, ") + "keys " +
                             c.keys;
    InfectedDisk d = InfectedDisk::Make(Format::M144);
    const int kept = d.KeepInBadCluster(70);
    // Zeroing the sector removes the original but leaves the cluster marked bad, so the search
    // still visits it and comes back empty.
    if (!c.original) d.image.Put(kept, Sector{});
    // Taken after the sector is zeroed, so that it is the exact state a declined run must leave
    // behind.
    const std::vector<uint8_t> before = d.image.bytes();
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    s.keys.Type(std::string("\r") + c.keys);
    s.Run();
    EXPECT_EQ(s.Shows("Disinfect? [y/n]\nVirus has been removed!\n"), c.removed) << what;
    EXPECT_EQ(s.Shows("Disinfect? [y/n]\nWarning! Virus not removed.\n"
                      "Processing of this disk is complete.\n"),
              !c.removed)
        << what << s.Text();
    const Sector boot = test::SectorOf(s.disk.Image(), 0);
    if (!c.removed) {
      EXPECT_EQ(s.disk.Image(), before) << what;
    } else if (c.original) {
      EXPECT_EQ(boot, d.original) << what;
    } else {
      // Compared from offset 62 only, since the parameter block before it follows the diskette and
      // may differ from the generic one.
      EXPECT_TRUE(std::equal(boot.begin() + 62, boot.end(), GenericBootSector().begin() + 62))
          << what;
    }
    // Declining must cause no write at all; an equal image alone would not reveal a sector
    // rewritten with the same bytes.
    EXPECT_EQ(s.disk.Count(test::DiskAccess::Write) > 0, c.removed) << what;
    if (!c.removed) {
      EXPECT_EQ(s.console.ColorOf("Warning! Virus not removed."), color::kYellow);
    }
  }
}

// The disinfect question is never shown here. The result is 0 after a cure, with or without the
// original, and 2 when write protection prevents it.
TEST(SearchOriginalBootSector, UnattendedRunsDisinfectWithoutAsking) {
  struct Case {
    const char* what;
    bool original;
    bool writeProtected;
    int code;
    const char* shown;
  } cases[] = {
      {"original", true, false, 0, "Original boot sector found.\nVirus has been removed!\n"},
      {"no original", false, false, 0,
       "Original boot sector not found!\nDisinfection can proceed with a generic boot sector.\n"
       "Virus has been removed!\n"},
      {"write protected, ESC", true, true, 2,
       "Original boot sector found.\nDisk is write protected!\n"},
  };
  for (const Case& c : cases) {
    InfectedDisk d = InfectedDisk::Make(Format::M144);
    const int kept = d.KeepInBadCluster(2500);
    if (!c.original) d.image.Put(kept, Sector{});
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    s.disk.Medium(0).writeProtected_ = c.writeProtected;
    s.keys.Type("\x1b");  // only the write-protect prompt takes a key
    EXPECT_EQ(s.Run("AVD"), c.code) << c.what << s.Text();
    EXPECT_TRUE(s.Shows(c.shown)) << c.what << s.Text();
    EXPECT_FALSE(s.Shows("Disinfect?")) << c.what;
    EXPECT_EQ(s.Shows("Warning! Virus not removed.\n"), c.code == 2) << c.what;
    const auto writes = s.disk.Sectors(test::DiskAccess::Write);
    if (c.code == 0) {
      ASSERT_GE(writes.size(), 1u) << c.what;
      EXPECT_EQ(writes[0], "0/0/1") << c.what;
      // The second write goes to the copy's sector only if the original came from there; after a
      // generic cure that sector must not be the second one written.
      EXPECT_EQ(writes.size() >= 2 && writes[1] == ChsText(d.image, kept), c.original) << c.what;
    } else {
      EXPECT_EQ(s.disk.Image(), d.image.bytes()) << c.what;
    }
  }
}

// The restart begins again with the boot sector, and the second search finds the original as if
// the first had not happened.
TEST(SearchOriginalBootSector, AChangedDisketteEndsTheSearchSilently) {
  InfectedDisk d = InfectedDisk::Make(Format::M144);
  d.KeepInBadCluster(333);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  s.disk.ChangeAtTransfer(6);  // the fourth sector of the search
  // One Enter is enough for both scans: the restart does not wait for another, so the y is still
  // there for the question.
  s.keys.Type("\ry");
  s.Run();
  const std::string text = s.Text();
  // The three lines must follow each other directly, so the abandoned search may print no outcome
  // of its own.
  EXPECT_NE(text.find("Searching for original boot sector.\n"
                      "Disk was removed. Restarting scan....\n"
                      "Boot sector is infected! Flags: [Virus: Form.A]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Occurrences(text, "Disinfect? [y/n]"), 1u);
  EXPECT_TRUE(s.Shows("Original boot sector found.\nDisinfect? [y/n]\nVirus has been removed!\n"));
}

}  // namespace
}  // namespace tsvr
