// SPDX-License-Identifier: MIT
// Sector transfer: attempts and resets, the drive error messages, the not-ready
// prompt, a changed diskette, and the CHS arithmetic.
#include "disk/transfer.h"
#include "run/transcript.h"

#include <gtest/gtest.h>

#include "disk/bytes.h"
#include "platform/bios_status.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::ExitCalled;
using test::FakeDisk;

// Drives sector transfers against a simulated drive and judges them by the returned status, the
// counted disk accesses, the transcript and the flags in the run. SetUp puts a blank 1440 KB
// diskette in drive 0; each fixture test then arranges its fault, keys or flags before it starts
// the transfer. Read and Write share one 512-byte buffer. The remaining tests cover the conversion
// of a logical sector to CHS, the packing into CX, and both together on a medium of 1024
// cylinders.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override { s.disk.Insert(0, std::vector<uint8_t>(1440 * 1024, 0)); }
  tsvr::Run& run() { return s.disinfector->run(); }
  int Read(Chs chs) { return TransferSectors(run(), chs, buffer, TransferMode::Read); }
  int Write(Chs chs) { return TransferSectors(run(), chs, buffer, TransferMode::Write); }
  test::Scenario s;
  uint8_t buffer[512] = {};
};

// With no message and DiskErrorReported still 0, the returned status is what tells the caller that
// the write failed.
TEST_F(Transfer, WriteProtectedIsTriedOnceAndSilent) {
  s.disk.Medium(0).writeProtected_ = true;
  EXPECT_EQ(Write({0, 0, 1}), bios::kWriteProtected);
  EXPECT_EQ(s.disk.Count(DiskAccess::Write), 1);
  EXPECT_EQ(s.Text(), "");
  EXPECT_EQ(run().disk.DiskErrorReported, 0);
}

// Resets fall between attempts, so five attempts make four resets, and the last failure leads to
// the message instead.
TEST_F(Transfer, FiveAttemptsFourResetsThenOneRedLine) {
  s.disk.Fault(0, 0, 5, bios::kSectorNotFound);
  EXPECT_EQ(Read({0, 0, 5}), bios::kSectorNotFound);
  EXPECT_EQ(s.disk.Count(DiskAccess::Read), 5);
  EXPECT_EQ(s.disk.Count(DiskAccess::Reset), 4);
  EXPECT_EQ(s.Text(), "Error: Sector Not Found  at CHS  0 , 0 , 5 \n");
  EXPECT_EQ(s.console.ColorOf("Error:"), color::kLightRed);
  EXPECT_EQ(s.console.color(), color::kLightRed);  // left at red
  EXPECT_EQ(run().disk.DiskErrorReported, 1);
}

// The flag silences the message and the status but not the retries. While it is set, a result of 0
// does not prove that the buffer was filled.
TEST_F(Transfer, IgnoredErrorsStillTryFiveTimesAndSaySuccess) {
  s.disk.Fault(0, 0, 5, bios::kCrcError);
  run().disk.IgnoreTransferErrors = 1;
  EXPECT_EQ(Read({0, 0, 5}), 0);
  EXPECT_EQ(s.disk.Count(DiskAccess::Read), 5);
  EXPECT_EQ(s.Text(), "");
  EXPECT_EQ(run().disk.DiskErrorReported, 0);
}

TEST_F(Transfer, EmptyDrivePromptsAndEnterReturnsTheStatus) {
  s.disk.NextDiskette(0);  // the box is used up: the drive is empty
  // The x and the N are passed over; the carriage return ends the prompt. No sixth read follows,
  // so trying again is left to the caller.
  s.keys.Type("xN\r");
  EXPECT_EQ(Read({0, 0, 1}), bios::kTimedOut);
  EXPECT_EQ(s.disk.Count(DiskAccess::Read), 5);
  EXPECT_EQ(s.disk.Count(DiskAccess::Reset), 5);  // four between attempts, one after ENTER
  EXPECT_EQ(s.Text(),
            "Drive not ready...\nPlease insert diskette into drive A:\n"
            "Press ENTER to continue or ESC to abort...\n");
  EXPECT_EQ(s.console.ColorOf("Drive not ready"), color::kYellow);
  EXPECT_EQ(s.console.ColorOf("Please insert"), color::kWhite);
}

