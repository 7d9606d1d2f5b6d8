// SPDX-License-Identifier: MIT
// The records of a whole run: the run record first, every record valid against the
// shipped schema, fixity hashes equal to what the coreutils give, and the CSV columns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/schema_check.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::RunProgram;

// A box of every kind of image the triage reports on.
class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.File("box"));
    Put("clean.img", Fat12Image::Make(Format::M144).bytes());
    Fat12Image infected = Fat12Image::Make(Format::K720);
    const Sector original = infected.BootSector();
    infected.Put(infected.dataStart() - 1, original);
    infected.Put(0, test::Infect(original, 17));
    Put("form.img", infected.bytes());
    Fat12Image odd = Fat12Image::Make(Format::K360);
    Sector boot = odd.BootSector();
    boot[0] = 0xFA, boot[1] = 0xCD, boot[2] = 0x21;  // no jump, a DOS call
    odd.Put(0, boot);
    Put("odd.img", odd.bytes());
    Put("unsigned.img", test::Unsigned(Format::M12).bytes());
    Put("big.img", std::vector<uint8_t>(2880 * 1024, 0xF6));  // 2.88 MB, formatted, never written
    Put("notes.txt", std::vector<uint8_t>(10, 'x'));            // skipped
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    test::WriteFile(dir.File("box/" + name), bytes);
  }
  test::TempDir dir;
};

TEST_F(WholeRun, EveryRecordMatchesTheSchemaAndHashesAreTheFilesOwn) {
  const test::ProcessResult r =
      RunProgram({"tsvr-scan", "--json", "--hash=sha256,md5,sha1", "--cure-to", dir.File("out"),
                  dir.File("box"), dir.File("missing.img")});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // infections found; the missing image an error
  const std::vector<std::string> lines = test::Lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;  // the run, six files (notes.txt skipped), the missing one, the summary
  const test::SchemaCheck check = test::CheckRecords(lines);
  EXPECT_EQ(check.faults, "");
  if (!check.checked) std::printf("records not checked against the schema: python3-jsonschema is missing\n");

  const nlohmann::json run = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(run["record"], "run");
  EXPECT_EQ(run["version"], "1.3");
  EXPECT_EQ(run["options"]["hash"], nlohmann::json::array({"sha256", "md5", "sha1"}));
  EXPECT_EQ(run["signatures"]["names"][16], "Form.A");
  EXPECT_EQ(run["arguments"][0], "--json");
  // What the coreutils print for a file, or for its first 512 bytes.
  const auto sum = [](const std::string& tool, const std::string& path, bool bootSector = false) {
    test::TempDir t;
    const std::string input = bootSector ? "head -c 512 '" + path + "' | " + tool + "sum" : tool + "sum '" + path + "'";
    EXPECT_EQ(test::Shell(input + " | cut -d' ' -f1 > " + t.File("sum")), 0);
    const std::vector<uint8_t> text = test::ReadFile(t.File("sum"));
    return std::string(text.begin(), text.end() - 1);
  };
  std::map<std::string, int> statuses;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const nlohmann::json j = nlohmann::json::parse(lines[i]);
    const std::string path = j["path"];
    ++statuses[j["status"]];
    if (j["diskClass"] == "unscanned") {  // an error before any sector was read, or skipped
      EXPECT_EQ(j["hashes"], nlohmann::json::object()) << lines[i];
      EXPECT_TRUE(j["bootSectorSha256"].is_null()) << lines[i];
      continue;
    }
    for (const std::string tool : {"sha256", "md5", "sha1"}) EXPECT_EQ(j["hashes"][tool], sum(tool, path)) << path;
    // What a preservation record keeps of the file, and the boot sector as read.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(j["fileSize"], uint64_t(st.st_size)) << path;
    char modified[32];
    std::strftime(modified, sizeof modified, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&st.st_mtime));
    EXPECT_EQ(j["modified"], modified) << path;
    EXPECT_EQ(j["bootSectorSha256"], sum("sha256", path, true)) << path;
    if (!j["curedTo"].is_string()) continue;
    const std::string copy = j["curedTo"];
    for (const std::string tool : {"sha256", "md5", "sha1"}) EXPECT_EQ(j["curedHashes"][tool], sum(tool, copy)) << copy;
    // The original went back to sector 0 of the copy.
    EXPECT_EQ(j["original"]["sha256"], sum("sha256", copy, true)) << copy;
  }
  // The summary that ends the report adds up the records.
  const nlohmann::json summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary["record"], "summary");
  EXPECT_EQ(summary["completed"], true);
  EXPECT_EQ(summary["infected"], statuses["infected"]);
  EXPECT_EQ(summary["suspicious"], statuses["suspicious"]);
  EXPECT_EQ(summary["skipped"], statuses["skipped"]);
  EXPECT_EQ(summary["scanned"], lines.size() - 2 - statuses["skipped"]);
  EXPECT_EQ(summary["errors"], statuses["error"]);
  EXPECT_EQ(summary["cured"], 1);
  const auto record = [&](const std::string& name) {
    for (const std::string& line : lines)
      if (line.find("box/" + name + "\"") != std::string::npos) return nlohmann::json::parse(line);
    return nlohmann::json();
  };
  EXPECT_EQ(record("big.img")["format"], "2.88 MB");  // the medium, not the format it was classed as
  EXPECT_EQ(record("unsigned.img")["diskClass"], "damaged");
  EXPECT_EQ(record("unsigned.img")["standardFormat"], "1.2 MB");
  EXPECT_EQ(record("form.img")["verdict"], "infected");
  EXPECT_TRUE(record("form.img")["curedTo"].is_string());
  const nlohmann::json odd = record("odd.img");
  EXPECT_EQ(odd["status"], "suspicious");  // flags alone: no copy unless --cure-suspicious
  EXPECT_TRUE(odd["curedTo"].is_null());
  EXPECT_NE(odd["cureSkipped"].get<std::string>().find("--cure-suspicious"), std::string::npos);
  EXPECT_EQ(odd["finding"], "Heuristic.Flags-Di-Be");
  EXPECT_EQ(odd["flagMatches"], nlohmann::json::parse(R"([{"flag":"Di","offset":1,"length":2},
                                                          {"flag":"Be","offset":0,"length":1}])"));
}

