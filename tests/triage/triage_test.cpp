// SPDX-License-Identifier: MIT
// tsvr-scan: the triage of images, its reports, directory walking, exit codes, and
// inputs that stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "disk/boot_sector.h"
#include "guard/boot/boot_images.h"
#include "scan/unscramble.h"
#include "scan/virus_table.h"
#include "tools/demo_disk.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/schema_check.h"
#include "triage/report/report_format.h"
#include "triage/triage_image.h"
#include "triage/triage_machine.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::ProcessResult;
using test::RunProgram;

class Triage : public ::testing::Test {
 protected:
  // Writes an image and remembers its bytes, to check at the end that nothing
  // changed them.
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WriteFile(path, bytes);
    inputs[path] = bytes;
    return path;
  }
  // Every record a test saw must match the schema that the documentation ships.
  void TearDown() override {
    for (const auto& [path, bytes] : inputs) EXPECT_EQ(test::ReadFile(path), bytes) << path;
    if (records.empty()) return;
    const test::SchemaCheck check = test::CheckRecords(records);
    EXPECT_EQ(check.faults, "");
  }
  nlohmann::json Json(const std::string& path, const TriageOptions& o = {}) {
    records.push_back(JsonLine(TriageImage(path, "x.img", o)));
    return nlohmann::json::parse(records.back());
  }
  // The program's JSON output, kept for the schema check.
  const ProcessResult& Keep(const ProcessResult& r) {
    for (const std::string& line : test::Lines(r.out))
      if (line.front() == '{') records.push_back(line);
    return r;
  }
  test::TempDir dir;
  std::map<std::string, std::vector<uint8_t>> inputs;
  std::vector<std::string> records;
};

Fat12Image Infected(int virus) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.Put(0, test::Infect(image.BootSector(), virus));
  return image;
}

TEST_F(Triage, CleanKnownVirusAndHeuristicImages) {
  const std::string clean = Put("clean.img", Fat12Image::Make(Format::M144).bytes());
  const std::string form = Put("form.img", Infected(17).bytes());
  Fat12Image odd = Fat12Image::Make(Format::K720);
  Sector boot = odd.BootSector();
  boot[0] = 0xFA, boot[1] = 0x33, boot[2] = 0xC0;  // no jump: flag Be
  odd.Put(0, boot);
  const std::string heuristic = Put("odd.img", odd.bytes());

  EXPECT_EQ(ScannerLine(TriageImage(clean, "", {})), clean + ": OK");
  EXPECT_EQ(ScannerLine(TriageImage(form, "", {})), form + ": Form.A FOUND");
  ImageReport h = TriageImage(heuristic, "", {});
  EXPECT_EQ(ScannerLine(h), heuristic + ": Heuristic.Flags-Be FOUND");
  EXPECT_EQ(h.reportText, "Be");

  nlohmann::json j = Json(form);
  EXPECT_EQ(j["status"], "infected");
  EXPECT_EQ(j["virus"], "Form.A");
  EXPECT_EQ(j["reportText"], "Virus: Form.A");
  EXPECT_EQ(j["format"], "1.44 MB");
  EXPECT_EQ(j["diskClass"], "standard");
  EXPECT_EQ(j["diskClassCode"], 1);
  EXPECT_EQ(Json(clean)["status"], "clean");
  EXPECT_EQ(Json(heuristic)["format"], "720 KB");
}

TEST_F(Triage, DamagedAndUnreadableImages) {
  nlohmann::json damaged = Json(Put("damaged.img", test::Unsigned(Format::K720).bytes()));
  EXPECT_EQ(damaged["diskClass"], "damaged");
  EXPECT_EQ(damaged["diskClassCode"], 3);
  EXPECT_EQ(damaged["format"], "720 KB");  // recognised from the FATs

  // A --geometry that the file's size does not fit is refused for it, as tsvr refuses it.
  TriageOptions o;
  o.geometry = Geometry{80, 2, 18};
  ImageReport r = TriageImage(Put("short.img", std::vector<uint8_t>(100, 0)), "", o);
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.errorReason, "size 100 bytes does not fit --geometry=80/2/18, which gives 1474560 bytes");
  EXPECT_EQ(ScannerLine(TriageImage(dir.File("none.img"), "", {})),
            dir.File("none.img") + ": ERROR No such file or directory");
}

