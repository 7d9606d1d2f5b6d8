// SPDX-License-Identifier: MIT
// The HTML page of tsvr-scan: its escaping, its file, and what a real browser shows of
// a small box (one Chromium run for the whole file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "guard/boot/boot_images.h"
#include "scan/virus_table.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/schema_check.h"
#include "tools/demo_disk.h"
#include "triage/report/html_report.h"
#include "triage/report/image_detail.h"
#include "triage/triage_image.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::ProcessResult;
using test::RunProgram;

TEST(HtmlEscape, NamesBecomeTextWhateverTheyHold) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain.img", "plain.img"},
      {"<b>&amp;\"'>", "&lt;b&gt;&amp;amp;&quot;&#39;&gt;"},
      {std::string("a\x01\tb\x7F", 5), "a\xE2\x90\x81\xE2\x90\x89" "b\xE2\x90\xA1"},
      {std::string("\0", 1), "\xE2\x90\x80"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE"},
      // Bytes that are no UTF-8: a lone continuation, a cut sequence, an overlong '<'.
      {"\x80x\xE2\x82<\xC0\xBC", "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD&lt;\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

// Each flag's pattern is marked with its code; a byte of the signature and of a pattern
// carries both.
TEST(HtmlCard, MarksEachFlagsPatternWithItsCode) {
  ImageReport r;
  r.path = "odd.img";
  r.verdict = 1;
  r.flags = {"Rm", "Be"};
  r.flagMatches = {{"Be", 0, 3}, {"Rm", 64, 2}, {"13", 65, 2}};
  r.signatureOffset = 66;
  auto detail = std::make_shared<ImageDetail>();
  detail->bootRead = true;
  r.detail = detail;
  const std::string card = HtmlCard(r, 1);
  for (const char* want : {"<mark class=\"flag\" data-at=\"0\" data-flags=\"Be\"",
                           "<mark class=\"flag\" data-at=\"64\" data-flags=\"Rm\"",
                           "<mark class=\"flag\" data-at=\"65\" data-flags=\"Rm 13\"",
                           "<mark class=\"sig flag\" data-at=\"66\" data-flags=\"13\"",
                           "<mark class=\"sig\" data-at=\"67\""})
    EXPECT_NE(card.find(want), std::string::npos) << want;
}

// The hex view tints the parameter block's fields only where the entry jump passes over
// one: memtest86+ starts with a far jump into code, which no field may claim.
TEST(HtmlCard, TintsAParameterBlockOnlyWhereThereIsOne) {
  ImageReport r;
  r.path = "x.img";
  r.diskClass = 1;
  auto standard = std::make_shared<ImageDetail>();
  standard->bootRead = true;
  standard->bootSector = Fat12Image::Make(Format::K720).BootSector();
  r.detail = standard;
  const std::string withBlock = HtmlCard(r, 1);
  EXPECT_NE(withBlock.find("title=\"sectorsPerFat\""), std::string::npos);
  EXPECT_NE(withBlock.find("<td>sectorsPerFat</td>"), std::string::npos);

  auto loader = std::make_shared<ImageDetail>(*standard);
  const uint8_t farJump[] = {0xEA, 0x05, 0x00, 0xC0, 0x07};  // jmp 07C0:0005
  std::copy(std::begin(farJump), std::end(farJump), loader->bootSector.begin());
  r.detail = loader;
  r.diskClass = 2;
  const std::string without = HtmlCard(r, 1);
  EXPECT_EQ(without.find("title=\"oemName\""), std::string::npos);
  EXPECT_EQ(without.find("title=\"sectorsPerFat\""), std::string::npos);
  EXPECT_EQ(without.find("<td>sectorsPerFat</td>"), std::string::npos);
  EXPECT_NE(without.find("no parameter block"), std::string::npos);
  EXPECT_NE(without.find("<td>bootSignature</td>"), std::string::npos);
}

// A guarded diskette's card shows the guard file's sectors along its cluster chain, and
// the clusters marked bad; a damaged one gets a card too, a clean one none.
TEST(ImageDetail, GuardFileSectorsBadClustersAndWhoGetsACard) {
  test::TempDir dir;
  Fat12Image image = Fat12Image::Make(Format::K720);  // two sectors a cluster
  Sector loader;
  std::copy_n(LoaderImage().begin(), 512, loader.begin());
  std::copy_n(&image.BootSector()[11], 51, &loader[11]);
  image.Put(0, loader);
  image.PutDirEntry(3, "TESSIVARSYS", 0x07, 5, 4096);
  image.SetFat(5, 6), image.SetFat(6, 9), image.SetFat(9, 10), image.SetFat(10, 0xFFF);
  image.MarkBad(40);
  test::WriteFile(dir.File("guarded.img"), image.bytes());
  test::WriteFile(dir.File("damaged.img"), test::Unsigned(Format::K720).bytes());
  test::WriteFile(dir.File("clean.img"), Fat12Image::Make(Format::K720).bytes());
  TriageOptions o;
  o.detail = true;

  const ImageReport guarded = TriageImage(dir.File("guarded.img"), "", o);
  ASSERT_TRUE(guarded.detail);
  EXPECT_EQ(HtmlStatus(guarded), "clean");  // as the records say; the guard is told beside it
  EXPECT_NE(HtmlRow(guarded, 1).find("data-tags=\"guarded\""), std::string::npos);
  const int c5 = image.ClusterSector(5), c9 = image.ClusterSector(9);
  EXPECT_EQ(guarded.detail->guardSectors,
            (std::vector<int>{c5, c5 + 1, c5 + 2, c5 + 3, c9, c9 + 1, c9 + 2, c9 + 3}));
  EXPECT_EQ(guarded.detail->badClusters, std::vector<uint32_t>{40});
  EXPECT_NE(HtmlCard(guarded, 1).find("k-guard"), std::string::npos);

  const ImageReport damaged = TriageImage(dir.File("damaged.img"), "", o);
  ASSERT_TRUE(damaged.detail);
  EXPECT_NE(HtmlRow(damaged, 1).find("data-tags=\"damaged\""), std::string::npos);
  EXPECT_TRUE(damaged.detail->layoutKnown);
  EXPECT_FALSE(TriageImage(dir.File("clean.img"), "", o).detail);
}

std::string SignatureHex(int virus) {
  std::string hex;
  char b[4];
  for (uint8_t byte : VirusTable[size_t(virus - 1)].signature)
    std::snprintf(b, sizeof b, "%s%02X", hex.empty() ? "" : " ", byte), hex += b;
  return hex;
}

constexpr int kForm = 17, kStonedAngelina = 10, kVSign = 2;
const char kHostile[] = "<img src=x onerror=document.title=1>&amp;\x01\xFF.img";

// The box: Form.A with its original scrambled in the last cluster, marked bad; Stoned
// with its original in the last root directory sector; an infected copy and no
// original; a clean diskette; and a clean one with a hostile name.
class HtmlPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    const std::string box = dir_->File("box");
    std::filesystem::create_directories(box);

    Fat12Image form = Fat12Image::Make(Format::M144);
    demo::Planted planted;
    ASSERT_EQ(demo::PlantInfection(form.bytes(), demo::Scheme::SingleByteKey, kForm, planted), "");
    formOriginal_ = planted.logicalSector;
    test::WriteFile(box + "/form.img", form.bytes());

    Fat12Image stoned = Fat12Image::Make(Format::K360);
    stoned.Put(stoned.dataStart() - 1, stoned.BootSector());
    stoned.Put(0, test::Infect(stoned.BootSector(), kStonedAngelina, 100));
    test::WriteFile(box + "/stoned.img", stoned.bytes());

    Fat12Image copy = Fat12Image::Make(Format::M144);
    copy.Put(25, test::Infect(copy.BootSector(), kVSign));
    copy.Put(0, test::Infect(copy.BootSector(), kForm));
    test::WriteFile(box + "/relocated.img", copy.bytes());

    test::WriteFile(box + "/clean.img", Fat12Image::Make(Format::K720).bytes());
    test::WriteFile(box + "/" + kHostile, Fat12Image::Make(Format::K720).bytes());

    Fat12Image odd = Fat12Image::Make(Format::K720);
    Sector boot = odd.BootSector();
    boot[0] = 0xFA, boot[1] = 0x33, boot[2] = 0xC0;  // no jump: flag Be, no signature
    odd.Put(0, boot);
    test::WriteFile(box + "/suspicious.img", odd.bytes());

    MakeWithTools(box);
    page_ = dir_->File("out/report.html");
    std::filesystem::create_directories(dir_->File("out"));
    scan_ = new ProcessResult(RunProgram({"tsvr-scan", "--json", "--html", page_, box}));
    for (const std::string& line : test::Lines(scan_->out)) records_.push_back(nlohmann::json::parse(line));
    Probe();
  }
  // A boot guard installed by tsvr whose guard file was then deleted with mtools, and a
  // memtest86+ diskette: known boot code without a parameter block, clean in the records.
  static void MakeWithTools(const std::string& box) {
    const std::string orphan = box + "/orphan.img";
    if (test::Shell("mkfs.fat -C -F 12 " + orphan + " 1440 >/dev/null 2>&1") == 0 &&
        RunProgram({"tsvr", "-a", orphan, "AVD"}).exitCode == 0 &&
        test::Shell("mattrib -i " + orphan + " -r -s -h ::TESSIVAR.SYS && mdel -i " + orphan +
                    " ::TESSIVAR.SYS") == 0)
      made_ += " orphan";
    else
      std::filesystem::remove(orphan);
    const char* memtest = "/boot/memtest86+ia32.bin";
    if (access(memtest, R_OK) == 0) {
      std::vector<uint8_t> image(1474560, 0);
      const std::vector<uint8_t> code = test::ReadFile(memtest);
      std::copy_n(code.begin(), std::min(code.size(), image.size()), image.begin());
      test::WriteFile(box + "/memtest.img", image);
      made_ += " memtest";
    }
  }
  static void TearDownTestSuite() {
    delete scan_;
    delete dir_;
  }

  // Opens the page in the browser once; a missing browser or driver is a skip.
  static void Probe() {
    if (!std::filesystem::exists("/usr/bin/chromium"))
      return (void)(skip_ = "Chromium is not installed (/usr/bin/chromium)");
    std::string python;
    for (const char* p : {"/usr/bin/python3", "/usr/local/bin/python3"})
      if (std::filesystem::exists(p) && RunProgram({p, "-c", "import selenium"}).exitCode == 0)
        python = p;
    if (python.empty()) return (void)(skip_ = "python3-selenium is not installed");
    const char* source = std::getenv("TSVR_SOURCE");
    const std::string probe = std::string(source ? source : ".") + "/tests/triage/html_page_probe.py";
    shot_ = dir_->File("page.png");
    ProcessResult r = RunProgram({python, probe, page_, shot_}, "", 120);
    if (r.exitCode == 3) return (void)(skip_ = r.err);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    facts_ = nlohmann::json::parse(r.out);
    // The README's picture is made by this run: TSVR_HTML_SCREENSHOT keeps a copy.
    if (const char* keep = std::getenv("TSVR_HTML_SCREENSHOT"))
      std::filesystem::copy_file(shot_, keep, std::filesystem::copy_options::overwrite_existing);
  }
  void SetUp() override {
    ASSERT_EQ(scan_->exitCode, 1) << scan_->out << scan_->err;
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }
  static nlohmann::json Card(const std::string& name) {
    for (const auto& card : facts_["cards"])
      if (card["path"].get<std::string>().ends_with("/" + name)) return card;
    ADD_FAILURE() << "no card for " << name;
    return nlohmann::json::object();
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline ProcessResult* scan_ = nullptr;
  static inline std::string page_, shot_, skip_, made_;
  static inline nlohmann::json facts_;
  static inline std::vector<nlohmann::json> records_;  // the same run's JSON
  static inline int formOriginal_ = 0;
};

TEST_F(HtmlPage, ListsEveryImageWithTheStatusOfItsRecord) {
  std::map<std::string, std::string> status, want;
  for (const auto& row : facts_["rows"]) {
    const std::string path = row["path"];
    status[path.substr(path.rfind('/') + 1)] = row["status"];
  }
  const std::string hostileShown = "<img src=x onerror=document.title=1>&amp;\xE2\x90\x81\xEF\xBF\xBD.img";
  want = {{"clean.img", "clean"},           {"relocated.img", "infected"}, {"form.img", "infected"},
          {"stoned.img", "infected"},       {hostileShown, "clean"},       {"suspicious.img", "suspicious"}};
  if (made_.find("orphan") != std::string::npos) want["orphan.img"] = "clean";
  if (made_.find("memtest") != std::string::npos) want["memtest.img"] = "clean";
  EXPECT_EQ(status, want);
  // The infected three, the suspicious one and the guarded one have cards.
  EXPECT_EQ(facts_["cards"].size(), made_.find("orphan") != std::string::npos ? 5u : 4u);
}

// The page counts what the records of the same run say, status by status.
TEST_F(HtmlPage, CountsAgreeWithTheRecords) {
  std::map<std::string, int> fromRecords;
  for (const nlohmann::json& j : records_)
    if (j["record"] == "image") ++fromRecords[j["status"]];
  for (const auto& [s, n] : fromRecords) EXPECT_EQ(facts_["counts"][s], n) << s;
  EXPECT_FALSE(facts_["counts"].contains("damaged")) << facts_["counts"];
  if (made_.find("memtest") == std::string::npos) GTEST_SKIP() << "no /boot/memtest86+ia32.bin here";
  for (const auto& row : facts_["rows"])
    if (row["path"].get<std::string>().ends_with("/memtest.img")) {
      EXPECT_EQ(row["tags"], "") << row;
    }
}

// A loader whose guard file was deleted is still the boot guard's: guarded, with its card.
TEST_F(HtmlPage, ALoaderWithoutItsGuardFileIsGuardedWithItsCard) {
  if (made_.find("orphan") == std::string::npos) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const nlohmann::json card = Card("orphan.img");
  EXPECT_EQ(card["status"], "clean");
  EXPECT_EQ(card["tags"], "guarded");
  EXPECT_NE(card["facts"].get<std::string>().find("boot guard loader, no guard file"), std::string::npos) << card;
  EXPECT_EQ(card["maps"], 1);
}

TEST_F(HtmlPage, ScriptFiltersByStatusAndSorts) {
  const nlohmann::json& script = facts_["script"];
  const bool orphan = made_.find("orphan") != std::string::npos;
  const int clean = 2 + orphan + (made_.find("memtest") != std::string::npos);
  EXPECT_EQ(script["filtered"]["clean"], (nlohmann::json{{"rows", clean}, {"cards", int(orphan)}}));
  EXPECT_EQ(script["filtered"]["guarded"], (nlohmann::json{{"rows", int(orphan)}, {"cards", int(orphan)}}));
  EXPECT_NE(script["ascending"].get<std::string>().find("/<img src=x"), std::string::npos) << script;
  EXPECT_TRUE(script["descending"].get<std::string>().ends_with("/suspicious.img")) << script;
  // The map names the very sector under the pointer, also inside a shape of many.
  EXPECT_EQ(script["pointer"], "sector 2000, C55 H1 S3, cluster 1969: data area");
  EXPECT_EQ(facts_["overflowingHeadings"], nlohmann::json::array());
}

TEST_F(HtmlPage, HostileNameIsTextNotMarkup) {
  EXPECT_EQ(facts_["elementsFromNames"], 0);
  EXPECT_NE(facts_["title"], "1");
}

TEST_F(HtmlPage, MapMarksTheOriginalAtItsLogicalSector) {
  const nlohmann::json form = Card("form.img"), stoned = Card("stoned.img");
  EXPECT_EQ(form["maps"], 1);
  EXPECT_EQ(form["cells"], 2880);
  ASSERT_EQ(form["original"].size(), 1u);
  EXPECT_EQ(form["original"][0]["ls"], formOriginal_);
  EXPECT_EQ(formOriginal_, 2879);  // the last cluster
  EXPECT_EQ(form["bad"], nlohmann::json{formOriginal_});
  EXPECT_EQ(form["original"][0]["title"],
            "sector 2879, C79 H1 S18, cluster 2848: original boot sector, in a cluster marked bad");

  EXPECT_EQ(stoned["cells"], 720);
  ASSERT_EQ(stoned["original"].size(), 1u);
  EXPECT_EQ(stoned["original"][0]["ls"], 11);  // the last root directory sector
  EXPECT_EQ(stoned["original"][0]["title"], "sector 11, C0 H1 S3: original boot sector");
  EXPECT_TRUE(stoned["bad"].empty());

  // No original, but the infected copy the search met, in the root directory.
  EXPECT_TRUE(Card("relocated.img")["original"].empty());
  EXPECT_EQ(Card("relocated.img")["relocated"], nlohmann::json{25});
  EXPECT_TRUE(form["relocated"].empty());
}

TEST_F(HtmlPage, SignatureBytesMarkedAtTheirOffset) {
  EXPECT_EQ(Card("form.img")["signature"],
            (nlohmann::json{{{"at", 448}, {"bytes", SignatureHex(kForm)}}}));
  EXPECT_EQ(Card("stoned.img")["signature"],
            (nlohmann::json{{{"at", 100}, {"bytes", SignatureHex(kStonedAngelina)}}}));
}

// The card's console text is what the disinfector itself prints on that diskette.
TEST_F(HtmlPage, ConsoleTextIsTheDisinfectorsOwn) {
  for (const char* name : {"form.img", "stoned.img", "relocated.img"}) {
    const std::string shown = Card(name)["console"];
    ASSERT_FALSE(shown.empty()) << name;
    const std::string copy = dir_->File(std::string("by-hand-") + name);
    std::filesystem::copy_file(dir_->File(std::string("box/") + name), copy);
    ProcessResult byHand = RunProgram({"tsvr", "--color=never", "-a", copy}, "\rnn\x1b");
    EXPECT_NE(byHand.out.find(shown), std::string::npos) << name << ":\n" << shown << "\n---\n"
                                                         << byHand.out;
  }
  EXPECT_NE(Card("relocated.img")["console"].get<std::string>().find(
                "Relocated boot sector is infected! [Virus: VSign]"),
            std::string::npos);
}

TEST_F(HtmlPage, NothingLeavesThePage) {
  EXPECT_EQ(facts_["requests"], nlohmann::json{facts_["pageUrl"]});
  EXPECT_TRUE(facts_["failed"].empty()) << facts_["failed"];
  EXPECT_TRUE(facts_["references"].empty()) << facts_["references"];
  EXPECT_TRUE(facts_["console"].empty()) << facts_["console"];
}

TEST_F(HtmlPage, RendersAPicture) {
  const nlohmann::json& shot = facts_["screenshot"];
  EXPECT_EQ(shot["width"], 1280);
  EXPECT_GE(shot["height"], 500);
  EXPECT_GT(shot["distinct"], 24) << "a blank or nearly blank screenshot";
}

// The page goes to FILE whole or not at all, and never over an image it reads.
TEST(HtmlFile, NeverReplacesAnInputAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const std::string image = dir.File("a.img");
  const std::vector<uint8_t> bytes = Fat12Image::Make(Format::K360).bytes();
  test::WriteFile(image, bytes);
  ProcessResult refused = RunProgram({"tsvr-scan", "--html", image, dir.path()});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("is one of the inputs"), std::string::npos) << refused.err;
  EXPECT_EQ(test::ReadFile(image), bytes);

  // Nor over a device: the rename would replace /dev/null itself.
  ProcessResult device = RunProgram({"tsvr-scan", "--html", "/dev/null", image});
  EXPECT_EQ(device.exitCode, 2);
  EXPECT_NE(device.err.find("is not a regular file"), std::string::npos) << device.err;
  EXPECT_EQ(RunProgram({"tsvr-scan", "--html", dir.File("nowhere/page.html"), image}).exitCode, 2);
  EXPECT_EQ(RunProgram({"tsvr-scan", "--html"}).exitCode, 2);

  ProcessResult written = RunProgram({"tsvr-scan", "--quiet", "--html", dir.File("p.html"), image});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files, (void)entry;
  EXPECT_EQ(files, 2u);  // the image and the page, no temporary file beside them
  const std::vector<uint8_t> page = test::ReadFile(dir.File("p.html"));
  const std::string text(page.begin(), page.end());
  EXPECT_TRUE(text.ends_with("</html>\n"));
}

