// SPDX-License-Identifier: MIT
// tsvr-scan --rules: researchers' YARA rules over every sector the triage judges, in
// every container; what their metadata makes of a match; rules that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"
#include "tests/triage/planted_box.h"
#include "tests/triage/schema_check.h"
#include "triage/rules/rule_set.h"
#include "triage/rules/yara_library.h"

namespace tsvr {
namespace {

using nlohmann::json;
using test::ProcessResult;
using test::RunProgram;

// Runs EffectOf over a table. The key and its value are compared without regard to case, and
// whatever says neither note nor suspicious falls to Infected: no metadata at all, another key, an
// unknown word such as "high", or a number.
TEST(RuleEffect, TheSeverityInARulesMetadataDecidesWhatItsMatchMakesOfTheImage) {
  const auto meta = [](std::string name, std::string text) {
    RuleMeta m;
    m.name = std::move(name);
    m.text = std::move(text);
    return std::vector<RuleMeta>{m};
  };
  // An integer under the right key: its text stays empty, so severity = 1 is read as no known word
  // and the match counts as Infected.
  RuleMeta number;
  number.name = "severity";
  number.type = RuleMeta::Type::Integer;
  number.integer = 1;
  const struct {
    std::vector<RuleMeta> meta;
    RuleEffect effect;
  } cases[] = {
      {{}, RuleEffect::Infected},
      {meta("author", "info"), RuleEffect::Infected},
      {meta("severity", "info"), RuleEffect::Note},
      {meta("Severity", "Informational"), RuleEffect::Note},
      {meta("severity", "note"), RuleEffect::Note},
      {meta("severity", "SUSPICIOUS"), RuleEffect::Suspicious},
      {meta("severity", "high"), RuleEffect::Infected},
      {{number}, RuleEffect::Infected},
  };
  // The message looks at the metadata only when there is some, as the first case has an empty
  // list.
  for (const auto& c : cases)
    EXPECT_EQ(EffectOf(c.meta), c.effect) << (c.meta.empty() ? "" : c.meta[0].name + "=" + c.meta[0].text);
}

// Gives each test a directory of its own: box/ holds what is scanned, while rules.yar and disks/
// lie beside it so that a scan of the box does not meet them as inputs.
class PlantedBox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Skipping in SetUp also keeps the test's body from running, so a machine without libyara or
    // the tools reports a skip and no failure.
    if (!LoadYaraLibrary(why)) GTEST_SKIP() << why;
    for (const char* tool : {"mkfs.fat", "dsktrans", "zip"})
      if (!test::Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
    images = test::MakePlantedImages(dir.path());
    // An empty clean image means that the images could not be made; the fatal assertion stops
    // here, before empty files are written into the box.
    ASSERT_FALSE(images.clean.empty());
    std::filesystem::create_directories(dir.File("box"));
    std::filesystem::create_directories(dir.File("disks"));
    test::WriteFile(Box("clean.img"), images.clean);
    test::WriteFile(Box("s0.img"), images.s0);
    test::WriteFile(Box("moved.img"), images.moved);
    // This copy stays outside the box, so a scan reaches it only as the member of a.zip.
    test::WriteFile(dir.File("disks/s0.img"), images.s0);
    // The cd keeps the member's name relative, disks/s0.img, which is the part after the "!" in
    // its record's path. Joined by &&, a failure of either tool fails the assertion.
    ASSERT_EQ(test::Shell("cd " + dir.path() + " && { zip -q box/a.zip disks/s0.img && "
                          "dsktrans -itype raw -otype imd box/s0.img box/s0.imd; } >/dev/null 2>&1"),
              0);
    Rules("rules.yar", test::PlantRules());
  }
  // Box("") is the directory itself with its slash, and the records of its files then carry the
  // same paths that Box(name) builds.
  std::string Box(const std::string& name) const { return dir.File("box/" + name); }
  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path goes to another process. A file of the same name is replaced.
  std::string Rules(const std::string& name, const std::string& text) const {
    std::ofstream(dir.File(name)) << text;
    return dir.File(name);
  }
  // The matches of a record as "rule@sector" in their order.
  static std::vector<std::string> Matched(const json& record) {
    std::vector<std::string> names;
    // The record is const, where reading an absent key is undefined in nlohmann::json: every
    // record passed here must have ruleMatches, even if it is empty.
    for (const json& m : record["ruleMatches"]) names.push_back(m["rule"].get<std::string>() + "@" + m["sector"].get<std::string>());
    return names;
  }