TEST_F(Triage, DiskErrorsAreListedWithTheirStatusAndAddress) {
  // An infected image cut short after nine sectors, read with its boot sector's geometry:
  // the search meets four sectors that are not there (04h, as the disinfector reads the
  // same file) in the system area and stops; the finding stands beside the errors.
  std::vector<uint8_t> bytes = Infected(17).bytes();
  bytes.resize(9 * 512);
  TriageOptions o;
  ImageReport r = TriageImage(Put("cut.img", bytes), "", o);
  EXPECT_TRUE(r.sizeMismatch);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.infected());
  EXPECT_TRUE(r.searchTerminated);
  EXPECT_EQ(r.diskErrors, (std::vector<DiskErrorAt>{{0x04, 0, 0, 10}, {0x04, 0, 0, 11}, {0x04, 0, 0, 12},
                                                     {0x04, 0, 0, 13}}));
  // The line says what the summary counts as an error; the record holds the fields.
  EXPECT_EQ(ScannerLine(r), dir.File("cut.img") + ": Form.A FOUND (search stopped: 4 sectors not found)");
  const nlohmann::json j = Json(dir.File("cut.img"), o);
  EXPECT_EQ(j["diskErrors"][0], nlohmann::json::parse(
                                    R"({"status":4,"statusName":"Sector Not Found","cylinder":0,"head":0,"sector":10})"));

  // A clean image whose boot sector alone is there: its guard loader sends the triage
  // to the root directory, which cannot be read, and the image is an error.
  Fat12Image guarded = Fat12Image::Make(Format::M144);
  Sector loader;
  std::copy_n(LoaderImage().begin(), 512, loader.begin());
  std::copy_n(&guarded.BootSector()[11], 51, &loader[11]);
  std::vector<uint8_t> head(loader.begin(), loader.end());
  ImageReport c = TriageImage(Put("head.img", head), "", o);
  EXPECT_TRUE(c.error);
  EXPECT_EQ(c.errorReason, "unreadable: 1 sector not found (at CHS 0/1/2)");
}

// An empty drive would need someone to put a diskette in: the triage notes that and
// the stage comes back (where the disinfector waits at its prompt), its first read not
// retried for ever.
TEST(TriageMachine, AnEmptyDriveEndsTheStageWithoutAnAnswer) {
  TriageMachine m(nullptr);
  EXPECT_EQ(ReadAndClassifyBootSector(m.run()), disk_class::kUnreadable);
  EXPECT_TRUE(m.Stopped());
  EXPECT_TRUE(m.record().neededAnswer);
  EXPECT_EQ(m.record().exitCode, kExitAborted);
  EXPECT_TRUE(m.record().diskErrors.empty());
}

// A medium that counts its reads and fails, as an image file cut short does, from a
// given offset on.
class CountingMedium : public DisketteMedium {
 public:
  CountingMedium(const std::vector<uint8_t>& bytes, uint64_t failFrom)
      : bytes_(bytes), failFrom_(failFrom), geometry_(*GeometryForSize(bytes.size())) {}
  const Geometry& geometry() const override { return geometry_; }
  bool writeProtected() const override { return true; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    reads.push_back({offset, bytes});
    if (offset + bytes > failFrom_) return false;
    std::copy_n(bytes_.begin() + std::ptrdiff_t(offset), bytes, buffer);
    return true;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  std::vector<std::pair<uint64_t, size_t>> reads;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t failFrom_;
  Geometry geometry_;
};

TEST(TriageDiskette, ABootSectorThatCannotBeReadIsAnError) {
  MemberDiskette d;
  d.name = "unreadable.img";
  d.medium = std::make_unique<CountingMedium>(Fat12Image::Make(Format::M144).bytes(), 0);
  const ImageReport r = TriageDiskette(d, {}, true, "");
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.errorReason, "boot sector unreadable");
}

