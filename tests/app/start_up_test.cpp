// SPDX-License-Identifier: MIT
// Start-up, the command tail, and the exits of a run.
#include "app/start_up.h"

#include <gtest/gtest.h>

#include "app/memory_survey.h"
#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::Scenario;

// The text cases pin how the tail is read: "xavdx" counts as unattended because AVD is looked for
// anywhere in the upper-cased tail, while the drive letter counts only at its very end. So "AVD
// B:" selects drive 1, but "B: AVD" and "B: " stay on drive 0, and "  b:\r junk" selects 1 because
// the tail stops at the carriage return.
TEST(CommandTail, ModeAndDrive) {
  struct Case {
    std::string raw;
    bool unattended;
    int drive;
  } cases[] = {
      {"", false, 0},       {"AVD B:", true, 1},   {"B: AVD", true, 0}, {"b:", false, 1},
      {"B: ", false, 0},    {"xavdx", true, 0},    {"/HB:", false, 1},  {"  b:\r junk", false, 1},
  };
  for (const Case& c : cases) {
    Scenario s;
    const std::string tail = CommandTailOf(c.raw);
    EXPECT_EQ(IsUnattended(tail), c.unattended) << c.raw;
    EXPECT_EQ(SelectDrive(s.disinfector->run(), tail), c.drive) << c.raw;
  }
  // Leading blanks go, letters become capitals and the carriage return ends the tail, but the
  // blank before it stays. That kept blank is what makes "B: " fail to select drive B.
  EXPECT_EQ(CommandTailOf("  ab c \r"), "AB C ");
}

TEST(StartUp, SlashHEndsAfterTheBannerAndTheMemoryReport) {
  Scenario s;
  EXPECT_EQ(s.Run("/h"), 0);
  EXPECT_EQ(s.console.Lines().front(), "Tessivar Floppy Disk Disinfector [Version 1.3]");
  EXPECT_EQ(s.console.ColorOf("Tessivar Floppy"), color::kLightCyan);
  EXPECT_TRUE(s.Shows(" \nMemory is OK...\n"));
  EXPECT_EQ(s.console.ColorOf("Memory is OK"), color::kLightGreen);
  EXPECT_TRUE(s.console.cleared);
  EXPECT_EQ(s.console.color(), color::kGrey);
  EXPECT_EQ(s.dos.diskResets, 0);  // not through ExitProgram
}

TEST(StartUp, EscOrF10AtTheFirstPromptEndsWithOne) {
  for (bool f10 : {false, true}) {
    Scenario s;
    s.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
    // F10 has no character and arrives as extended code 68, so it takes another path through the
    // key input than ESC and must reach the same exit.
    if (f10)
      s.keys.Extended(68);
    else
      s.keys.Type("\x1b");
    EXPECT_EQ(s.Run(), 1);
    EXPECT_TRUE(s.Shows(" \nPlease insert disk to process in drive A:\n"
                        "Press ENTER to continue or ESC to abort. \n"));
    EXPECT_EQ(s.Text().find("Processing"), std::string::npos);
    EXPECT_EQ(s.console.color(), color::kGrey);
    EXPECT_TRUE(s.console.cursorShown);
    EXPECT_EQ(s.dos.diskResets, 1);
  }
}

// No key is queued, so the first prompt already meets the end of input. The run ends with the code
// of an ESC there, and the one error line tells the two apart.
TEST(StartUp, EndOfInputEndsWithOneAndALine) {
  Scenario s;
  s.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
  EXPECT_EQ(s.Run(), 1);
  ASSERT_EQ(s.console.errors.size(), 1u);
}

TEST(MemorySurvey, CleanPcAndItsVariants) {
  struct Case {
    uint16_t lastEnd;  // the segment just past the last block
    std::string topHex;
  } cases[] = {{0xA000, "A000"}, {0x9FC0, "9FC0"}, {0x9FCF, "9FD0"}};
  for (const Case& c : cases) {
    test::FakeDisk disk;
    test::FakeDos dos(disk);
    // A block's header takes one segment unit of its own, hence the extra 1 taken off its size:
    // for 0xA000 the size is 0x9CAB, and 0x0354 + 1 + 0x9CAB is 0xA000 again. The expected text
    // has a zero last digit: 0xA000 + 1 reads "A000", while 0x9FCF + 1 is 0x9FD0 and reads "9FD0".
    dos.memory().PutBlock(0x0354, 'Z', uint16_t(c.lastEnd - 0x0354 - 1));
    MemorySurvey m = SurveyMemory(dos);
    EXPECT_EQ(m.topSegment, c.lastEnd + 1);
    EXPECT_EQ(m.topSegmentHex, c.topHex);
    EXPECT_EQ(m.handlerSegmentHex, "F000");
    EXPECT_EQ(m.bootHandlerMark, 0);
    EXPECT_EQ(dos.memory().handlers.esbx.segment, 0xF000);  // put back as it was
  }
  test::FakeDisk disk;
  test::FakeDos dos(disk);
  dos.memory().handlers.esbx = {0x0070, 0x0027};
  // CD 18 is the instruction INT 18h; with it at the handler's address the mark becomes 1.
  dos.memory().Poke(0x0070, 0x0027, 0xCD);
  dos.memory().Poke(0x0070, 0x0028, 0x18);
  dos.memory().PutBlock(0x0354, 'M', 0x10);  // no "Z" block anywhere: the walk is bounded
  MemorySurvey m = SurveyMemory(dos);
  // The hex text has no leading zeros, which matters to the text comparison of the judgement: "70"
  // sorts differently from "0070".
  EXPECT_EQ(m.handlerSegmentHex, "70");
  EXPECT_EQ(m.handlerOffsetHex, "27");
  EXPECT_EQ(m.bootHandlerMark, 1);
}

TEST(MemorySurvey, JudgementByTextComparison) {
  struct Case {
    std::string top, segment, offset;
    int mark;
    bool overlay;
    bool positive;
  } cases[] = {
      {"A000", "F000", "EC59", 0, false, false},
      {"9FC0", "9FC0", "0", 0, false, true},
      {"9FC0", "C800", "0", 0, false, false},  // "C800" is not below "C000"
      {"9FC0", "70", "0", 0, false, true},     // "70" sorts below "C000"
      {"A000", "F000", "0", 1, false, true},
      {"A000", "F000", "0", 1, true, false},   // an overlay answers: no verdict
      {"A000", "F000", "27", 1, true, true},   // ... unless the offset is 27
  };
  for (const Case& c : cases) {
    Scenario s;
    MemorySurvey m{0, c.top, c.mark, c.segment, c.offset};
    bool ended = false;
    try {
      // The callback answers false when an overlay is there. A positive verdict leaves by the
      // exit, which the scenario turns into an exception, so a case without one simply returns.
      JudgeMemory(s.disinfector->run(), m, [&](uint8_t) { return !c.overlay; });
    } catch (const test::ExitCalled& e) {
      ended = true;
      EXPECT_EQ(e.code, 3);
    }
    EXPECT_EQ(ended, c.positive) << c.top << " " << c.segment;
    EXPECT_EQ(s.Shows("Probable virus in memory!\nProgram terminated!\n"), c.positive);
  }
}

}  // namespace
}  // namespace tsvr
