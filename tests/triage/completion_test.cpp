// SPDX-License-Identifier: MIT
// The bash completion of both programs, typed into a real interactive bash with
// bash-completion loaded: names with blanks and commas stay one word, and the values of
// --color and --hash are offered after = and after a blank alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace tsvr {
namespace {

TEST(BashCompletion, ARealBashCompletesNamesAndValuesAsWords) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("dir"));
  test::WriteFile(dir.File("dir/name with, comma.img"), {});
  test::WriteFile(dir.File("dir/other.img"), {});
  const struct {
    const char* typed;  // \t is TAB
    std::vector<std::string> words;
  } cases[] = {
      {"tsvr-scan dir/na\\t", {"dir/name with, comma.img"}},
      {"tsvr-scan -l dir/na\\t", {"-l", "dir/name with, comma.img"}},
      {"tsvr-scan --html=dir/na\\t", {"--html=dir/name with, comma.img"}},
      {"tsvr-scan --cure-to d\\t", {"--cure-to", "dir/"}},
      {"tsvr-scan --color=al\\t", {"--color=always"}},
      {"tsvr-scan --color al\\t", {"--color", "always"}},
      {"tsvr-scan --hash=sha256,m\\t", {"--hash=sha256,md5"}},
      {"tsvr-scan --hash md\\t", {"--hash", "md5"}},
      {"tsvr-scan --no-s\\t", {"--no-summary"}},
      {"tsvr -a dir/na\\t", {"-a", "dir/name with, comma.img"}},
      {"tsvr --col\\tn\\t", {"--color=never"}},
      {"tsvr -a dir/other.img B\\t", {"-a", "dir/other.img", "B:"}},
  };
  const char* source = std::getenv("TSVR_SOURCE");
  ASSERT_NE(source, nullptr);
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args = {python, std::string(source) + "/tests/triage/completion_probe.py", source,
                                   dir.path()};
  for (const auto& c : cases) args.push_back(c.typed);
  const test::ProcessResult r = test::RunProgram(args, "", 120);
  if (r.exitCode == 3) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json got = nlohmann::json::parse(r.out);
  for (const auto& c : cases) EXPECT_EQ(got[c.typed], nlohmann::json(c.words)) << c.typed;
}

}  // namespace
}  // namespace tsvr