// The read-ahead gives every sector as the medium holds it: the boot sector from one
// read, the rest of the head from a second that starts where the first ended and stops
// at the limit, beyond it one read a sector; a head that cannot be read whole leaves
// every sector to a read of its own, so that the sectors before the failure are served.
TEST(ReadAheadMedium, ServesTheSectorsAsTheMediumHoldsThem) {
  std::vector<uint8_t> bytes(368640);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 512);
  struct Case {
    const char* what;
    int limit;          // sectors of the head, or 0 for none set
    uint64_t failFrom;  // the medium fails reads reaching beyond this
    std::vector<std::pair<uint64_t, size_t>> reads;  // what the medium is asked for
  } cases[] = {
      {"whole head", 0, bytes.size(), {{0, 512}, {512, 39 * 512}, {40 * 512, 512}}},
      {"limited head", 12, bytes.size(), {{0, 512}, {512, 11 * 512}, {12 * 512, 512}, {40 * 512, 512}}},
      {"head cut short", 0, 7 * 512,
       {{0, 512}, {512, 39 * 512}, {512, 512}, {5 * 512, 512}, {11 * 512, 512}, {0, 512},
        {12 * 512, 512}, {40 * 512, 512}}},
  };
  for (const Case& c : cases) {
    auto inner = std::make_unique<CountingMedium>(bytes, c.failFrom);
    CountingMedium& medium = *inner;
    auto head = std::make_unique<ReadAheadMedium>(std::move(inner));
    if (c.limit) head->LimitHead(c.limit);
    DisketteDrives drives;
    drives.AddDiskette(0, std::move(head));
    uint8_t sector[512];
    drives.Read(0, 0x0001, 0, 1, sector);  // the change line
    for (const int logical : {0, 1, 5, 11, 12, 40}) {
      // 360 KB: 9 sectors a track, two heads.
      const uint16_t cx = uint16_t((logical / 18) << 8 | (logical % 9 + 1));
      const uint8_t status = drives.Read(0, cx, uint8_t(logical % 18 / 9), 1, sector);
      const bool readable = uint64_t(logical + 1) * 512 <= c.failFrom;
      EXPECT_EQ(status == bios::kOk, readable) << c.what << " " << logical;
      if (readable) {
        EXPECT_TRUE(std::equal(sector, sector + 512, bytes.begin() + logical * 512))
            << c.what << " " << logical;
      }
      if (logical == 11) drives.Read(0, 0x0001, 0, 1, sector);  // the boot sector again: from the head
    }
    EXPECT_EQ(medium.reads, c.reads) << c.what;
  }
}

TEST_F(Triage, TellsAnInstalledBootGuard) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  Sector loader;
  std::copy_n(LoaderImage().begin(), 512, loader.begin());
  std::copy_n(&image.BootSector()[11], 51, &loader[11]);
  image.Put(0, loader);
  image.PutDirEntry(3, "TESSIVARSYS", 0x07, 2, 4096);
  nlohmann::json j = Json(Put("guarded.img", image.bytes()));
  EXPECT_EQ(j["status"], "clean");
  EXPECT_EQ(j["guard"]["loader"], true);
  EXPECT_EQ(j["guard"]["file"], true);
  EXPECT_EQ(Json(Put("plain.img", Fat12Image::Make(Format::M144).bytes()))["guard"]["loader"], false);
}

// An infected 1.44 MB diskette whose original lies, scrambled, in a bad cluster or in
// the last root directory sector.
Fat12Image Relocated(ScrambleScheme scheme, bool badCluster) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  const Sector original = image.BootSector();
  const int at = badCluster ? image.ClusterSector(100) : image.dataStart() - 1;
  if (badCluster) image.MarkBad(100);
  image.Put(at, test::Scramble(original, scheme, 0x6F));
  image.Put(0, test::Infect(original, 17));
  return image;
}

TEST_F(Triage, SaysWhereTheOriginalIsAndHowItWasScrambled) {
  struct Case {
    ScrambleScheme scheme;
    bool badCluster;
    const char* name;
    int logical;
    const char* area;
  } cases[] = {
      {ScrambleScheme::None, false, "none", 32, "system-area"},
      {ScrambleScheme::SingleByteKey, true, "xor-key", 131, "bad-cluster"},
      {ScrambleScheme::OffsetKey, true, "offset-key", 131, "bad-cluster"},
      {ScrambleScheme::DescendingCounter, false, "counter", 32, "system-area"},
  };
  for (const Case& c : cases) {
    const std::string path = Put(std::string(c.name) + ".img", Relocated(c.scheme, c.badCluster).bytes());
    nlohmann::json o = Json(path)["original"];
    ASSERT_TRUE(o.is_object()) << c.name;
    EXPECT_EQ(o["logicalSector"], c.logical);
    EXPECT_EQ(o["byteOffset"], c.logical * 512);
    EXPECT_EQ(o["scheme"], c.name);
    EXPECT_EQ(o["area"], c.area);
    EXPECT_EQ(o["cylinder"], c.logical / 36);
    EXPECT_EQ(o["head"], c.logical / 18 % 2);
    EXPECT_EQ(o["sector"], c.logical % 18 + 1);
  }
  EXPECT_EQ(Json(Put("k.img", Relocated(ScrambleScheme::SingleByteKey, true).bytes()))["original"]["key"], 0x6F);
  nlohmann::json none = Json(Put("lost.img", Infected(17).bytes()));
  EXPECT_TRUE(none["searched"].get<bool>());
  EXPECT_TRUE(none["original"].is_null());
}

