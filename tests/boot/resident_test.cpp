// SPDX-License-Identifier: MIT
// The resident guard on the emulated PC: learning, checks, cures and the ways out.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <ostream>

#include "guard/boot/boot_images.h"
#include "tests/boot/guard_fixture.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

// Boots guarded diskettes on the emulated PC and checks where the run stops, what is on the screen
// and which disk transfers were recorded. A test first arranges disks, vectors or memory, then
// Boot() runs to the first stop; after keys are pressed, Run() goes on from there. The fixture's
// diskette has not been started yet, while AfterFirstStart() supplies one that has learnt the disk
// entry, and this decides which screen a changed boot sector leads to. Infected and Suspect boot
// in SetUp(), so their tests begin at a waiting screen.
TEST_F(GuardTest, FirstStartLearnsTheDiskEntryAndWritesBackOnlyTheFirstSector) {
  const DiskImage before = pc.Drive(0);
  ASSERT_EQ(Boot(), Stop::BootSector) << pc.ScreenDump();
  EXPECT_EQ(pc.AtStop().cs, 0);
  EXPECT_EQ(pc.AtStop().dx, 0x0000);
  EXPECT_EQ(pc.Peek(kMemBootSector, 512), Bytes(before.Sector(start + kGuardSavedBootSector)));
  EXPECT_FALSE(BootSectorRead().viaSavedEntry);

  const auto writes = pc.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].drive, 0x00);
  EXPECT_EQ(writes[0].lba, start);
  // The expected sector is the old one with three changes: the first-run flag cleared, the address
  // of the disk entry, and a copy of the bytes found there.
  std::vector<uint8_t> expected = Bytes(before.Sector(start));
  expected[kResidentFirstRun] = 0;
  const std::vector<uint8_t> entry = {0xFE, 0xE3, 0x00, 0xF0};  // F000:E3FE
  std::ranges::copy(entry, expected.begin() + kResidentSavedDiskEntry);
  // F000:E3FE is the physical address F0000h + E3FEh = FE3FEh, the place the bytes are taken from.
  const auto entryBytes = pc.Peek(0xFE3FE, kResidentSavedEntrySize);
  std::ranges::copy(entryBytes, expected.begin() + kResidentSavedEntryBytes);
  EXPECT_EQ(Bytes(pc.Drive(0).Sector(start)), expected);
  for (uint32_t lba = 0; lba * 512 < before.bytes.size(); ++lba) {
    if (lba != start) {
      ASSERT_EQ(Bytes(pc.Drive(0).Sector(lba)), Bytes(before.Sector(lba))) << lba;
    }
  }
  ExpectDisketteTableRestored();
  // For the record: how long a normal first start takes, loader included.
  std::cout << "[ figures  ] normal first start: " << pc.Instructions()
            << " instructions from the loader's first to the jump into the saved boot sector\n";
  RecordProperty("instructions", static_cast<int>(pc.Instructions()));
}

// The learnt address and bytes still match this PC, so the boot sector is read by calling the
// entry directly, and nothing is left to learn.
TEST_F(GuardTest, SecondStartReadsThroughTheSavedEntryAndWritesNothing) {
  UseDiskette(AfterFirstStart());
  ASSERT_EQ(Boot(), Stop::BootSector) << pc.ScreenDump();
  EXPECT_TRUE(BootSectorRead().viaSavedEntry);
  EXPECT_TRUE(pc.Writes().empty());
  std::cout << "[ figures  ] normal later start: " << pc.Instructions() << " instructions\n";
}

// Another PC, or one whose disk routine was patched: the bytes differ, so INT 13h.
TEST_F(GuardTest, SecondStartWithAChangedDiskEntryUsesInt13) {
  UseDiskette(AfterFirstStart());
  const uint8_t patch[] = {0xEB, 0xFE};
  // The patch lies 20 bytes into the routine and leaves the INT 13h vector alone, so only the
  // comparison of the saved bytes can notice it. The start still reaches the boot sector: a
  // mismatch alone is not suspicious.
  pc.Poke(0xFE3FE + 20, patch);
  ASSERT_EQ(Boot(), Stop::BootSector);
  EXPECT_FALSE(BootSectorRead().viaSavedEntry);
}

// --- Drive overlay ---------------------------------------------------------------------

