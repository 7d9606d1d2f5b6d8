// SPDX-License-Identifier: MIT
// Names from strangers' disks in each output: a terminal line that no name can drive or
// split, CSV cells no spreadsheet runs and no terminal acts on, JSON that keeps every
// byte, and the exact bytes beside a name that JSON or a cell cannot show as they are.
#include "triage/report/text_escape.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/schema_check.h"
#include "triage/report/report_format.h"

namespace tsvr {
namespace {

TEST(TextEscape, LinesShowEveryByteATerminalWouldActOn) {
  const struct {
    std::string in, line, cell;
  } cases[] = {
      {"plain name.img", "plain name.img", "plain name.img"},
      {"a\\b", "a\\\\b", "a\\b"},
      {std::string("\x1b[31m\n\r\t\x7f\x01", 10), "\\033[31m\\n\\r\\t\\177\\001", "\\033[31m\\n\\r\\t\\177\\001"},
      // C1 controls as UTF-8 (CSI, NEL), the line and paragraph separators, a raw CSI
      // byte and a cut sequence: every byte in octal.
      {"x\xc2\x9b" "1m\xc2\x85", "x\\302\\2331m\\302\\205", "x\\302\\2331m\\302\\205"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\342\\200\\250b\\342\\200\\251", "a\\342\\200\\250b\\342\\200\\251"},
      {"\x9b" "2J\xe2\x82", "\\2332J\\342\\202", "\\2332J\\342\\202"},
      // A right-to-left override and an isolate would turn the rest of the line around.
      {"x\xe2\x80\xae" "gmi.y\xe2\x81\xa6", "x\\342\\200\\256gmi.y\\342\\201\\246",
       "x\\342\\200\\256gmi.y\\342\\201\\246"},
      // What is printable stays: accents, the euro, a floppy disk.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
      // Cells that a spreadsheet would run are led by a quote; TAB and CR never stand raw.
      {"=HYPERLINK(\"http://x\",\"y\").img", "=HYPERLINK(\"http://x\",\"y\").img",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\").img\""},
      {"+1", "+1", "'+1"},
      {"-x", "-x", "'-x"},
      {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "\\tx", "\\tx"},
      {"a,b", "a,b", "\"a,b\""},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendVisible(c.in, line, true);
    EXPECT_EQ(line, c.line) << c.in;
    EXPECT_EQ(CsvCell(c.in), c.cell) << c.in;
  }
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("\xff"), "/w==");
  EXPECT_EQ(Base64("ab\xfe"), "YWL+");
  EXPECT_EQ(Base64("abcd"), "YWJjZA==");
}

// Every control byte, the backslash and the quote come back from the JSON exactly, and
// a name that is no UTF-8 keeps its bytes beside the shown path.
TEST(TextEscape, JsonKeepsEveryByteOfAName) {
  std::string name = "a\\\"";
  for (int b = 1; b < 0x20; ++b) name += char(b);
  name += '\x7f';
  ImageReport r;
  r.path = name;
  const nlohmann::json j = nlohmann::json::parse(JsonLine(r));
  EXPECT_EQ(j["path"], name);
  EXPECT_TRUE(j["pathBytes"].is_null());

  ImageReport one, two;
  one.path = "bad\xff\xfe.img";
  two.path = "bad\xfe\xff.img";
  const nlohmann::json a = nlohmann::json::parse(JsonLine(one)), b = nlohmann::json::parse(JsonLine(two));
  EXPECT_EQ(a["path"], b["path"]);  // both shown with U+FFFD
  EXPECT_EQ(a["pathBytes"], Base64(one.path));
  EXPECT_EQ(b["pathBytes"], Base64(two.path));
  EXPECT_NE(a["pathBytes"], b["pathBytes"]);
  EXPECT_EQ(test::CheckRecords({JsonLine(r), JsonLine(one), JsonLine(two)}).faults, "");
}

// Real files with such names, through the program: python's csv.reader reads one row
// per image, and the exact names come back from path_bytes.
TEST(TextEscape, TheProgramsCsvIsOneRowPerImageForCsvReader) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("box"));
  const std::vector<std::string> names = {"cr\rlf\nquote\"comma,.img", "=cmd|' -C calc'!A0.img",
                                          "esc\x1b]0;t\x07.img", "bad\xff.img", "back\\slash\x1f.img"};
  for (const std::string& n : names) test::WriteFile(dir.File("box/" + n), test::Fat12Image::Make(test::Format::K360).bytes());
  const test::ProcessResult csv = test::RunProgram({"tsvr-scan", "--csv", dir.File("box")});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  for (const char c : csv.out) EXPECT_TRUE(c == '\n' || uint8_t(c) >= 0x20) << int(c);
  test::WriteFile(dir.File("report.csv"), std::vector<uint8_t>(csv.out.begin(), csv.out.end()));
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const test::ProcessResult rows = test::RunProgram(
      {python, "-c",
       "import base64, csv, json, sys\n"
       "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape')))\n"
       "head = rows[0]\n"
       "out = []\n"
       "for row in rows[1:]:\n"
       "  cell = dict(zip(head, row))\n"
       "  raw = base64.b64decode(cell['path_bytes']) if cell['path_bytes'] else cell['path'].encode('utf-8', 'surrogateescape')\n"
       "  out.append([len(row) == len(head), raw.hex(), cell['status']])\n"
       "print(json.dumps(out))\n",
       dir.File("report.csv")});
  ASSERT_EQ(rows.exitCode, 0) << rows.err;
  const nlohmann::json got = nlohmann::json::parse(rows.out);
  ASSERT_EQ(got.size(), names.size()) << csv.out;
  std::set<std::string> exact;
  for (const auto& row : got) {
    EXPECT_TRUE(row[0].get<bool>()) << row;
    EXPECT_EQ(row[2], "clean") << row;
    exact.insert(row[1]);
  }
  for (const std::string& n : names) {
    const std::string path = dir.File("box/" + n);
    std::string hex;
    for (const char c : path) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", uint8_t(c));
      hex += b;
    }
    EXPECT_TRUE(exact.count(hex)) << n;
  }
  // The text lines: one line per image, no byte a terminal acts on.
  const test::ProcessResult lines = test::RunProgram({"tsvr-scan", "--no-summary", dir.File("box")});
  EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), long(names.size())) << lines.out << lines.err;
  for (const char c : lines.out) EXPECT_TRUE(c == '\n' || (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7f)) << int(c);
}

}  // namespace
}  // namespace tsvr