TEST_F(Triage, ReportsTheInfectedCopyMet) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.Put(25, test::Infect(image.BootSector(), 2));  // an infected copy, no clean one
  image.Put(0, test::Infect(image.BootSector(), 17));
  nlohmann::json j = Json(Put("copy.img", image.bytes()));
  EXPECT_EQ(j["relocatedInfected"], "Virus: VSign");
  EXPECT_TRUE(j["original"].is_null());
}

TEST_F(Triage, CuredCopyEqualsWhatTheDisinfectorWrites) {
  const std::vector<std::pair<std::string, Fat12Image>> images = {
      {"a.img", Relocated(ScrambleScheme::OffsetKey, true)},  // the original goes back
      {"b.img", Infected(17)},                                // the generic sector does
  };
  for (const auto& [name, image] : images) Put("in/" + name, image.bytes());
  ProcessResult scan = RunProgram({"tsvr-scan", "--cure-to", dir.File("out"), dir.File("in")});
  EXPECT_EQ(scan.exitCode, 1) << scan.out;
  for (const auto& [name, image] : images) {
    // The disinfector on a copy: ENTER, Y to disinfect, N to the boot guard, ESC.
    const std::string copy = dir.File("by-hand-" + name);
    test::WriteFile(copy, image.bytes());
    ProcessResult byHand = RunProgram({"tsvr", "-a", copy}, "\ryn\x1b");
    ASSERT_NE(byHand.out.find("Virus has been removed!"), std::string::npos) << byHand.out;
    EXPECT_EQ(test::ReadFile(dir.File("out/" + name)), test::ReadFile(copy)) << name;
    EXPECT_EQ(RunProgram({"tsvr-scan", dir.File("out/" + name)}).exitCode, 0) << name;
  }
  // A copy already there is never replaced without --overwrite.
  const std::string again = dir.File("in/a.img");
  ProcessResult refused = Keep(RunProgram({"tsvr-scan", "--json", "--cure-to", dir.File("out"), again}));
  EXPECT_NE(refused.out.find("\"cureError\":\"" + dir.File("out/a.img") + " exists (give --overwrite to replace it)"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.exitCode, 1);  // the infection found, beside the failed cure
  EXPECT_EQ(refused.err, again + ": Form.A FOUND (not cured: " + dir.File("out/a.img") +
                             " exists (give --overwrite to replace it))\n");
  EXPECT_EQ(RunProgram({"tsvr-scan", "--overwrite", "--cure-to", dir.File("out"), again}).exitCode, 1);
}

TEST_F(Triage, ADirectoryOfMkfsImagesWithPlantedFindings) {
  struct Case {
    const char* name;
    int kilobytes;
    int virus;  // 0: left clean
    demo::Scheme scheme;
    const char* schemeName;
  } cases[] = {
      {"a.img", 1440, 17, demo::Scheme::SingleByteKey, "xor-key"},
      {"b.img", 720, 0, demo::Scheme::SingleByteKey, ""},
      {"c.img", 360, 26, demo::Scheme::DescendingCounter, "counter"},
      {"d.img", 1200, 3, demo::Scheme::OffsetKey, "offset-key"},
  };
  std::map<std::string, demo::Planted> planted;
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string("box/") + c.name);
    std::filesystem::create_directories(dir.File("box"));
    ASSERT_EQ(test::Shell("mkfs.fat -C -F 12 -i 1234ABCD " + path + " " + std::to_string(c.kilobytes) +
                          " >/dev/null"),
              0);
    std::vector<uint8_t> bytes = test::ReadFile(path);
    if (c.virus) {
      ASSERT_EQ(demo::PlantInfection(bytes, c.scheme, c.virus, planted[c.name]), "");
    }
    Put(std::string("box/") + c.name, bytes);
  }
  ProcessResult r = Keep(RunProgram({"tsvr-scan", "--json", dir.File("box")}));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  std::istringstream lines(r.out);
  std::string run;
  ASSERT_TRUE(std::getline(lines, run));
  EXPECT_EQ(nlohmann::json::parse(run)["record"], "run");
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["path"], dir.File(std::string("box/") + c.name));
    if (!c.virus) {
      EXPECT_EQ(j["status"], "clean") << line;
      continue;
    }
    EXPECT_EQ(j["virus"], std::string(InitVirusTable()[size_t(c.virus - 1)].name)) << line;
    ASSERT_TRUE(j["original"].is_object()) << line;
    EXPECT_EQ(j["original"]["logicalSector"], planted[c.name].logicalSector);
    EXPECT_EQ(j["original"]["byteOffset"], uint64_t(planted[c.name].logicalSector) * 512);
    EXPECT_EQ(j["original"]["area"], "bad-cluster");
    EXPECT_EQ(j["original"]["scheme"], c.schemeName);
  }
}