struct OverlayCase {
  const char* name;
  // Base memory in KB, judged by what is missing from 640: 639 lacks 1 and is not probed, 637
  // lacks 3 and is.
  uint16_t memoryKb;
  uint8_t answers;        // function the overlay answers, 0 none
  bool probed;
  bool overlayScreen;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }


class Overlay : public GuardTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(Overlay, IsProbedWithThreeKbMissingAndBootsTheDisketteAtOnce) {
  const OverlayCase c = GetParam();
  pc.SetMemoryKb(c.memoryKb);
  pc.SetOverlayAnswer(c.answers);
  ChangeBootSector(100);  // an overlay boot never looks at it
  const Stop stop = Boot();
  // Function FFh is asked first, so it is counted once even when the overlay answers only F9h.
  EXPECT_EQ(Count(0xFF), c.probed ? 1 : 0);
  if (!c.overlayScreen) {
    EXPECT_EQ(stop, Stop::WaitingForKey);  // the changed boot sector was seen
    return;
  }
  ASSERT_EQ(stop, Stop::BootSector);
  EXPECT_EQ(pc.Text(8, 18, 36), "     This boot is redirected from an");
  EXPECT_EQ(pc.Attr(8, 18), 0x5F);
  EXPECT_EQ(pc.Peek(kMemBootSector, 512), Bytes(pc.Drive(0).Sector(start + kGuardSavedBootSector)));
  EXPECT_EQ(pc.AtStop().dx, 0);
  EXPECT_TRUE(pc.Writes().empty());
  // Function 02h is a read. Whatever the drive, none may touch sector 0, which shows that the
  // overlay is detected before the boot sector check.
  for (const Transfer& t : pc.Transfers()) EXPECT_FALSE(t.function == 0x02 && t.lba == 0);
  ExpectDisketteTableRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overlay,
    ::testing::Values(OverlayCase{"Ebda639KbNoProbe", 639, 0xFF, false, false},
                      OverlayCase{"Missing3KbNone", 637, 0x00, true, false},
                      OverlayCase{"Missing4KbAnswersFF", 636, 0xFF, true, true},
                      OverlayCase{"Missing4KbAnswersF9", 636, 0xF9, true, true}),
    [](const auto& p) { return p.param.name; });

// No overlay answer is set, so both probes go unanswered and the start continues as a normal one.
TEST_F(GuardTest, OverlayProbeAsksF9OnlyAfterFFFails) {
  pc.SetMemoryKb(636);
  ASSERT_EQ(Boot(), Stop::BootSector);
  std::vector<uint8_t> probes;
  for (const Transfer& t : pc.Transfers()) {
    if (t.function == 0xFF || t.function == 0xF9) {
      probes.push_back(t.function);
      EXPECT_EQ(t.drive, 0x80);
    }
  }
  EXPECT_EQ(probes, (std::vector<uint8_t>{0xFF, 0xF9}));
}

// --- Suspicious starts -----------------------------------------------------------------

struct StartCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. It runs
  // before Boot().
  void (*setUp)(GuardTest& t);
  bool suspicious;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }


class Start : public GuardTest, public ::testing::WithParamInterface<StartCase> {};

// Nothing has been learnt on this diskette, so a changed boot sector gives the suspect screen here
// and not the offer to disinfect.
TEST_P(Start, IsSuspiciousWhenAVectorOrTheBootCodeChanged) {
  GetParam().setUp(*this);
  const Stop stop = Boot();
  if (GetParam().suspicious) {
    ASSERT_EQ(stop, Stop::WaitingForKey);
    EXPECT_EQ(pc.Text(8, 18, 37), "       Warning!  This diskette may be");
    EXPECT_TRUE(pc.Writes().empty());  // nothing learnt from a suspicious PC
  } else {
    EXPECT_EQ(stop, Stop::BootSector) << pc.ScreenDump();
  }
}

