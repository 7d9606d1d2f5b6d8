// SPDX-License-Identifier: MIT
// The manual pages and the bash completion: the pages render without a warning, and
// both know every option the programs' --help lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/package/shell.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Capture;
using test::Have;

const std::string kPrograms[] = {"tsvr", "tsvr-scan"};

std::string Page(const std::string& program) {
  return std::string(TSVR_SOURCE_DIR) + "/docs/" + program + ".1";
}

// The page as text, bold and underline taken out.
std::string Rendered(const std::string& page) {
  const std::string raw = Have("mandoc") ? Capture("mandoc -T ascii '" + page + "'")
                                         : Capture("MANWIDTH=1000 man -l '" + page + "'");
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i)
    if (i + 1 < raw.size() && raw[i + 1] == '\b')
      ++i;
    else
      text += raw[i];
  return text;
}

// The options in a help text: the words made of one or two dashes and a name.
std::set<std::string> HelpOptions(const std::string& help) {
  static const std::regex option(R"((^|[\s\[,|(])(--?[A-Za-z0-9][A-Za-z0-9-]*))");
  std::set<std::string> found;
  for (auto m = std::sregex_iterator(help.begin(), help.end(), option); m != std::sregex_iterator();
       ++m)
    found.insert((*m)[2]);
  return found;
}

// The options of `help` that `page` (rendered) does not show as a word of its own.
std::set<std::string> Undocumented(const std::string& help, const std::string& page) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  std::set<std::string> missing;
  for (const std::string& o : HelpOptions(help)) {
    bool seen = false;
    for (size_t at = page.find(o); at != std::string::npos && !seen; at = page.find(o, at + 1))
      seen = (at == 0 || !part(page[at - 1])) &&
             (at + o.size() == page.size() || !part(page[at + o.size()]));
    if (!seen) missing.insert(o);
  }
  return missing;
}

TEST(ManPages, RenderWithoutWarnings) {
  if (!Have("mandoc") && !Have("man")) GTEST_SKIP() << "neither mandoc nor man is installed";
  for (const std::string& program : kPrograms) {
    const std::string page = Page(program);
    int status = -1;
    if (Have("mandoc")) {
      // Warnings and worse; style hints such as a page not installed here do not count.
      EXPECT_EQ(Capture("mandoc -T lint -W warning '" + page + "' 2>&1", &status), "") << page;
      EXPECT_EQ(status, 0) << page;
    }
    if (Have("man")) {
      EXPECT_EQ(Capture("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null", &status), "")
          << page;
      EXPECT_EQ(status, 0) << page;
    }
  }
}

TEST(ManPages, ShowEveryOptionOfTheHelp) {
  if (!Have("mandoc") && !Have("man")) GTEST_SKIP() << "neither mandoc nor man is installed";
  for (const std::string& program : kPrograms) {
    const test::ProcessResult help = test::RunProgram({program, "--help"});
    ASSERT_EQ(help.exitCode, 0) << program;
    const std::set<std::string> options = HelpOptions(help.out);
    EXPECT_GE(options.size(), 8u) << program << ": the help's options were not found";
    EXPECT_TRUE(options.count("--help") && options.count("-V")) << program;
    const std::string page = Rendered(Page(program));
    EXPECT_NE(page.find("EXIT STATUS"), std::string::npos) << program;
    EXPECT_EQ(Undocumented(help.out, page), std::set<std::string>{}) << program;
    // An option new in the help and not on the page is caught, one that is a prefix
    // of a documented option included.
    EXPECT_EQ(Undocumented(help.out + "  --frobnicate  x\n  --exc  y\n  -j2\n", page),
              (std::set<std::string>{"--exc", "--frobnicate", "-j2"}))
        << program;
  }
}

TEST(BashCompletion, OffersEveryOptionOfTheHelp) {
  if (!Have("bash")) GTEST_SKIP() << "bash is not installed";
  if (!std::ifstream("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "bash-completion is not installed";
  for (const std::string& program : kPrograms) {
    const std::string function = program == "tsvr" ? "_tsvr" : "_tsvr_scan";
    int status = -1;
    const std::string offered =
        Capture("bash -c 'source /usr/share/bash-completion/bash_completion && source \"" TSVR_SOURCE_DIR
                "/tools/completion/" + program +
                    "\" && COMP_WORDS=(" + program + " -) COMP_CWORD=1 COMP_LINE=\"" + program + " -\" COMP_POINT=" +
                std::to_string(program.size() + 2) + " && " + function +
                    "; printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1",
                &status);
    ASSERT_EQ(status, 0) << offered;
    std::set<std::string> words;
    std::istringstream lines(offered);
    for (std::string w; std::getline(lines, w);) words.insert(w.back() == '=' ? w.substr(0, w.size() - 1) : w);
    for (const std::string& o : HelpOptions(test::RunProgram({program, "--help"}).out))
      EXPECT_TRUE(words.count(o)) << program << " completion lacks " << o << "\n" << offered;
  }
}

}  // namespace
}  // namespace tsvr