TEST_F(Triage, CsvHasTheSameFieldsAsColumns) {
  const std::string path = Put("a,b.img", Infected(2).bytes());
  const std::string row = CsvRow(TriageImage(path, "", {}));
  const auto columns = [](const std::string& line) {
    size_t n = 1;
    bool quoted = false;
    for (char c : line) quoted ^= c == '"', n += !quoted && c == ',';
    return n;
  };
  EXPECT_EQ(columns(row), columns(CsvHeader()));
  EXPECT_NE(row.find("\"" + path + "\""), std::string::npos);
  EXPECT_NE(row.find(",VSign,"), std::string::npos);
}

TEST_F(Triage, TheProgramWalksInInputOrderAndCountsWhatItSkips) {
  Put("box/b.img", Infected(17).bytes());
  Put("box/a.img", Fat12Image::Make(Format::K360).bytes());
  Put("box/sub/c.img", Fat12Image::Make(Format::K720).bytes());
  Put("box/notes.txt", std::vector<uint8_t>(10, 'x'));
  const std::string explicitOdd = Put("odd.bin", std::vector<uint8_t>(1000, 0));
  ProcessResult r = RunProgram({"tsvr-scan", "-j", "3", dir.File("box"), explicitOdd});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // an infection, and the named odd file an error
  const std::string expected = dir.File("box/a.img") + ": OK\n" + dir.File("box/b.img") +
                               ": Form.A FOUND\n" + dir.File("box/notes.txt") +
                               ": SKIPPED not a diskette image (text)\n" + dir.File("box/sub/c.img") + ": OK\n" +
                               explicitOdd + ": ERROR size 1000 bytes is no known diskette format";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
  EXPECT_NE(r.out.find("Images scanned: 4\nInfected: 1\nSuspicious: 0\nOriginals found: 0\nErrors: 1\n"
                       "Skipped: 1\n  text: 1\n"),
            std::string::npos)
      << r.out;
  // The error's line on standard error too; no progress line on a pipe.
  EXPECT_EQ(r.err, explicitOdd + ": ERROR size 1000 bytes is no known diskette format (give --geometry=C/H/S)\n");

  ProcessResult infected = RunProgram({"tsvr-scan", "--quiet", dir.File("box")});
  EXPECT_EQ(infected.exitCode, 1);
  EXPECT_EQ(infected.out, dir.File("box/b.img") + ": Form.A FOUND\n");
  ProcessResult clean = Keep(RunProgram({"tsvr-scan", "--json", dir.File("box/a.img")}));
  EXPECT_EQ(clean.exitCode, 0);
  const std::vector<std::string> cleanRecords = test::Lines(clean.out);
  ASSERT_EQ(cleanRecords.size(), 3u) << clean.out;
  EXPECT_EQ(nlohmann::json::parse(cleanRecords[1])["status"], "clean");
  EXPECT_EQ(RunProgram({"tsvr-scan", "--bogus", dir.File("box")}).exitCode, 2);
}

