// SPDX-License-Identifier: MIT
// Single-key answers and the questions that wait for one of their answers.
#include "app/dialogue.h"

#include <gtest/gtest.h>

#include "support/scenario.h"

namespace tsvr {
namespace {

using test::Scenario;

TEST(ReadKey, KeyCodesAndTexts) {
  Scenario s;
  // Printable bytes are expected as text with key code 0, and keys without text as a code with an
  // empty string. ESC is the case to know: it comes back as 68, the same code as the extended key
  // typed below, so a KeyAnswer cannot tell the two apart.
  s.keys.Type("y\r\b\x1b\x7f\xe9");
  s.keys.Extended(68);
  struct Expect {
    int code;
    std::string text;
  } expected[] = {{0, "y"}, {13, ""}, {8, ""}, {68, ""}, {0, "\x7f"}, {0xE9, ""}, {68, ""}};
  for (const Expect& e : expected) {
    KeyAnswer a = ReadKey(s.disinfector->run());
    EXPECT_EQ(a.keyCode, e.code);
    EXPECT_EQ(a.keyText, e.text);
  }
}

TEST(Dialogue, QuestionsWaitForTheirAnswers) {
  struct Case {
    int code;
    std::string keys;
    int result;
    // Counts the keys nobody read. For "Yn" the capital Y answers at once and the n stays, so 1 is
    // left; for "\x1b\rxn" the first three keys are passed over and n gives 0.
    size_t keysLeft;
  } cases[] = {
      {dialogue::kInstallGuard, "\x1b\rxn", 0, 0},
      {dialogue::kInstallGuard, "Yn", 1, 1},
      {dialogue::kGuardFound, "r", 1, 0},
      {dialogue::kGuardFound, "xi", 0, 0},
      {dialogue::kGuardFound, "mn", 0, 0},
      {dialogue::kGuardFound, "mriy", 2, 0},  // R and I are not asked again after M
  };
  for (const Case& c : cases) {
    Scenario s;
    s.keys.Type(c.keys);
    int prompts = 0;
    EXPECT_EQ(Dialogue(s.disinfector->run(), c.code, prompts), c.result) << c.keys;
    EXPECT_EQ(s.keys.left(), c.keysLeft) << c.keys;
  }
}

TEST(Dialogue, GuardFoundPromptHasItsLettersInYellow) {
  Scenario s;
  s.keys.Type("m");
  s.keys.Type("y");
  int prompts = 0;
  Dialogue(s.disinfector->run(), dialogue::kGuardFound, prompts);
  EXPECT_EQ(s.console.Lines()[0], "Tessivar driver found - Refresh, reMove, Ignore [r/m/i]");
  EXPECT_EQ(s.console.Lines()[1], "Remove Tessivar driver? Are you sure? [y/n]");
  EXPECT_EQ(s.console.ColorOf("Tessivar driver found"), color::kLightMagenta);
  std::vector<test::ColorRun> letters;
  for (const auto& r : s.console.runs())
    if (r.color == color::kYellow) letters.push_back(r);
  const int y = color::kYellow;
  // The literals are split because a hex escape takes every hex digit that follows: "\x0124" would
  // be one escape, not byte 1 followed by "24".
  EXPECT_EQ(letters, (std::vector<test::ColorRun>{{y, "\x01" "24"}, {y, "R"}, {y, "\x01" "35"},
                                                  {y, "M"}, {y, "\x01" "41"}, {y, "I"},
                                                  {y, "\n"}}));
  EXPECT_EQ(s.console.ColorOf("Are you sure?"), color::kLightRed);
}

TEST(Dialogue, UnattendedAnswersTheGuardQuestionsSilently) {
  for (int code : {dialogue::kInstallGuard, dialogue::kGuardFound}) {
    Scenario s;
    // No key is typed here. The expected 1 is also what Y gives for the install question and R for
    // the guard-found question.
    s.disinfector->run().control.UnattendedMode = Attendance::Unattended;
    int prompts = 0;
    EXPECT_EQ(Dialogue(s.disinfector->run(), code, prompts), 1);
    EXPECT_EQ(s.Text(), "");
  }
}

}  // namespace
}  // namespace tsvr