  test::TempDir dir;
  test::PlantedImages images;
};

using Names = std::vector<std::string>;

TEST_F(PlantedBox, ARuleFindsItsPatternInSectorZeroTheUnscrambledOriginalAZipMemberAndAnImageDiskFile) {
  const ProcessResult r = RunProgram({"tsvr-scan", "--json", "--rules", dir.File("rules.yar"), Box("")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::map<std::string, json> records = test::ImageRecords(r);
  // Five records: three raw images, the ImageDisk file and the member of a.zip; the archive itself
  // has none. This is fatal because records[...] below would quietly insert a null for a missing
  // path.
  ASSERT_EQ(records.size(), 5u) << r.out;

  const json& s0 = records[Box("s0.img")];
  EXPECT_EQ(s0["status"], "infected");
  // With no virus named by the scanner itself, the finding is "YARA." and the rule's name.
  EXPECT_EQ(s0["finding"], "YARA.Planted");
  EXPECT_TRUE(s0["searched"]) << "a rule's infection starts the search for the original";
  EXPECT_EQ(Matched(s0), Names{"Planted@sector0"});
  const json& planted = s0["ruleMatches"][0];
  EXPECT_EQ(planted["namespace"], "default");
  EXPECT_EQ(planted["effect"], "infected");
  EXPECT_EQ(planted["tags"], json::array({"research", "plant"}));
  // Metadata keeps its types in the JSON: a string, an integer and a boolean.
  EXPECT_EQ(planted["meta"], json({{"author", "tests"}, {"version", 2}, {"reviewed", true}}));
  EXPECT_EQ(planted["strings"], json::array({{{"identifier", "$p"}, {"offset", test::kPlantAt}, {"length", 19}}}));

  // The original lies XORed in a bad cluster: its pattern is nowhere in the file's bytes.
  const std::string raw(images.moved.begin(), images.moved.end());
  // This has to hold for the next checks to mean something: a match of Planted can then come only
  // from the unscrambled sector.
  ASSERT_EQ(raw.find(test::kPlant), std::string::npos);
  const json& moved = records[Box("moved.img")];
  EXPECT_EQ(moved["virus"], "Form.A");
  EXPECT_EQ(moved["original"]["logicalSector"], test::kOriginalSector);
  // The extra parentheses keep the macro from splitting the braced list at its commas. Matches in
  // the original come before those in the infected copy.
  EXPECT_EQ(Matched(moved), (Names{"Planted@original", "WhereOriginal@original", "CopyMark@infected-copy"}));
  // The offset counts from the start of the matched sector, not of the image, so it equals the one
  // found in s0.img's sector 0.
  EXPECT_EQ(moved["ruleMatches"][0]["strings"][0]["offset"], test::kPlantAt);
  EXPECT_EQ(moved["ruleMatches"][1]["effect"], "note");

  EXPECT_EQ(Matched(records[Box("a.zip!disks/s0.img")]), Names{"Planted@sector0"});
  EXPECT_EQ(records[Box("a.zip!disks/s0.img")]["status"], "infected");
  EXPECT_EQ(Matched(records[Box("s0.imd")]), (Names{"Planted@sector0", "InImageDisk@sector0"}));
  const json& clean = records[Box("clean.img")];
  EXPECT_EQ(clean["status"], "clean");
  // A match alone does not change the status: KnownCode is reported and the image stays clean.
  EXPECT_EQ(Matched(clean), Names{"KnownCode@sector0"});

  // The run record: the rules used, and their digest over the files' digests.
  const json run = json::parse(test::Lines(r.out).front());
  const std::string fileSha = test::Sha256Of(test::ReadFile(dir.File("rules.yar")));
  EXPECT_EQ(run["rules"]["count"], 5);
  EXPECT_EQ(run["rules"]["files"], json::array({{{"path", dir.File("rules.yar")}, {"kind", "source"}, {"sha256", fileSha}}}));
  // The digest is taken over one line per file, its hex digest and a newline, so even for a single
  // file it differs from that file's own sha256.
  const std::string lines = fileSha + "\n";
  EXPECT_EQ(run["rules"]["sha256"], test::Sha256Of({lines.begin(), lines.end()}));

  // The lines name the rules beside the finding, and on an OK line as notes.
  const ProcessResult text = RunProgram({"tsvr-scan", "--rules", dir.File("rules.yar"), Box("moved.img"),
                                         Box("clean.img"), Box("s0.img")});
  // The virus name leads although Planted also has the effect "infected". A match in sector 0 is
  // named without a place, as the next two lines show.
  EXPECT_NE(text.out.find(Box("moved.img") + ": Form.A FOUND (rules: Planted in the original, WhereOriginal in the "
                          "original, CopyMark in the infected copy)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(Box("clean.img") + ": OK (mkfs.fat 4.2; rules: KnownCode)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(Box("s0.img") + ": YARA.Planted FOUND (rules: Planted)\n"), std::string::npos) << text.out;
}

TEST_F(PlantedBox, ANoteLeavesTheImageCleanAndARuleMarkedSuspiciousMakesItSuspicious) {
  // PlantNote fires on s0.img, which carries the pattern. Odd asks whether the boot code is known,
  // which holds for clean.img and not for s0.img, so each image meets exactly one rule.
  const std::string rules = Rules("notes.yar",
                                  std::string("rule PlantNote { meta: severity = \"info\" strings: $p = \"") +
                                      test::kPlant + "\" condition: $p }\n"
                                      "rule Odd { meta: severity = \"suspicious\" condition: tsvr_known_code != \"\" }\n");
  const ProcessResult r = RunProgram({"tsvr-scan", "--json", "--rules", rules, Box("s0.img"), Box("clean.img")});
  // No image is infected here: a suspicious one is enough for exit code 1.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::map<std::string, json> records = test::ImageRecords(r);
  EXPECT_EQ(records[Box("s0.img")]["status"], "clean");
  EXPECT_EQ(records[Box("s0.img")]["finding"], nullptr);
  EXPECT_EQ(Matched(records[Box("s0.img")]), Names{"PlantNote@sector0"});
  EXPECT_EQ(records[Box("clean.img")]["status"], "suspicious");
  EXPECT_EQ(records[Box("clean.img")]["finding"], "YARA.Odd");

  // With only a note left to report, the exit code is 0.
  const ProcessResult notes = RunProgram({"tsvr-scan", "--rules", rules, "-i", Box("s0.img")});
  EXPECT_EQ(notes.exitCode, 0) << notes.out << notes.err;
}

TEST(Rules, RulesThatCannotBeUsedAreAUsageErrorNamingTheFileAndLine) {
  std::string why;
  if (!LoadYaraLibrary(why)) GTEST_SKIP() << why;
  test::TempDir dir;
  // 1474560 bytes are 2880 sectors of 512, a 1.44 MB diskette, so the input exists and has a
  // plausible size and the refusal is due to the rules.
  test::WriteFile(dir.File("x.img"), std::vector<uint8_t>(1474560, 0));
  const auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.File(name)) << text;
    return dir.File(name);
  };
  const struct {
    std::string file, says;
  } cases[] = {
      {put("syntax.yar", "rule A {\n  strings: $a = \"x\"\n  condition: $a and\n}\n"), "syntax.yar:4: syntax error"},
      {put("undefined.yar", "rule B {\n  condition:\n    tsvr_sector == \"x\" and filename == \"y\"\n}\n"),
       "undefined.yar:3: undefined identifier \"filename\""},
      {put("pe.yar", "import \"pe\"\nrule C { condition: pe.number_of_sections > 1 }\n"),
       "pe.yar: imports the module \"pe\", which parses the sectors"},
      {put("damaged.yarc", std::string("YARA\x01\x02\x03 not rules", 16)), "damaged.yarc: no compiled rules of libyara"},
      {dir.File("missing.yar"), "missing.yar: No such file or directory"},
      {dir.path(), ": not a file of rules"},
  };
  for (const auto& c : cases) {
    const ProcessResult r =
        RunProgram({"tsvr-scan", "--rules", c.file, "--output=" + dir.File("report.txt"), dir.File("x.img")});
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.says;
    EXPECT_FALSE(std::filesystem::exists(dir.File("report.txt"))) << "nothing is written before the rules compile";
  }
}

// A run without rules starts as before: libyara is not even mapped.
TEST_F(PlantedBox, LibyaraIsLoadedOnlyWhenRulesAreGiven) {
  // LD_DEBUG=files makes the dynamic loader log each file it maps to standard error, which goes to
  // the log. The redirection truncates the log, so the second call cannot see the first one's
  // lines. The caller quotes args for the shell.
  const auto loads = [&](const std::string& args) {
    const std::string log = dir.File("ld.log");
    test::Shell("LD_DEBUG=files '" + test::ProgramPath("tsvr-scan") + "' " + args + " '" + Box("s0.img") +
                "' >/dev/null 2>" + log);
    const std::vector<uint8_t> bytes = test::ReadFile(log);
    return std::string(bytes.begin(), bytes.end()).find("file=" TSVR_YARA_SONAME) != std::string::npos;
  };
  EXPECT_FALSE(loads(""));
  EXPECT_TRUE(loads("--rules '" + dir.File("rules.yar") + "'"));
}

TEST_F(PlantedBox, CompiledRulesKeepTheirNamespaceBesideSourcesCompiledHere) {
  if (!test::Have("yarac")) GTEST_SKIP() << "yarac (Debian's yara package) is not installed";
  // yarac refuses identifiers it does not know, so each external variable is declared with -d; the
  // empty value after "=" makes it a string.
  std::string defines;
  for (const char* name : {"tsvr_sector", "tsvr_format", "tsvr_container", "tsvr_class", "tsvr_known_code", "tsvr_virus"})
    defines += std::string(" -d ") + name + "=";
  ASSERT_EQ(test::Shell("yarac" + defines + " research:" + dir.File("rules.yar") + " " + dir.File("rules.yarc")), 0);
  // uint16 reads little-endian, so 0xAA55 stands for the bytes 55 AA at offsets 510 and 511.
  const std::string extra = Rules("extra.yar", "rule Boot55AA { meta: severity = \"note\" condition: uint16(510) == 0xAA55 }\n");
  const ProcessResult r = RunProgram({"tsvr-scan", "--json", "--rules", dir.File("rules.yarc"), "--rules", extra, Box("s0.img")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::map<std::string, json> records = test::ImageRecords(r);
  const json& s0 = records[Box("s0.img")];
  // Matches follow the order of the --rules options, the compiled file first.
  EXPECT_EQ(Matched(s0), (Names{"Planted@sector0", "Boot55AA@sector0"}));
  EXPECT_EQ(s0["ruleMatches"][0]["namespace"], "research");
  EXPECT_EQ(s0["ruleMatches"][1]["namespace"], "default");
  const json run = json::parse(test::Lines(r.out).front());
  // Five rules from rules.yarc and one from extra.yar.
  EXPECT_EQ(run["rules"]["count"], 6);
  EXPECT_EQ(run["rules"]["files"][0]["kind"], "compiled");
  EXPECT_EQ(run["rules"]["files"][1]["kind"], "source");
  const ProcessResult line = RunProgram({"tsvr-scan", "--rules", dir.File("rules.yarc"), Box("s0.img")});
  // The text line puts the namespace before the rule's name here, while rules in "default" appear
  // without one.
  EXPECT_NE(line.out.find(": YARA.Planted FOUND (rules: research:Planted)\n"), std::string::npos) << line.out;
}

TEST_F(PlantedBox, ThePageMarksTheBytesEachRuleMatchedInTheHexViewOfItsSector) {
  const ProcessResult r = RunProgram({"tsvr-scan", "--quiet", "--rules", dir.File("rules.yar"), "--html",
                                      dir.File("page.html"), Box("moved.img"), Box("s0.img")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<uint8_t> bytes = test::ReadFile(dir.File("page.html"));
  const std::string page(bytes.begin(), bytes.end());
  const size_t second = page.find("id=\"card-2\"");
  // Fatal, since substr would throw on a position of npos.
  ASSERT_NE(second, std::string::npos);
  // Cards are numbered in the order of the arguments. Cutting the page at card-2 makes sure that a
  // mark found for one image does not belong to the other.
  const std::string moved = page.substr(page.find("id=\"card-1\""), second - page.find("id=\"card-1\""));
  const std::string s0 = page.substr(second);
  const std::string at = "data-at=\"" + std::to_string(test::kPlantAt) + "\"";
  EXPECT_NE(moved.find("<h4>the original boot sector</h4>"), std::string::npos);
  // The pattern stops before the attribute's closing quote, so further rules named on the same
  // bytes would not break it.
  EXPECT_NE(moved.find("<mark class=\"rule\" " + at + " data-rules=\"Planted $p\""), std::string::npos) << moved;
  EXPECT_NE(moved.find("<h4>the infected copy</h4>"), std::string::npos);
  EXPECT_NE(moved.find("data-rules=\"CopyMark $c\""), std::string::npos);
  EXPECT_NE(moved.find("<ul class=\"rules\"><li><b>Planted in the original boot sector (infected) #research #plant</b>"),
            std::string::npos)
      << moved;
  EXPECT_NE(s0.find("<mark class=\"rule\" " + at + " data-rules=\"Planted $p\""), std::string::npos) << s0;
  EXPECT_EQ(s0.find("<h4>"), std::string::npos) << "sector 0 is the card's own hex view";
}

}  // namespace
}  // namespace tsvr
