// SPDX-License-Identifier: MIT
// tsvr-scan's streaming run: the images leave in the order of their whole paths,
// sorted byte by byte, over a tree of many directories whose names sort differently
// one by one than as paths ("a.img" < "a/..." < "a-b/..."), whatever the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace tsvr {
namespace {

namespace fs = std::filesystem;

TEST(TriagePipeline, KeepsTheSortedOrderOfWholePathsOnAManyDirectoryTree) {
  test::TempDir dir;
  const std::string root = dir.File("box");
  const std::vector<std::string> names = {"a", "a-b", "a.b", "a b", "A", "a0", "b", "\xc3\xa9", "~"};
  std::vector<std::string> files;
  // Three levels of these names: 9 + 81 directories, a file of a diskette's size in
  // each, and a file beside each directory named like it.
  for (const std::string& one : names)
    for (const std::string& two : names) {
      for (const std::string& path : {one + "/" + two + "/x.img", one + "/" + two + ".img",
                                      one + ".img", one + "/" + two + "/" + "a.img"}) {
        if (fs::exists(root + "/" + path)) continue;
        fs::create_directories(fs::path(root + "/" + path).parent_path());
        test::WriteFile(root + "/" + path, {});
        fs::resize_file(root + "/" + path, 368640);  // sparse: a 360 KB image of zeros
        files.push_back(root + "/" + path);
      }
    }
  std::sort(files.begin(), files.end());  // the order of the run before it streamed
  for (const char* jobs : {"1", "4"}) {
    test::ProcessResult r = test::RunProgram({"tsvr-scan", "--json", "-j", jobs, root});
    std::vector<std::string> order;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (const nlohmann::json j = nlohmann::json::parse(line); j["record"] == "image")
        order.push_back(j["path"]);
    EXPECT_EQ(order, files) << "-j " << jobs;
  }
}

}  // namespace
}  // namespace tsvr
