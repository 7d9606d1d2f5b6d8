// SPDX-License-Identifier: MIT
// tsvr-scan --premis: one PREMIS 3 document for a run, checked offline (xmllint, and the
// schema's element orders and links in premis_check.py), and written only where a
// report may go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"
#include "tests/triage/planted_box.h"
#include "triage/rules/yara_library.h"

namespace tsvr {
namespace {

using test::ProcessResult;
using test::RunProgram;

// An ImageDisk file of the diskette whose boot sector is recorded as unavailable, as
// ImageDisk keeps a sector it could not read: dsktrans's file, its first record changed.
bool MakeUnreadable(const std::string& raw, const std::string& imd) {
  // Works on a real converted file, and returns false when the conversion fails or the layout is
  // not the one expected below.
  if (test::Shell("dsktrans -itype raw -otype imd '" + raw + "' '" + imd + "' >/dev/null 2>&1") != 0) return false;
  std::vector<uint8_t> b = test::ReadFile(imd);
  // The byte 0x1A ends the text header of an ImageDisk file; the first track follows it.
  const auto end = std::find(b.begin(), b.end(), 0x1A);
  if (end == b.end()) return false;
  // Behind the 0x1A come five bytes of track header, the fourth being the sector count, then a
  // numbering map of one byte per sector. With 18 sectors the first data record is at end + 1 + 5
  // + 18 = end + 24. This holds for a track without the optional cylinder and head maps.
  const size_t record = size_t(end - b.begin()) + 1 + 5 + b[size_t(end - b.begin()) + 4];
  if (record >= b.size() || b[record] != 1) return false;  // a whole sector of data
  // Type 0 stands for unavailable data and has no bytes behind it, so the 512 data bytes must go
  // along with the change of type; left in place, they would be read as the next records.
  b.erase(b.begin() + long(record) + 1, b.begin() + long(record) + 513);
  b[record] = 0;
  test::WriteFile(imd, b);
  return true;
}

// Asks md5sum, so the expected value does not come from the program under test. The last byte
// dropped is the newline; no output gives an empty string.
std::string Md5Sum(const std::string& file) {
  test::TempDir t;
  test::Shell("md5sum '" + file + "' | cut -c1-32 > " + t.File("sum"));
  const std::vector<uint8_t> sum = test::ReadFile(t.File("sum"));
  return sum.empty() ? "" : std::string(sum.begin(), sum.end() - 1);
}

struct Row {
  std::string outcome, note, time, size, fixity;
};

// premis_check.py's rows by path, or the faults it found.
std::map<std::string, Row> Check(const std::string& document, std::string& faults) {
  test::TempDir t;
  const std::string script = std::string(std::getenv("TSVR_SOURCE")) + "/tests/triage/premis_check.py";
  test::Shell("python3 '" + script + "' '" + document + "' > " + t.File("out") + " 2> " + t.File("err"));
  const std::vector<uint8_t> err = test::ReadFile(t.File("err")), out = test::ReadFile(t.File("out"));
  faults.assign(err.begin(), err.end());
  std::map<std::string, Row> rows;
  std::istringstream lines(std::string(out.begin(), out.end()));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    // getline yields no cell after a trailing tab, so a row with an empty last column splits into
    // five cells; padding to six keeps f[5] valid.
    f.resize(6);
    // Rows with the same path collapse into one, so the size of the map counts distinct paths.
    rows[f[0]] = {f[1], f[2], f[3], f[4], f[5]};
  }
  return rows;
}

TEST(Premis, ABoxOfInfectedCleanAndUnreadableImagesGetsOneVirusCheckEachWithItsOutcome) {
  for (const char* tool : {"mkfs.fat", "dsktrans", "xmllint", "python3"})
    if (!test::Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
  std::string why;
  // Without the YARA library the test still runs, leaving out --rules and the check of the rules'
  // note.
  const bool rules = LoadYaraLibrary(why) != nullptr;
  test::TempDir dir;
  // made.img is written beside box, not in it, so the scan does not count it.
  const test::PlantedImages images = test::MakePlantedImages(dir.path());
  std::filesystem::create_directories(dir.File("box"));
  test::WriteFile(dir.File("box/infected.img"), images.moved);
  test::WriteFile(dir.File("box/clean.img"), images.clean);
  // Converted from clean.img on disk, which must therefore be written first.
  ASSERT_TRUE(MakeUnreadable(dir.File("box/clean.img"), dir.File("box/unreadable.imd")));
  std::ofstream(dir.File("box/notes.txt")) << "Box 12\n";
  std::ofstream(dir.File("rules.yar")) << test::PlantRules();
  const std::string doc = dir.File("run.premis.xml");
  std::vector<std::string> args = {"tsvr-scan", "--quiet", "--hash=sha256,md5", "--premis", doc, dir.File("box")};
  // Inserted right behind the program name, so --premis and its path stay together.
  if (rules) args.insert(args.begin() + 1, {"--rules", dir.File("rules.yar")});
  const ProcessResult r = RunProgram(args);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;

  EXPECT_EQ(test::Shell("xmllint --noout '" + doc + "'"), 0);
  std::string faults;
  std::map<std::string, Row> rows = Check(doc, faults);
  EXPECT_EQ(faults, "");
  // Fatal, because the lookups below use operator[], which would quietly add an empty Row for a
  // missing path.
  ASSERT_EQ(rows.size(), 3u) << "a file that is no diskette image is no object";
  const Row& infected = rows[dir.File("box/infected.img")];
  EXPECT_EQ(infected.outcome, "fail");
  // rfind from position 0 matches only at the start, so this tests a prefix and leaves the rest of
  // the note open.
  EXPECT_EQ(infected.note.rfind("Form.A FOUND", 0), 0u) << infected.note;
  EXPECT_EQ(infected.size, "1474560");
  // The digests are expected in the order in which --hash names them.
  EXPECT_EQ(infected.fixity, "SHA-256=" + test::Sha256Of(images.moved) + ", MD5=" + Md5Sum(dir.File("box/infected.img")));
  EXPECT_EQ(rows[dir.File("box/clean.img")].outcome, "pass");
  EXPECT_EQ(rows[dir.File("box/clean.img")].note.rfind("OK (mkfs.fat 4.2", 0), 0u);
  EXPECT_EQ(rows[dir.File("box/unreadable.imd")].outcome, "error");
  EXPECT_EQ(rows[dir.File("box/unreadable.imd")].note, "ERROR boot sector unreadable");

  const std::vector<uint8_t> bytes = test::ReadFile(doc);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("<agentName>tsvr-scan</agentName><agentType>software</agentType><agentVersion>"),
            std::string::npos);
  // The count is part of the expected text, so a change to the signature set needs a change here.
  EXPECT_NE(text.find("<agentNote>signature set: 32 signatures, SHA-256 "), std::string::npos);
  if (rules) {
    EXPECT_NE(text.find("<agentNote>rules: 5 YARA rules, SHA-256 "), std::string::npos);
  }
}

TEST(Premis, TheDocumentReplacesOnlyAnEarlierReportAndNeedsAnImage) {
  if (!test::Have("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
  test::TempDir dir;
  const test::PlantedImages images = test::MakePlantedImages(dir.path());
  test::WriteFile(dir.File("x.img"), images.clean);
  const std::string doc = dir.File("events.xml");
  // Well-formed XML that tsvr-scan did not write: being XML is not enough to be replaced.
  test::WriteFile(doc, {'<', 'a', '/', '>', '\n'});
  const ProcessResult refused = RunProgram({"tsvr-scan", "--premis", doc, dir.File("x.img")});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("exists and is no report of tsvr-scan (give --overwrite to replace it)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(test::ReadFile(doc), (std::vector<uint8_t>{'<', 'a', '/', '>', '\n'}));
  // This run also prepares the next one, by leaving a document of tsvr-scan's own at the path.
  EXPECT_EQ(RunProgram({"tsvr-scan", "--overwrite", "--premis", doc, dir.File("x.img")}).exitCode, 0);
  // Now an earlier document of this program: replaced without being told.
  EXPECT_EQ(RunProgram({"tsvr-scan", "--premis", doc, dir.File("x.img")}).exitCode, 0);
  // Two reports aimed at one path are refused, even though the file there could be replaced.
  EXPECT_EQ(RunProgram({"tsvr-scan", "--premis", doc, "--html", doc, dir.File("x.img")}).exitCode, 2);

  // Nothing but files that are no diskette: no document, and the old one stays.
  const std::vector<uint8_t> before = test::ReadFile(doc);
  std::filesystem::create_directories(dir.File("texts"));
  std::ofstream(dir.File("texts/a.txt")) << "no image\n";
  const ProcessResult none = RunProgram({"tsvr-scan", "--premis", doc, dir.File("texts")});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("a PREMIS document needs one; nothing written"), std::string::npos) << none.err;
  EXPECT_EQ(test::ReadFile(doc), before);
  // The four entries are made.img, x.img, events.xml and the directory texts; a leftover from any
  // run above would make five.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "no temporary file is left";
}

}  // namespace
}  // namespace tsvr