TEST_F(Triage, PathListsExclusionsAndFilters) {
  const std::string infected = Put("box/b.img", Infected(17).bytes());
  const std::string clean = Put("box/a.img", Fat12Image::Make(Format::K360).bytes());
  Put("box/old/c.img", Infected(3).bytes());
  Put("box/sub/d.img", Fat12Image::Make(Format::K720).bytes());
  Put("box/sub/e.img", Fat12Image::Make(Format::K720).bytes());
  const std::string spaced = Put("with space.img", Fat12Image::Make(Format::K720).bytes());
  std::ofstream(dir.File("list")) << clean << "\n\n" << spaced << "\n" << infected;  // no last end
  const std::string third = std::string(InitVirusTable()[2].name);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;
  } cases[] = {
      {{"-f", dir.File("list")}, "", 1,
       clean + ": OK\n" + spaced + ": OK\n" + infected + ": Form.A FOUND\n"},
      {{"-0", "--files-from=-"}, spaced + std::string(1, '\0') + clean + std::string(1, '\0'), 0,
       spaced + ": OK\n" + clean + ": OK\n"},
      // A directory pattern keeps the walk out of it; a base-name pattern anywhere below.
      {{"--exclude=old", "--exclude", "e.*", dir.File("box")}, "", 1,
       clean + ": OK\n" + infected + ": Form.A FOUND\n" + dir.File("box/sub/d.img") + ": OK\n"},
      {{"--exclude=sub/*", "--exclude=b.img", dir.File("box/")}, "", 1,
       clean + ": OK\n" + dir.File("box/old/c.img") + ": " + third + " FOUND\n"},
      {{"-i", "--exclude=old", dir.File("box"), spaced}, "", 1, infected + ": Form.A FOUND\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tsvr-scan", "--no-summary"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProgram(args, c.input);
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  // -i keeps the summary and filters the records of --json too.
  ProcessResult i = RunProgram({"tsvr-scan", "-i", "--exclude=old", dir.File("box")});
  EXPECT_EQ(i.out.rfind(infected + ": Form.A FOUND\n\n---", 0), 0u) << i.out;
  EXPECT_NE(i.out.find("Images scanned: 4\n"), std::string::npos) << i.out;
  ProcessResult j = Keep(RunProgram({"tsvr-scan", "--json", "-i", dir.File("box")}));
  EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 4) << j.out;  // run, two images, summary

  ProcessResult missing = RunProgram({"tsvr-scan", "-f", dir.File("nolist")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("nolist: No such file"), std::string::npos) << missing.err;

  // Standard input is read once: a list read from it cannot have it read as an image too.
  const struct {
    std::vector<std::string> args;
    std::string input, error;
  } once[] = {
      {{"-f", "-", "-"}, clean + "\n", "it cannot be an image (-) as well"},
      {{"-f", "-"}, clean + "\n-\n", "names - (standard input), which it is itself"},
      {{"-f", "-", "-f", "-"}, clean + "\n", "-f - is given twice"},
  };
  for (const auto& c : once) {
    std::vector<std::string> args = {"tsvr-scan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProgram(args, c.input);
    EXPECT_EQ(r.exitCode, 2) << c.error << r.out;
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST_F(Triage, TheReportFileIsWrittenWholeAndNeverOverAFileOfAnotherProgram) {
  const std::string infected = Put("box/b.img", Infected(17).bytes());
  std::filesystem::create_directories(dir.File("out"));
  const std::string report = dir.File("out/report.txt");
  ProcessResult r = RunProgram({"tsvr-scan", "--output", report, dir.File("box")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const auto bytes = test::ReadFile(report);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind(infected + ": Form.A FOUND\n", 0), 0u);
  // An earlier report of ours (lines, then JSON) is replaced in place, keeping its mode;
  // no temporary file stays.
  chmod(report.c_str(), 0640);
  EXPECT_EQ(RunProgram({"tsvr-scan", "--json", "--output=" + report, infected}).exitCode, 1);
  EXPECT_EQ(RunProgram({"tsvr-scan", "--json", "--no-summary", "--output=" + report, infected}).exitCode, 1);
  const std::vector<uint8_t> written = test::ReadFile(report);
  const std::vector<std::string> lines = test::Lines(std::string(written.begin(), written.end()));
  ASSERT_EQ(lines.size(), 3u);  // the run record, the image, the summary record
  EXPECT_EQ(nlohmann::json::parse(lines[1])["virus"], "Form.A");
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("out")), {}), 1);

  // Refused before anything is examined: an input (named, or below a directory
  // searched), something that is not a file, a directory that does not exist, and a
  // file another program wrote, unless --overwrite.
  Put("box/notes.txt", std::vector<uint8_t>(10, 'x'));
  const std::string letter = Put("letter.txt", std::vector<uint8_t>{'D', 'e', 'a', 'r', '\n'});
  const std::string image = Put("clean.img", Fat12Image::Make(Format::K360).bytes());
  struct Case {
    std::string output, says;
  } cases[] = {
      {infected, "would replace one of the inputs"},
      {dir.File("box/notes.txt"), "would replace one of the inputs"},
      {"/dev/null", "must go to a regular file"},
      {dir.File("none/report.txt"), "No such file or directory"},
      {letter, "exists and is no report of tsvr-scan (give --overwrite to replace it)"},
      {image, "exists and is no report of tsvr-scan"},
  };
  for (const Case& c : cases) {
    ProcessResult bad = RunProgram({"tsvr-scan", "--output", c.output, dir.File("box"), infected});
    EXPECT_EQ(bad.exitCode, 2) << c.output;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("none")));
  EXPECT_EQ(RunProgram({"tsvr-scan", "--overwrite", "--output", letter, infected}).exitCode, 1);
  inputs.erase(letter);  // replaced, as asked
}

// As clamscan's: -o hides the lines of clean images and -l appends the text report to a
// log. A script written for the -o FILE of old is told, never silently obeyed otherwise.
TEST_F(Triage, DashOHidesOkLinesAndDashLAppendsTheReport) {
  const std::string infected = Put("box/b.img", Infected(17).bytes());
  Put("box/a.img", Fat12Image::Make(Format::K360).bytes());
  const std::string log = dir.File("scan.log");
  std::ofstream(log) << "an earlier line of the log\n";
  ProcessResult r = RunProgram({"tsvr-scan", "-o", "--no-summary", dir.File("box"), "-l", log});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, infected + ": Form.A FOUND\n");
  const std::vector<uint8_t> logged = test::ReadFile(log);
  EXPECT_EQ(std::string(logged.begin(), logged.end()), "an earlier line of the log\n" + r.out);
  // The log takes the text lines whatever standard output takes.
  RunProgram({"tsvr-scan", "--json", "--log=" + log, infected});
  const std::vector<uint8_t> twice = test::ReadFile(log);
  const std::string text(twice.begin(), twice.end());
  EXPECT_NE(text.find(r.out + r.out + "\n----------- SCAN SUMMARY"), std::string::npos) << text;

  const std::string ours = dir.File("ours.txt");
  ASSERT_EQ(RunProgram({"tsvr-scan", "--output", ours, infected}).exitCode, 1);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-o", dir.File("report.txt"), infected}, "-o hides the lines of clean images now"},
      {{"-o", ours, infected}, "is an earlier report: write the report with --output=" + ours},
      {{"-l", infected, dir.File("box")}, "would write into one of the inputs"},
      {{"-l", Put("disk.img", Fat12Image::Make(Format::K360).bytes()), infected}, "is no text log"},
      {{"--overwrite", infected}, "--overwrite needs --cure-to DIR, --extract DIR, --html FILE, --premis FILE or --output FILE"},
      {{"--output", log, "-l", log, infected}, "--output and -l name the same file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tsvr-scan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult bad = RunProgram(args);
    EXPECT_EQ(bad.exitCode, 2) << c.says;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "") << c.says;
  }
  EXPECT_EQ(test::ReadFile(log), twice);
  // A file that is there, after -o, is an input as clamscan would take it.
  EXPECT_EQ(RunProgram({"tsvr-scan", "-o", infected}).exitCode, 1);
}

