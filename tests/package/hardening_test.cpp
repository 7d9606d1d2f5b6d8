// SPDX-License-Identifier: MIT
// The programs of the build tree, as make, make install and make package take them,
// carry Debian's hardening: position-independent, relocations read-only and bound at
// start, the stack protector and the fortified string and memory functions.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/package/shell.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

TEST(Hardening, ProgramsCarryDebiansFlags) {
  if (!TSVR_HARDENED) GTEST_SKIP() << "built without Debian's flags (TSVR_DEBIAN_FLAGS=OFF or a sanitizer build)";
  if (!test::Have("readelf")) GTEST_SKIP() << "readelf is not installed";
  struct Mark {
    const char* what;
    const char* pattern;
  };
  const Mark marks[] = {
      {"position-independent executable", R"(Type: +DYN)"},
      {"PIE in FLAGS_1", R"(\(FLAGS_1\)[^\n]*\bPIE\b)"},
      {"relro", R"(\bGNU_RELRO\b)"},
      {"bindnow", R"(\(FLAGS\)[^\n]*\bBIND_NOW\b)"},
      {"stack protector", R"(\b__stack_chk_fail\b)"},
      {"fortified functions", R"(\b__[a-z0-9_]+_chk\b)"},
  };
  for (const char* program : {"tsvr", "tsvr-scan"}) {
    const std::string elf = test::Capture("readelf -W -h -l -d --dyn-syms '" + test::ProgramPath(program) + "'");
    ASSERT_NE(elf, "") << program;
    for (const Mark& mark : marks)
      EXPECT_TRUE(std::regex_search(elf, std::regex(mark.pattern))) << program << ": no " << mark.what;
  }
}

}  // namespace
}  // namespace tsvr