TEST_F(WholeRun, CsvCarriesTheSameFieldsAndTheRunOnEveryRow) {
  const test::ProcessResult r = RunProgram({"tsvr-scan", "--csv", "--hash=sha256", dir.File("box")});
  const std::vector<std::string> lines = test::Lines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  const auto cells = [](const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      else if (c == ',' && !quoted) out.emplace_back();
      else out.back() += c;
    }
    return out;
  };
  const std::vector<std::string> header = cells(lines[0]);
  const auto column = [&](const std::string& name) {
    return size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  ASSERT_LT(column("run_started_at"), header.size());
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = cells(lines[i]);
    ASSERT_EQ(row.size(), header.size()) << lines[i];
    EXPECT_EQ(row[column("run_tool")], "tsvr-scan");
    EXPECT_EQ(row[column("run_version")], "1.3");
    if (row[column("status")] == "skipped") {
      EXPECT_EQ(row[column("skip_reason")], "text") << lines[i];
      continue;
    }
    EXPECT_EQ(row[column("sha256")].size(), 64u) << lines[i];
    EXPECT_EQ(row[column("md5")], "");
    EXPECT_TRUE(row[column("verdict")] == "clean" || row[column("verdict")] == "infected" ||
                row[column("verdict")] == "suspicious")
        << lines[i];
  }
  EXPECT_EQ(RunProgram({"tsvr-scan", "--hash=sha512", dir.File("box")}).exitCode, 2);
  EXPECT_EQ(RunProgram({"tsvr-scan", "--hash=md5,md5", dir.File("box")}).exitCode, 2);
}

}  // namespace
}  // namespace tsvr
