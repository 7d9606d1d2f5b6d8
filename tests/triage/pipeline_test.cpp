// SPDX-License-Identifier: MIT
// tsvr-scan's streaming run: the images leave in the order of their whole paths,
// sorted byte by byte, over a tree of many directories whose names sort differently
// one by one than as paths ("a.img" < "a/..." < "a-b/..."), whatever the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>

#include "support/fat12_fixture.h"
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

// A run stopped by a signal ends its JSON on a summary record that says so, and one that
// ran to its end on one that says it completed: a report cut short can be told apart.
TEST(TriagePipeline, TheJsonEndsWithASummarySayingWhetherTheRunCompleted) {
  test::TempDir dir;
  std::vector<uint8_t> head = test::Fat12Image::Make(test::Format::M144).bytes();
  head.resize(40 * 512);  // the system area; the rest of each file sparse
  for (int i = 0; i < 300; ++i) {
    const std::string path = dir.File("box/" + std::to_string(1000 + i) + ".img");
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFile(path, head);
    fs::resize_file(path, 1474560);
  }
  // Hashing every byte makes the run long enough to be stopped after its first image.
  const test::ProcessResult stopped = test::RunOnTerminal(
      {"tsvr-scan", "--json", "-j", "1", "--hash=sha256,md5,sha1", dir.File("box")}, {"\"record\":\"image\""},
      {"SIGINT"});
  EXPECT_EQ(stopped.exitCode, 130) << stopped.out;
  std::vector<nlohmann::json> records;
  std::istringstream lines(stopped.out);
  for (std::string line; std::getline(lines, line);)
    if (const size_t at = line.find("{\"record\""); at != std::string::npos)
      records.push_back(nlohmann::json::parse(line.substr(at)));
  ASSERT_GE(records.size(), 3u) << stopped.out;
  const nlohmann::json& last = records.back();
  EXPECT_EQ(last["record"], "summary") << last;
  EXPECT_EQ(last["completed"], false);
  EXPECT_EQ(last["stoppedBy"], "SIGINT");
  EXPECT_EQ(last["scanned"], records.size() - 2);
  EXPECT_LT(last["scanned"].get<size_t>(), 300u);

  const test::ProcessResult whole = test::RunProgram({"tsvr-scan", "--json", dir.File("box/1000.img")});
  const nlohmann::json end = nlohmann::json::parse(whole.out.substr(whole.out.rfind("{\"record\"")));
  EXPECT_EQ(end["completed"], true);
  EXPECT_TRUE(end["stoppedBy"].is_null());
  EXPECT_EQ(end["scanned"], 1);
}

}  // namespace
}  // namespace tsvr