// The vector cases differ in where the handler lies: 9FC0:0100 is 9FD00h, below A0000h and so in
// RAM, while C800:0100 is C8100h, in adapter ROM, and is accepted. The boot sector cases mark both
// ends of the checked range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Start,
    ::testing::Values(
        StartCase{"Clean", [](GuardTest&) {}, false},
        StartCase{"Int13InTopOfRam", [](GuardTest& g) { g.pc.MoveDiskEntry(0x9FC0, 0x0100); },
                  true},
        StartCase{"Int13InAdapterRom", [](GuardTest& g) { g.pc.MoveDiskEntry(0xC800, 0x0100); },
                  false},
        StartCase{"Int08InRam", [](GuardTest& g) { g.pc.SetVector(0x08, 0x9FFF, 0); }, true},
        StartCase{"Int1CInRam", [](GuardTest& g) { g.pc.SetVector(0x1C, 0x0070, 0x0100); }, true},
        StartCase{"Int13StartsWithInt18",
                  [](GuardTest& g) {
                    // The vector still points into the BIOS, so only a look at the first
                    // instruction of the routine can find this.
                    const uint8_t int18[] = {0xCD, 0x18};
                    g.pc.Poke(0xFE3FE, int18);
                  },
                  true},
        StartCase{"ParameterBlockChanged", [](GuardTest& g) { g.ChangeBootSector(30); }, false},
        StartCase{"OnlyFirst62BytesChanged",
                  [](GuardTest& g) {
                    // Changes the whole unchecked part at once. Together with the next case, which
                    // changes byte 62 alone, this pins down where the checked part begins.
                    for (int i = 0; i < static_cast<int>(kLoaderGuardStartSector); ++i) g.ChangeBootSector(i);
                  },
                  false},
        StartCase{"GuardStartChanged", [](GuardTest& g) { g.ChangeBootSector(62); }, true},
        StartCase{"CodeChanged", [](GuardTest& g) { g.ChangeBootSector(200); }, true},
        StartCase{"SignatureChanged", [](GuardTest& g) { g.ChangeBootSector(511); }, true}),
    [](const auto& p) { return p.param.name; });

TEST_F(GuardTest, UnreadableBootSectorGetsThreeAttemptsThenRestarts) {
  // Creates a fault entry for sector 0, which makes its reads fail, the two repeats included.
  pc.Drive(0).faults[0] = {};
  ASSERT_EQ(Boot(), Stop::WaitingForKey);
  EXPECT_EQ(pc.Text(8, 18, 39), "    Unable to read this diskette`s boot");
  EXPECT_EQ(Count(0x02, 0x00, 0), 3);
  EXPECT_EQ(Count(0x00), 1);  // the loader's reset only: none between the attempts
  pc.PressKeys("q");
  EXPECT_EQ(pc.Run(), Stop::Reset);
}

// The infected screen needs a disk entry learnt on this PC and a changed boot sector.
class Infected : public GuardTest {
 protected:
  // The diskette is exchanged first, as the change has to land on the one that is then booted. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    UseDiskette(AfterFirstStart());
    ChangeBootSector(300);
    ASSERT_EQ(Boot(), Stop::WaitingForKey);
    ASSERT_EQ(pc.Text(11, 18, 38), "   This diskette is infected by a boot");
  }
};

TEST_F(Infected, YesWritesTheLoaderThroughTheSavedEntryAndRestarts) {
  // The first three keys are no answer and must be passed over; only y starts the write.
  pc.PressKeys("x7\ry");
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey);
  EXPECT_EQ(pc.Text(10, 18, 41), "   Disinfection was successful. The hard ");
  const auto writes = pc.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].lba, 0u);
  EXPECT_EQ(writes[0].drive, 0x00);
  EXPECT_TRUE(writes[0].viaSavedEntry);
  EXPECT_EQ(Bytes(pc.Drive(0).Sector(0)), Bytes(pc.Drive(0).Sector(start + kGuardLoaderCopySector)));
  pc.PressKeys("z");
  EXPECT_EQ(pc.Run(), Stop::Reset);
}

// Declining writes nothing and does not boot at once: the suspect screen comes next, and SPACE
// there continues from the diskette.
TEST_F(Infected, NoLeadsToTheSuspectScreen) {
  pc.PressKeys("n");
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey);
  EXPECT_EQ(pc.Text(8, 18, 37), "       Warning!  This diskette may be");
  EXPECT_TRUE(pc.Writes().empty());
  pc.PressKeys(" ");
  EXPECT_EQ(pc.Run(), Stop::BootSector);
}

