// SPDX-License-Identifier: MIT
// The guard's nine screens as the user sees them: boxes, texts, colours, rows, cursor.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/boot/guard_fixture.h"

namespace tsvr::test {
namespace {

// Brings up each screen of the guard and compares the emulated text display with a table. A
// ScreenCase holds a function that reaches the screen, its row, its colour and its lines, and one
// test body checks them for the nine cases. Infected() and Suspect() boot to a waiting screen and
// serve both as cases and as first steps: the later screens follow from them through KeyAndRun(),
// which needs a PC that is already waiting for a key. A last test checks that a later screen
// leaves the title in place.
struct ScreenCase {
  const char* name;
  Stop (*reach)(GuardTest& g);  // boots so that the screen is the last one drawn
  int row;                      // the box starts one row below
  // Background in the high half, foreground in the low half: 1Fh is white on blue, 4Eh yellow on
  // red, 5Fh white on magenta.
  uint8_t attr;
  // Without the frame. Lines may be shorter than the 45 columns inside the box, and an empty one
  // stands for a blank row.
  std::vector<std::string> lines;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

// The result is the next stop, so a case can return it as its own.
Stop KeyAndRun(GuardTest& g, const char* keys) {
  g.pc.PressKeys(keys);
  return g.pc.Run();
}

// The learnt diskette goes in before the change, since the offer to disinfect needs both a learnt
// entry and a changed boot sector.
Stop Infected(GuardTest& g) {
  g.UseDiskette(GuardTest::AfterFirstStart());
  g.ChangeBootSector(300);
  return g.Boot();
}

// Nothing has been learnt here, so the same kind of change ends at the suspect screen.
Stop Suspect(GuardTest& g) {
  g.ChangeBootSector(400);
  return g.Boot();
}

// Single-line frame characters of the PC's own character set. A corner, 45 dashes and a corner
// make 47 columns, 17 to 63 on the screen.
const std::string kBoxTop = "\xDA" + std::string(45, '\xC4') + "\xBF";
const std::string kBoxBottom = "\xC0" + std::string(45, '\xC4') + "\xD9";

class Screen : public GuardTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(Screen, IsABoxInOneColourWithItsLinesAndTheCursorBelow) {
  const ScreenCase& c = GetParam();
  const Stop stop = c.reach(*this);
  // Both stops are valid: the title and overlay screens run on into the boot sector, while the
  // others wait for a key.
  ASSERT_TRUE(stop == Stop::WaitingForKey || stop == Stop::BootSector) << StopName(stop);
  const int n = static_cast<int>(c.lines.size());
  // The title has row 0 and 3 lines, so its frame runs from row 1 to row 5. The suspect screen has
  // row 6 and 14 lines: frame from 7 to 22 and the cursor in row 24, the last of the display.
  const int top = c.row + 1, bottom = c.row + 2 + n;
  EXPECT_EQ(pc.Text(top, 17, 47), kBoxTop) << pc.ScreenDump();
  for (int i = 0; i < n; ++i) {
    std::string inside = c.lines[static_cast<size_t>(i)];
    // Pads with spaces, so the test also demands that the rest of the row inside the frame is
    // blank.
    inside.resize(45, ' ');
    EXPECT_EQ(pc.Text(top + 1 + i, 17, 47), "\xB3" + inside + "\xB3") << "line " << i + 1;
  }
  EXPECT_EQ(pc.Text(bottom, 17, 47), kBoxBottom);
  for (int r = top; r <= bottom; ++r) {
    for (int col = 17; col <= 63; ++col) ASSERT_EQ(pc.Attr(r, col), c.attr) << r << "," << col;
    // The columns just outside the frame must keep the normal attribute, which catches a colour
    // fill that is one column too wide.
    EXPECT_EQ(pc.Attr(r, 16), 0x07);
    EXPECT_EQ(pc.Attr(r, 64), 0x07);
  }
  EXPECT_EQ(pc.CursorRow(), bottom + 2);  // three below the last text line
  EXPECT_EQ(pc.CursorColumn(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Nine, Screen,
    ::testing::Values(
        ScreenCase{"Title",
                   [](GuardTest& g) { return g.Boot(); },
                   0, 0x1F,
                   {"                 Tessivar                  ",
                    "         Safe Diskette Boot System         ",
                    "     Boot-time guard for PC diskettes      "}},
        ScreenCase{"Suspect",
                   Suspect,
                   6, 0x4E,
                   {"       Warning!  This diskette may be", "            infected by a virus!", "",
                    "  The hard disk drive is probably infected!", "",
                    "   Restart the computer with a known clean",
                    "     boot diskette and run an anti-virus",
                    "     program to disinfect the hard disk.",
                    "       Use TSVR.EXE to disinfect this", "               floppy disk.", "",
                    "            Press ENTER to reboot.",
                    "  Press ESC to boot from hard disk, or SPACE",
                    "      to continue booting from diskette"}},
        ScreenCase{"Overlay",
                   [](GuardTest& g) {
                     // 640 - 636 = 4 KB are missing, enough for the probe, and the answer to FFh
                     // makes the guard report an overlay.
                     g.pc.SetMemoryKb(636);
                     g.pc.SetOverlayAnswer(0xFF);
                     return g.Boot();
                   },
                   6, 0x5F,
                   {"     This boot is redirected from an", "    HDD-resident DDO. Proceeding with",
                    "    boot from floppy disk. Note: virus",
                    "        checking has been disabled!"}},
        ScreenCase{"Unreadable",
                   [](GuardTest& g) {
                     g.pc.Drive(0).faults[0] = {};
                     return g.Boot();
                   },
                   6, 0x4E,
                   {"    Unable to read this diskette`s boot",
                    "     boot sector. Replace diskette and",
                    "         Press any key to restart."}},
        ScreenCase{"HardDiskFail",
                   [](GuardTest& g) {
                     // Only the state it leaves matters: the suspect screen is waiting, and ESC
                     // then tries a hard disk that this PC does not have.
                     Suspect(g);
                     return KeyAndRun(g, "\x1b");
                   },
                   15, 0x4E,
                   {"             HDD boot failed!", "         Press any key to restart"}},
        ScreenCase{"Circular",
                   [](GuardTest& g) {
                     DiskImage hd = GuardTest::HardDisk();
                     // 1BEh is the first partition entry; byte 4 of it is the type and byte 2 the
                     // starting sector. Sector 1 of head 0, cylinder 0 is the master boot record,
                     // so the chain leads back to its own start.
                     hd.Sector(0)[0x1BE + 4] = 0x05;  // extended, at 0/0/1: itself
                     hd.Sector(0)[0x1BE + 2] = 0x01;
                     g.pc.SetHardDisk(0x80, hd);
                     return g.Boot();
                   },
                   8, 0x4E,
                   {"                   Warning!", "   Circular extended partition found on HDD",
                    "   Tessivar can disable the circular  ",
                    "   partition to allow booting from this",
                    "   floppy disk. Disable? [Y/N]"}},
        ScreenCase{"Infected",
                   Infected,
                   8, 0x4E,
                   {"                 Warning!", "   This diskette is infected by a boot",
                    "   sector virus! The hard drive(s) is", "   probably infected! Do you want to",
                    "   disinfect this diskette now? [Y/N]"}},
        ScreenCase{"Disinfected",
                   [](GuardTest& g) {
                     Infected(g);
                     return KeyAndRun(g, "y");
                   },
                   8, 0x1F,
                   {"   Disinfection was successful. The hard ",
                    "   drive(s) is probably infected. Disinfect",
                    "   with an anti-virus after rebooting.      ", std::string(44, ' '),
                    "          Press any key to reboot."}},
        ScreenCase{"DisinfectFail",
                   [](GuardTest& g) {
                     Infected(g);
                     // Set once the offer is on the screen, so the protection affects the cure
                     // alone. Without it the same key would lead to the success screen.
                     g.pc.Drive(0).writeProtected = true;
                     return KeyAndRun(g, "y");
                   },
                   8, 0x4E,
                   {"   Disinfection failed! This diskette is ",
                    "   infected! The hard drive is probably    ",
                    "   infected! Disinfect with an antivirus    ",
                    "   after restarting. Insert a known clean   ",
                    "   diskette and press ENTER to reboot."}}),
    [](const auto& p) { return p.param.name; });

// Later screens are drawn over the display without clearing it.
TEST_F(GuardTest, TitleStaysAboveALaterScreen) {
  ChangeBootSector(400);
  ASSERT_EQ(Boot(), Stop::WaitingForKey);
  // Row 2, column 18 is the first cell inside the title's frame. The title ends at row 5 and the
  // suspect box begins at row 7, so text and colour both survive unless the display is cleared in
  // between.
  EXPECT_EQ(pc.Text(2, 18, 43), "                 Tessivar                  ");
  EXPECT_EQ(pc.Attr(2, 18), 0x1F);
}

}  // namespace
}  // namespace tsvr::test
