// SPDX-License-Identifier: MIT
// The diskette loop through whole runs: classes, repair, restarts, exit codes.
#include "app/diskette_loop.h"

#include <gtest/gtest.h>

#include "cure/generic_boot_sector.h"
#include "disk/boot_sector.h"
#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::FakeDisk;
using test::Format;
using test::Scenario;

using test::Unsigned;

TEST(DisketteLoop, RepairWritesTheGenericSectorWithTheRecognisedFormat) {
  Scenario s;
  Fat12Image image = Unsigned(Format::K720);
  s.disk.Insert(0, image.bytes());
  s.keys.Type("\ry");  // the boot guard question that may follow is left unanswered
  s.Run();
  EXPECT_TRUE(s.Shows("Boot sector is not infected....\n"
                      "Boot sector is corrupted! Attempt repair? [y/n]\nDisk repaired!\n"));
  EXPECT_EQ(s.console.ColorOf("Boot sector is corrupted!"), color::kYellow);
  EXPECT_EQ(s.console.ColorOf("Disk repaired!"), color::kLightGreen);
  // The initial value only provides a Sector to fill: the copy below replaces all 512 bytes with
  // what the run left on the diskette.
  Sector written = Fat12Image{}.Make(Format::K720).BootSector();
  std::copy_n(s.disk.Image().begin(), 512, written.begin());
  Sector expected = test::GenericSector();
  // The expected sector is the generic one with 51 bytes, offsets 11 to 61, taken from entry 1 of
  // the format table, the 720 KB format. Its 1440 sectors of 512 bytes are checked separately
  // below.
  std::copy_n(&s.disinfector->run().disk.standardFormats[1][0], 51, &expected[11]);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(TotalSectors(written), 1440);
}

TEST(DisketteLoop, AWriteProtectedRepairIsSaidSo) {
  Scenario s;
  // Protection is set on the diskette just inserted, so reading still works and the failure first
  // shows when the repair writes.
  s.disk.Insert(0, Unsigned(Format::K720).bytes()).writeProtected_ = true;
  s.keys.Type("\ry");
  s.Run();
  EXPECT_TRUE(s.Shows("Attempt repair? [y/n]\nDisk is write protected!\n")) << s.Text();
  EXPECT_FALSE(s.Shows("Disk repaired!"));
}

TEST(DisketteLoop, DeclinedRepairSkipsTheGuardAndWarnsNoMore) {
  Scenario s;
  s.disk.Insert(0, Unsigned(Format::M144).bytes());
  // Enter passes the insert prompt, n declines the repair and ESC leaves at the next insert
  // prompt, hence exit code 1. No key is meant for a guard question, and the unbroken text
  // expected below leaves no room for one.
  s.keys.Type("\rn\x1b");
  EXPECT_EQ(s.Run(), 1);
  EXPECT_TRUE(s.Shows("Attempt repair? [y/n]\nDisk not repaired!\n"
                      "Processing of this disk is complete.\n \nPlease insert disk"));
  EXPECT_EQ(s.console.ColorOf("Disk not repaired!"), color::kWhite);
  EXPECT_EQ(s.console.ColorOf("Processing of this disk"), color::kLightCyan);
}

TEST(DisketteLoop, UnattendedExitCodes) {
  struct Case {
    const char* what;
    Fat12Image image;
    // An unattended run asks for no diskette, so no Enter is typed. The repair question still
    // reads a key, which is why the declined row needs its n while the clean row needs nothing.
    std::string keys;
    int code;
    const char* shown;
  } cases[] = {
      {"clean", Fat12Image::Make(Format::M144), "", 0, "Processing of this disk is complete."},
      {"repair declined", Unsigned(Format::M144), "n", 5, "Disk not repaired!"},
      // No FAT copy matches: a warning instead of the question.
      {"system areas corrupted", [] {
         Fat12Image i = Unsigned(Format::K360);
         // Without the bothCopies argument the entry is changed in both FAT copies, so neither is
         // left to recognise the format by.
         i.SetFat(0, 0);
         return i;
       }(), "", 5, "Warning! System areas of this disk are corrupted."},
  };
  for (Case& c : cases) {
    Scenario s;
    s.disk.Insert(0, c.image.bytes());
    s.keys.Type(c.keys);
    EXPECT_EQ(s.Run("AVD"), c.code) << c.what;
    EXPECT_TRUE(s.Shows(c.shown)) << c.what << "\n" << s.Text();
    EXPECT_EQ(s.Text().find("Please insert"), std::string::npos) << c.what;
  }
}

TEST(DisketteLoop, FatsMayBeDamagedWarnsAtTheEndAndBlocksTheGuard) {
  for (std::string keys : {"y", "n"}) {
    Scenario s;
    Fat12Image image = Unsigned(Format::M144);
    // Only one copy is damaged. The other still identifies the format, so the repair is offered,
    // but the disagreement is enough for the warning and for leaving the guard out, whichever
    // answer is given.
    image.SetFat(0, 0, /*bothCopies=*/false);
    s.disk.Insert(0, image.bytes());
    s.keys.Type(keys);
    // After a repair the run completes with 0; declined, the 5 becomes 4.
    EXPECT_EQ(s.Run("AVD"), keys == "y" ? 0 : 4);
    if (keys == "y") {
      EXPECT_TRUE(s.Shows("Disk repaired!\n \nWarning: FATs may be damaged!\n"
                          "Processing of this disk is complete.\n"));
    }
    EXPECT_EQ(s.Text().find("Install"), std::string::npos);
  }
}