TEST_F(Infected, AFailedWriteShowsTheFailureRestoresTheTableAndRestarts) {
  // Set after the boot in SetUp(), so only the cure meets the write protection. The upper-case Y
  // is accepted like the lower-case one.
  pc.Drive(0).writeProtected = true;
  pc.PressKeys("Y");
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey);
  EXPECT_EQ(pc.Text(10, 18, 41), "   Disinfection failed! This diskette is ");
  ASSERT_EQ(pc.Writes().size(), 1u);  // one attempt
  // A failed write is recorded too, with its status, so the size above counts attempts and not
  // successes.
  EXPECT_EQ(pc.Writes()[0].status, kDiskWriteProtected);
  ExpectDisketteTableRestored();
  pc.PressKeys("\r");
  EXPECT_EQ(pc.Run(), Stop::Reset);
}

// --- The suspect screen's keys and the hard disk boot --------------------------------------

class Suspect : public GuardTest {
 protected:
  // Unlike Infected, this keeps the diskette without a learnt entry, so the changed byte leads
  // straight to the suspect screen.
  void SetUp() override {
    ChangeBootSector(400);
    ASSERT_EQ(Boot(), Stop::WaitingForKey);
    ExpectDisketteTableRestored();
  }
};

TEST_F(Suspect, IgnoresOtherKeysAndBootsTheDisketteOnSpace) {
  EXPECT_EQ(pc.CursorRow(), 24);
  EXPECT_EQ(pc.CursorColumn(), 0);
  // Taken before the keys, to show that ignored ones cause no disk access.
  const size_t transfers = pc.Transfers().size();
  pc.PressKeys("ynq7");
  // The high byte is the scan code and the low byte, the character, is zero, so a check of the
  // character alone has nothing to match.
  pc.PressKey(0x4800);  // cursor up: an extended key
  EXPECT_EQ(pc.Run(), Stop::WaitingForKey);
  EXPECT_EQ(pc.Transfers().size(), transfers);
  pc.PressKeys(" ");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  EXPECT_EQ(pc.Peek(kMemBootSector, 512), Bytes(pc.Drive(0).Sector(start + kGuardSavedBootSector)));
  EXPECT_EQ(pc.AtStop().dx, 0);
}

TEST_F(Suspect, EnterRestarts) {
  pc.PressKeys("\r");
  EXPECT_EQ(pc.Run(), Stop::Reset);
}

TEST_F(Suspect, EscBootsASignedHardDiskWithItsDriveInDl) {
  DiskImage hd = HardDisk();
  hd.Sector(0)[0] = 0xFA;
  // The disk appears only after the boot in SetUp(), so the single read of its sector 0 counted
  // below belongs to ESC.
  pc.SetHardDisk(0x80, hd);
  pc.PressKeys("\x1b");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  EXPECT_EQ(pc.AtStop().dx & 0xFF, 0x80);
  EXPECT_EQ(pc.Peek(kMemBootSector, 512), Bytes(hd.Sector(0)));
  EXPECT_EQ(Count(0x02, 0x80, 0), 1);
}

struct HardDiskCase {
  const char* name;
  // Runs when the suspect screen is already waiting, so it affects the hard disk boot and not the
  // start before it.
  void (*spoil)(PcHarness& pc);
};
void PrintTo(const HardDiskCase& c, std::ostream* os) { *os << c.name; }


class HardDiskFails : public Suspect, public ::testing::WithParamInterface<HardDiskCase> {};

TEST_P(HardDiskFails, ShowsTheFailureAndRestartsOnAnyKey) {
  GetParam().spoil(pc);
  pc.PressKeys("\x1b");
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey);
  EXPECT_EQ(pc.Text(17, 18, 29), "             HDD boot failed!");
  // An upper bound, because the case without a hard disk need not record a read.
  EXPECT_LE(Count(0x02, 0x80, 0), 1);  // one attempt
  pc.PressKeys("a");
  EXPECT_EQ(pc.Run(), Stop::Reset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardDiskFails,
    ::testing::Values(
        HardDiskCase{"NoHardDisk", [](PcHarness&) {}},
        HardDiskCase{"Unsigned",
                     [](PcHarness& pc) {
                       DiskImage hd = GuardTest::HardDisk();
                       // The signature is 55h at byte 510 and AAh at byte 511; with 55h in the
                       // last place it no longer matches.
                       hd.Sector(0)[511] = 0x55;
                       pc.SetHardDisk(0x80, hd);
                     }},
        HardDiskCase{"Unreadable",
                     [](PcHarness& pc) {
                       DiskImage hd = GuardTest::HardDisk();
                       hd.faults[0] = {};
                       pc.SetHardDisk(0x80, hd);
                     }}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace tsvr::test
