// SPDX-License-Identifier: MIT
// The host command line of tsvr: its options by getopt_long's rules, and the words that
// are no options making the DOS command tail as they always did.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace tsvr {
namespace {

TEST(CommandLine, OptionsAnywhereAndTheRestMakesTheTail) {
  const struct {
    std::vector<std::string> args;
    std::string tail;
    std::vector<std::string> driveA;
    bool unattended, readOnly;
    ColorWhen color;
  } cases[] = {
      {{"-a", "x.img", "AVD", "B:"}, "AVD B:", {"x.img"}, false, false, ColorWhen::Auto},
      // Options after tail words are options still; the tail keeps its order.
      {{"b:", "-ax.img", "/h"}, "b: /h", {"x.img"}, false, false, ColorWhen::Auto},
      {{"--un", "--read", "--color", "never", "B:"}, "AVD B:", {}, true, true, ColorWhen::Never},
      {{"--color=always", "-a", "x.img", "-a", "y.img"}, "", {"x.img", "y.img"}, false, false,
       ColorWhen::Always},
      // A tail word that starts with a dash goes after "--"; a lone "-" is a word.
      {{"-", "--", "-x", "B: "}, "- -x B: ", {}, false, false, ColorWhen::Auto},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = ParseCommandLine(c.args);
    ASSERT_EQ(p.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.options.commandTail, c.tail) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.options.driveA, c.driveA);
    EXPECT_EQ(p.options.unattended, c.unattended);
    EXPECT_EQ(p.options.readOnly, c.readOnly);
    EXPECT_EQ(p.options.color, c.color);
  }
}

TEST(CommandLine, BadOptionsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string starts;
  } cases[] = {
      {{"-x"}, "unknown option '-x' (words of the DOS command tail that start with - go after --)"},
      {{"-a"}, "-a needs an image path"},
      {{"-a", ""}, "-a needs an image path"},
      {{"--color", "pink"}, "--color takes auto, always or never, not 'pink'"},
      {{"--geometry=80/2"}, "--geometry takes C/H/S"},
      {{"--read-only=yes"}, "option '--read-only' takes no value"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseCommandLine(c.args).error.rfind(c.starts, 0), 0u)
        << ::testing::PrintToString(c.args) << ": " << ParseCommandLine(c.args).error;
}

}  // namespace
}  // namespace tsvr