TEST(DisketteLoop, UnreadableDisketteAsksAgainOrEndsUnattended) {
  Scenario s;
  s.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
  // The fault hits only reads of cylinder 0, head 0, sector 1, the boot sector, so the pass fails
  // at its start.
  s.disk.Fault(0, 0, 1, bios::kCrcError, FakeDisk::On::Read);
  s.keys.Type("\r\x1b");
  EXPECT_EQ(s.Run(), 1);  // the flags were cleared just before the prompt
  EXPECT_TRUE(s.Shows("Error: Uncorrectable CRC or ECC Error  at CHS  0 , 0 , 1 \n"
                      "Disk damaged or not formatted!\n \nPlease insert disk"));

  // The same fault without a keyboard: there is no new prompt to clear the flags, so the failure
  // reaches the exit code as 4 instead of the 1 that ESC gives.
  Scenario u;
  u.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
  u.disk.Fault(0, 0, 1, bios::kCrcError, FakeDisk::On::Read);
  EXPECT_EQ(u.Run("AVD"), 4);
  EXPECT_TRUE(u.Shows("Disk damaged or not formatted!\n"));
}

TEST(DisketteLoop, AChangedDisketteRestartsThePassWithoutAPrompt) {
  Scenario s;
  s.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
  s.disk.ChangeAtTransfer(2);  // the read of the boot sector for the scan
  // One Enter has to serve both passes, since the restart must not ask for the diskette again.
  s.keys.Type("\r");
  s.Run();
  const std::string text = s.Text();
  const size_t removed = text.find("Disk was removed. Restarting scan....\n");
  ASSERT_NE(removed, std::string::npos) << text;
  const size_t rescanned = text.find("Boot sector is not infected....", removed);
  ASSERT_NE(rescanned, std::string::npos);
  EXPECT_EQ(text.substr(removed, rescanned - removed).find("Please insert"), std::string::npos);
  // Equal first and last positions mean the line occurs once: the interrupted pass never got as
  // far as reporting a result, and only the restarted one did.
  EXPECT_EQ(text.find("Boot sector is not infected...."), text.rfind("Boot sector is not infected...."));
}

TEST(DisketteLoop, AFatTooLargeToHoldIsRefusedNotCrashedOn) {
  // Read as a signed 16-bit number, 0xFFF0 is -16. The other value is positive but asks for 200 *
  // 512 = 102400 bytes for one FAT.
  for (const uint16_t sectorsPerFat : {0xFFF0, 200}) {  // a negative FAT size, one beyond holding
    SCOPED_TRACE(sectorsPerFat);
    Scenario s;
    Fat12Image image = Fat12Image::Make(Format::M144);
    Sector boot = image.BootSector();
    // Offset 22 of the boot sector holds the sectors-per-FAT field. The change is made in a local
    // copy, so the sector has to be put back into the image afterwards.
    Write16(&boot[22], sectorsPerFat);
    image.Put(0, boot);
    s.disk.Insert(0, image.bytes());
    // The warning means what it means on a damaged boot sector: unattended, exit 5.
    EXPECT_EQ(s.Run("AVD"), 5);
    EXPECT_TRUE(s.Shows("Warning! System areas of this disk are corrupted.\n"));
    EXPECT_EQ(s.Text().find("Install"), std::string::npos);
    EXPECT_EQ(s.Text().find("Processing of this disk is complete."), std::string::npos);
  }
}

TEST(DisketteLoop, ABoxOfDiskettesGoesInOneAnswerAtATime) {
  Scenario s;
  s.disk.Insert(0, Unsigned(Format::M144).bytes());
  s.disk.Insert(0, Unsigned(Format::K720).bytes());
  // Two rounds of Enter and n use up both diskettes. The third Enter finds the drive empty, which
  // brings the not-ready prompt, and ESC there aborts with exit code 1.
  s.keys.Type("\rn\rn\r\x1b");
  EXPECT_EQ(s.Run(), 1);
  const std::string text = s.Text();
  EXPECT_NE(text.find("Drive not ready...\nPlease insert diskette into drive A:\n"
                      "Press ENTER to continue or ESC to abort...\nProgram aborted!\n"),
            std::string::npos)
      << text;
  // Both diskettes were read: the 720 KB one was recognised by its FAT at sector 5.
  int notRepaired = 0;
  // Stepping one past each match keeps the search from finding the same one again.
  for (size_t at = 0; (at = text.find("Disk not repaired!", at)) != std::string::npos; ++at)
    ++notRepaired;
  EXPECT_EQ(notRepaired, 2);
}

}  // namespace
}  // namespace tsvr