TEST_F(Triage, ShortHelpAndVersionAndBadOptions) {
  EXPECT_EQ(RunProgram({"tsvr-scan", "-h"}).out, RunProgram({"tsvr-scan", "--help"}).out);
  ProcessResult v = RunProgram({"tsvr-scan", "-V"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, RunProgram({"tsvr-scan", "--version"}).out);
  for (const char* bad : {"-x", "-o", "-f", "--exclude=", "--excludes=x", "--outputs"}) {
    ProcessResult r = RunProgram({"tsvr-scan", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("see tsvr-scan --help"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tsvr

namespace tsvr {
namespace {

// A failed image's line reaches standard error under every filter; -i keeps its record
// in JSON and CSV; an infection among errors is exit 1, as clamscan has it, and the
// summary adds up what the lines say. Where standard error is standard output, the
// line comes once.
TEST_F(Triage, FailedImagesAreSeenUnderEveryFilter) {
  const std::string infected = Put("box/b.img", Infected(17).bytes());
  std::vector<uint8_t> cut = Infected(2).bytes();
  cut.resize(9 * 512);  // the search meets sectors that are not there (the parameter block gives the geometry)
  const std::string stopped = Put("cut.img", cut);
  const std::string missing = dir.File("missing.img");
  const std::string missingLine = missing + ": ERROR No such file or directory\n";
  const std::string stoppedLine = stopped + ": VSign FOUND (search stopped: 4 sectors not found)\n";
  struct Case {
    std::vector<std::string> options;
    bool errorOnStdout;  // the ERROR line (lines) or the error record (JSON, CSV)
  } cases[] = {
      {{}, true}, {{"-i"}, false}, {{"--quiet"}, true}, {{"-o"}, true},
      {{"--json", "-i"}, true}, {{"--csv", "-i"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tsvr-scan"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {dir.File("box"), stopped, missing});
    const ProcessResult r = Keep(RunProgram(args));
    const std::string what = ::testing::PrintToString(c.options);
    EXPECT_EQ(r.exitCode, 1) << what << r.err;
    EXPECT_EQ(r.err, stoppedLine + missingLine) << what;
    EXPECT_EQ(r.out.find(missing) != std::string::npos, c.errorOnStdout) << what << r.out;
    EXPECT_NE(r.out.find(infected), std::string::npos) << what;
  }
  const ProcessResult lines = RunProgram({"tsvr-scan", dir.File("box"), stopped, missing});
  EXPECT_NE(lines.out.find(stoppedLine), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("Images scanned: 3\nInfected: 2\nSuspicious: 0\nOriginals found: 0\nErrors: 2\n"
                           "  ERROR lines: 1\n  FOUND lines with a failure: 1\n"),
            std::string::npos)
      << lines.out;
  // Both to one pipe: each line once, in its place.
  const ProcessResult merged = RunProgram({"/bin/sh", "-c", test::ProgramPath("tsvr-scan") +
                                                               " --no-summary '" + stopped +
                                                               "' '" + missing + "' 2>&1"});
  EXPECT_EQ(merged.out, stoppedLine + missingLine);
  // Errors alone are 2.
  EXPECT_EQ(RunProgram({"tsvr-scan", missing}).exitCode, 2);
}

// Heuristic flags alone are suspicious: a FOUND line of their own colour, counted apart,
// exit 1, shown by -i; no cure unless asked. Known boot code is clean and named.
TEST_F(Triage, SuspiciousFindingsStandApartAndKnownCodeIsNamed) {
  Fat12Image odd = Fat12Image::Make(Format::K720);
  Sector boot = odd.BootSector();
  boot[0] = 0xFA, boot[1] = 0x33, boot[2] = 0xC0;  // no jump: flag Be
  odd.Put(0, boot);
  const std::string suspicious = Put("box/odd.img", odd.bytes());
  const std::string mkfs = dir.File("box/mkfs.img");
  ASSERT_EQ(test::Shell("mkfs.fat -C -F 12 " + mkfs + " 1440 >/dev/null"), 0);
  inputs[mkfs] = test::ReadFile(mkfs);

  const ProcessResult r = RunProgram({"tsvr-scan", "-i", "--color=always", dir.File("box")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("\x1b[95m" + suspicious + ": Heuristic.Flags-Be FOUND\x1b[0m\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Infected: 0\nSuspicious: 1\n"), std::string::npos) << r.out;
  const nlohmann::json j = Json(suspicious);
  EXPECT_EQ(j["status"], "suspicious");
  EXPECT_EQ(j["verdict"], "suspicious");
  EXPECT_EQ(j["disinfectorVerdict"], "infected");

  const nlohmann::json known = Json(mkfs);
  ASSERT_TRUE(known["knownBootCode"].is_string()) << known;
  EXPECT_EQ(ScannerLine(TriageImage(mkfs, "", {})), mkfs + ": OK (" + known["knownBootCode"].get<std::string>() + ")");

  // Cured only when asked.
  EXPECT_EQ(RunProgram({"tsvr-scan", "--cure-to", dir.File("out"), suspicious}).exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/odd.img")));
  EXPECT_EQ(RunProgram({"tsvr-scan", "--cure-to", dir.File("out"), "--cure-suspicious", suspicious}).exitCode, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.File("out/odd.img")));
  EXPECT_EQ(RunProgram({"tsvr-scan", "--cure-suspicious", suspicious}).exitCode, 2);
}

// The options of tsvr-scan by getopt_long's rules; without -j, one worker for each CPU
// the process may run on.
TEST_F(Triage, OptionsBundleAndShortenAndTheWorkersFollowTheAffinity) {
  const std::string image = Put("a.img", Fat12Image::Make(Format::K360).bytes());
  const ProcessResult r = Keep(RunProgram({"tsvr-scan", "-ij2", "--col", "never", "--js", image}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json run = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(run["workers"], 2);
  EXPECT_NE(RunProgram({"tsvr-scan", "--c", image}).err.find("option '--c' is ambiguous"), std::string::npos);
  if (!std::filesystem::exists("/usr/bin/taskset")) GTEST_SKIP() << "taskset (util-linux) is not installed";
  const ProcessResult one =
      Keep(RunProgram({"/usr/bin/taskset", "-c", "0", test::ProgramPath("tsvr-scan"), "--json", image}));
  EXPECT_EQ(nlohmann::json::parse(one.out.substr(0, one.out.find('\n')))["workers"], 1) << one.out;
}

}  // namespace
}  // namespace tsvr