// The page is written through the descriptor that made its temporary file: a link that
// another user puts over that name meanwhile is neither written through nor installed.
TEST(HtmlFile, AFilePlantedOverTheTemporaryPageIsNeverWrittenNorInstalled) {
  test::TempDir dir;
  const std::string victim = dir.File("victim"), file = dir.File("p.html");
  test::WriteFile(victim, {'k', 'e', 'e', 'p'});
  std::string error;
  auto page = HtmlReport::Create(file, {}, RunInfo{}, false, error);
  ASSERT_TRUE(page) << error;
  std::string temporary;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(".p.html.tsvr-", 0) == 0) temporary = e.path().string();
  ASSERT_NE(temporary, "");
  std::filesystem::create_symlink(victim, dir.File("planted"));
  std::filesystem::rename(dir.File("planted"), temporary);
  ImageReport r;
  r.path = "a.img";
  page->Add(r);
  EXPECT_NE(page->Finish(0.1).find("was replaced by another"), std::string::npos);
  page.reset();
  EXPECT_EQ(test::ReadFile(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
}

// An existing file is replaced only when it is an earlier page, or with --overwrite.
TEST(HtmlFile, ReplacesOnlyAnEarlierPageUnlessTold) {
  test::TempDir dir;
  const std::string image = dir.File("a.img"), page = dir.File("p.html"), notes = dir.File("notes.html");
  test::WriteFile(image, Fat12Image::Make(Format::K360).bytes());
  test::WriteFile(notes, {'<', 'p', '>', 'm', 'i', 'n', 'e', '\n'});
  ASSERT_EQ(RunProgram({"tsvr-scan", "--html", page, image}).exitCode, 0);
  EXPECT_EQ(RunProgram({"tsvr-scan", "--html", page, image}).exitCode, 0);  // ours: replaced
  const ProcessResult refused = RunProgram({"tsvr-scan", "--html", notes, image});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("is no page of tsvr-scan (give --overwrite to replace it)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(test::ReadFile(notes), (std::vector<uint8_t>{'<', 'p', '>', 'm', 'i', 'n', 'e', '\n'}));
  EXPECT_EQ(RunProgram({"tsvr-scan", "--overwrite", "--html", notes, image}).exitCode, 0);
  const std::vector<uint8_t> bytes = test::ReadFile(notes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind("<!DOCTYPE html>", 0), 0u);
}

// The page's record and the JSON run record tell of the same run: one version, one start.
TEST(HtmlFile, RecordsTheRunAsTheJsonRecordDoes) {
  test::TempDir dir;
  const std::string image = dir.File("a.img");
  test::WriteFile(image, Fat12Image::Make(Format::K360).bytes());
  const std::string file = dir.File("p.html");
  ProcessResult r = RunProgram({"tsvr-scan", "--json", "--html", file, image});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto run = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  const std::vector<uint8_t> bytes = test::ReadFile(file);
  const std::string page(bytes.begin(), bytes.end());
  std::string started = run["startedAt"];  // 2026-12-24T00:10:00Z
  started = started.substr(0, 10) + " " + started.substr(11, 8) + " UTC";
  for (const std::string& want :
       {std::string("<dt>Tool</dt><dd>tsvr-scan</dd>"), "<dt>Version</dt><dd>" + std::string(run["version"]) + "</dd>",
        "<dt>Date</dt><dd>" + started + "</dd>", "<dt>Command</dt><dd>tsvr-scan --json --html " + file + " " + image})
    EXPECT_NE(page.find(want), std::string::npos) << want;
  // Only the page's own script and style may run, named by their digests (the browser
  // tests above see them run under it).
  const std::string policy = page.substr(page.find("Content-Security-Policy"), 300);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'sha256-"), std::string::npos) << policy;
}

}  // namespace
}  // namespace tsvr
