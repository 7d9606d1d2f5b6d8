// SPDX-License-Identifier: MIT
// The records written field by field come out as the JSON library writes the same
// document: strings of every kind, nesting, numbers, and a whole image record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "triage/report/json_writer.h"
#include "triage/report/report_format.h"

namespace tsvr {
namespace {

std::string LibraryText(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonWriter, StringsAreEscapedAsTheLibraryEscapesThem) {
  const std::string texts[] = {"",
                               "plain.img",
                               "q\"uo\\te",
                               std::string("nul\0byte", 8),
                               "\x1b[31mred\x7f",
                               "tab\tline\nfeed\r\b\f",
                               "\xc3\xbcn\xc3\xaf",      // valid UTF-8
                               "\xff\xfe bad \xc3",       // no UTF-8 at all, and cut short
                               "\xe2\x82 half a euro"};  // a sequence broken in the middle
  for (const std::string& t : texts) {
    std::string out;
    JsonWriter(out).String(t);
    EXPECT_EQ(out, LibraryText(nlohmann::ordered_json(t))) << t;
  }
}

TEST(JsonWriter, NestingAndNumbersComeOutAsTheLibraryWritesThem) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject().Key("a").Int(-5).Key("b").UInt(18446744073709551615u).Key("c").BeginArray();
  w.Bool(true).Null().BeginObject().EndObject().BeginArray().EndArray().String("x").EndArray();
  w.Key("d").TextOrNull("").Key("e").Strings({"1", "2"}).EndObject();
  const nlohmann::ordered_json expected = {
      {"a", -5},
      {"b", 18446744073709551615u},
      {"c", {true, nullptr, nlohmann::ordered_json::object(), nlohmann::ordered_json::array(), "x"}},
      {"d", nullptr},
      {"e", {"1", "2"}}};
  EXPECT_EQ(out, LibraryText(expected));
}

// Every field filled, names no terminal should see: the line is the library's own
// writing of what it reads back, and holds the report's values.
TEST(JsonWriter, AWholeImageRecordReadsBackAsWritten) {
  ImageReport r;
  r.path = "box/\x1b]0;title\x07\xff.img";
  r.scanned = true;
  r.format = "1.44 MB";
  r.standardFormat = "1.44 MB";
  r.diskClass = 1;
  r.verdict = r.scanVerdict = 1;
  r.virus = "Form.A";
  r.signatureOffset = 43;
  r.reportText = "Virus: Form.A";
  r.flags = {"Rm", "Sg"};
  r.flagMatches = {{"Rm", 41, 2}, {"Sg", 43, 8}};
  r.hashes = {{"sha256", "ab"}, {"md5", "cd"}};
  r.searched = true;
  r.original = FoundOriginal{2879, 79, 1, 18, 1474048, "xor-key", 0x6F, "bad-cluster", std::string(64, 'a')};
  r.diskErrors = {{0x10, 0, 0, 2}};
  r.curedTo = "out/x.img";
  const std::string line = JsonLine(r);
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(LibraryText(j), line);
  EXPECT_EQ(j["status"], "infected");
  EXPECT_EQ(j["original"]["byteOffset"], 1474048u);
  EXPECT_EQ(j["original"]["key"], 0x6F);
  EXPECT_EQ(j["flagMatches"][1]["offset"], 43);
  EXPECT_EQ(j["hashes"]["md5"], "cd");
  EXPECT_EQ(j["diskErrors"][0]["statusName"], "Uncorrectable CRC or ECC Error");
  EXPECT_EQ(j["diskErrors"][0]["sector"], 2);
  EXPECT_EQ(j["skipReason"], nullptr);
}

}  // namespace
}  // namespace tsvr