TEST_F(Transfer, EscAtTheNotReadyPromptEndsTheRun) {
  s.disk.NextDiskette(0);
  s.keys.Type("\x1b");
  try {
    Read({0, 0, 1});
    // Reached only if Read returns; the exit arrives here as a thrown ExitCalled, so control must
    // leave through the catch.
    FAIL() << "the run went on";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_TRUE(s.Shows("Program aborted!\n"));
  EXPECT_EQ(s.console.ColorOf("Program aborted!"), color::kWhite);
}

TEST_F(Transfer, ChangedDisketteLoudOrQuiet) {
  s.disk.ChangeAtTransfer(1);
  EXPECT_EQ(Read({0, 0, 1}), bios::kDiskChanged);
  EXPECT_EQ(s.disk.Count(DiskAccess::Read), 1);
  EXPECT_EQ(s.Text(), "Disk was removed. Restarting scan....\n");
  EXPECT_EQ(run().control.RestartScan, 1);

  // With DiskChangeQuiet set the same status comes back, but without the message or RestartScan,
  // so the caller must act on the status itself.
  test::Scenario quiet;
  quiet.disk.Insert(0, std::vector<uint8_t>(1440 * 1024, 0));
  quiet.disk.ChangeAtTransfer(1);
  quiet.disinfector->run().disk.DiskChangeQuiet = 1;
  EXPECT_EQ(TransferSectors(quiet.disinfector->run(), {0, 0, 1}, buffer, TransferMode::Read),
            bios::kDiskChanged);
  EXPECT_EQ(quiet.Text(), "");
  EXPECT_EQ(quiet.disinfector->run().control.RestartScan, 0);
  EXPECT_EQ(quiet.disk.Count(DiskAccess::Reset), 1);  // the drive is reset all the same
}

TEST(Chs, CylinderBitsGoIntoCl) {
  // 300 is 0x12C: 0x2C goes into the high byte, the remaining 1 into bits 6 and 7, and sector 1
  // into the low six bits, giving 0x2C41.
  const uint16_t cx = EncodeCx(300, 1);
  EXPECT_EQ(cx >> 8, 0x2C);
  EXPECT_EQ((cx >> 6) & 3, 1);
  EXPECT_EQ(cx & 0x3F, 1);
  EXPECT_EQ(CylinderOfCx(cx), 300);
}

TEST_F(Transfer, LogicalToChsWithTheBootSectorGeometry) {
  // For 2879 at 18 sectors and 2 heads, 79 cylinders take 2844, and the remaining 35 is head 1,
  // offset 17, so sector 18. With -9 the quotient is 0 and the remainder 5, hence sector 6.
  struct Case {
    int perTrack, heads, logical;
    Chs chs;
  } cases[] = {
      {18, 2, 0, {0, 0, 1}},     {18, 2, 36, {1, 0, 1}}, {18, 2, 2879, {79, 1, 18}},
      {9, 2, 11, {0, 1, 3}},     {0, 2, 5, {0, 0, 0}},   // no division by zero: sector 0
      {-9, 2, 5, {0, 0, 6}},
  };
  for (const Case& c : cases) {
    Write16(&run().disk.bootSector[24], uint16_t(c.perTrack));
    Write16(&run().disk.bootSector[26], uint16_t(c.heads));
    Chs got = LogicalToChs(run(), c.logical);
    EXPECT_EQ(got.cylinder, c.chs.cylinder) << c.logical;
    EXPECT_EQ(got.head, c.chs.head) << c.logical;
    EXPECT_EQ(got.sector, c.chs.sector) << c.logical;
  }
}

TEST(DiskErrorMessages, KnownAndUnknownStatuses) {
  EXPECT_EQ(DiskErrorMessage(0x09), "DMA Crossed 64K Boundry");
  EXPECT_EQ(DiskErrorMessage(0x10), "Uncorrectable CRC or ECC Error");
  EXPECT_EQ(DiskErrorMessage(0xFF), "Sense Operation Failed");
  EXPECT_EQ(DiskErrorMessage(0x33), "Undefined Error");
}

}  // namespace
}  // namespace tsvr

namespace tsvr {
namespace {

// The cylinder bits above the first eight travel in CL and come back out of it: every
// sector of a large geometry is reached at its own place, and no other is touched.
TEST(Chs, CylindersAboveTwoHundredFiftyFiveReachTheirOwnSectors) {
  test::Scenario s;
  const Geometry big{1024, 2, 18};
  auto medium = std::make_unique<MemoryMedium>(std::vector<uint8_t>(big.Bytes(), 0), big);
  // Taken before the move, because the pointer is empty afterwards; it stays valid only while the
  // scenario keeps the medium.
  MemoryMedium& bytes = *medium;
  s.disk.AddDiskette(1, std::move(medium));
  tsvr::Run& run = s.disinfector->run();
  run.control.DriveIndex = 1;
  run.disk.DiskChangeQuiet = 1;  // the change line of the diskette just put in
  Write16(&run.disk.bootSector[24], 18);
  Write16(&run.disk.bootSector[26], 2);
  uint8_t settle[512];
  // This read uses up the pending change status, so that the writes below can return 0. Its own
  // result is ignored.
  TransferSectors(run, Chs{0, 0, 1}, settle, TransferMode::Read);
  std::vector<uint8_t> expected(big.Bytes(), 0);
  // Cylinder 900 gives logical sector 32424, still below 32768. Without the upper bits, 300 would
  // land on cylinder 44.
  for (int cylinder : {255, 256, 300, 513, 773, 900}) {  // logical sectors are 16-bit
    const int logical = (cylinder * 2 + 1) * 18 + 6;  // head 1, sector 7
    const Chs chs = LogicalToChs(run, logical);
    EXPECT_EQ(chs.cylinder, cylinder);
    uint8_t sector[512];
    // The fill is never zero and differs for each cylinder here, such as 50 for 300 and 148 for
    // 900, so swapped or missing sectors show.
    std::fill_n(sector, 512, uint8_t(cylinder % 251 + 1));
    EXPECT_EQ(TransferSectors(run, chs, sector, TransferMode::Write), 0) << cylinder;
    std::copy_n(sector, 512, expected.begin() + logical * 512);
    EXPECT_EQ(s.disk.log().back().cylinder, cylinder);
  }
  // Comparing the whole medium also catches a write that strayed to another place.
  EXPECT_EQ(bytes.bytes(), expected);
}

}  // namespace
}  // namespace tsvr
