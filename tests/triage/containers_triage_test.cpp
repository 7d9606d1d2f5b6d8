// SPDX-License-Identifier: MIT
// tsvr-scan over a collection as archivists keep one: the same infected diskette as an
// ImageDisk, TeleDisk, CopyQM and EWF file, inside a zip, an .imz, a 7z and a tar.gz, and
// as a raw dump with trailing bytes, beside a flux recording and a text file. Fixtures are
// made at test time by the tools users have, from a mkfs.fat diskette.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "media/sector_image.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/schema_check.h"
#include "tools/demo_disk.h"
#include "triage/report/report_format.h"
#include "triage/triage_image.h"

namespace tsvr {
namespace {

using test::RunProgram;
using test::Shell;

bool Have(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

constexpr int kBadClusterSector = 2879;  // where the demo's infection keeps the original

class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dsktrans", "zip", "7z", "ewfacquirestream", "tar"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
    if (Shell("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0)
      GTEST_SKIP() << "mkfs.fat (dosfstools) is needed";
    // The demo's Form.A infection, its original XORed in a bad cluster, as D.IMA.
    ASSERT_EQ(Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -i 1234ABCD " + dir.File("D.IMA") +
                    " 1440 >/dev/null"),
              0);
    infected = test::ReadFile(dir.File("D.IMA"));
    demo::Planted planted;
    ASSERT_EQ(demo::PlantInfection(infected, demo::Scheme::SingleByteKey, 17, planted), "");
    ASSERT_EQ(planted.logicalSector, kBadClusterSector);
    test::WriteFile(dir.File("D.IMA"), infected);
    const std::string made = In(
        "mkdir -p box disks && dsktrans -itype raw -otype imd D.IMA box/d.imd && "
        "dsktrans -itype raw -otype tele D.IMA box/d.td0 && dsktrans -itype raw -otype copyqm D.IMA box/d.cqm && "
        "ewfacquirestream -q -t box/d -c fast < D.IMA && zip -q box/a.zip D.IMA && zip -q box/b.imz D.IMA && "
        "zip -q disks/b.imz D.IMA && 7z a -bd -bso0 box/c.7z disks/b.imz && tar czf box/d.tar.gz D.IMA && "
        "cp D.IMA box/t.img && head -c 512 /dev/zero >> box/t.img && printf 'SCP\\0\\0\\0\\0\\0' > box/f.scp && "
        "printf 'Box 12: word processor disks\\n' > box/notes.txt");
    ASSERT_EQ(Shell("{ " + made + "; } >/dev/null 2>&1"), 0);
    for (const auto& e : std::filesystem::directory_iterator(dir.File("box")))
      inputs[e.path().string()] = test::ReadFile(e.path().string());
  }
  void TearDown() override {
    for (const auto& [path, bytes] : inputs) EXPECT_EQ(test::ReadFile(path), bytes) << path;
  }
  std::string In(const std::string& command) { return "cd " + dir.path() + " && " + command; }
  std::string Box(const std::string& name) { return dir.File("box/" + name); }
  // The image records of a --json run, by path; every line checked against the schema.
  std::map<std::string, nlohmann::json> Records(const test::ProcessResult& r) {
    const std::vector<std::string> lines = test::Lines(r.out);
    EXPECT_EQ(test::CheckRecords(lines).faults, "");
    std::map<std::string, nlohmann::json> records;
    for (const std::string& line : lines) {
      nlohmann::json j = nlohmann::json::parse(line);
      if (j["record"] == "image") records[j["path"]] = j;
    }
    return records;
  }
  // The raw cure of D.IMA, as the triage writes it for the raw file.
  std::vector<uint8_t> RawCure() {
    test::TempDir out;
    const test::ProcessResult r = RunProgram({"tsvr-scan", "--quiet", "--cure-to", out.path(), dir.File("D.IMA")});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    return test::ReadFile(out.File("D.IMA"));
  }
  test::TempDir dir;
  std::vector<uint8_t> infected;
  std::map<std::string, std::vector<uint8_t>> inputs;
};

// The diskettes of the box, each by the name it is reported under.
const char* const kInfectedNames[] = {"a.zip!D.IMA", "b.imz!D.IMA", "c.7z!disks/b.imz!D.IMA", "d.E01",
                                      "d.cqm", "d.imd", "d.tar.gz!D.IMA", "d.td0", "t.img"};

TEST_F(Collection, EveryFormIsInfectedWithItsOriginalAtTheSameSector) {
  const test::ProcessResult r = RunProgram({"tsvr-scan", "--json", "--hash=sha256", dir.File("box")});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // infections; the flux file an error beside them
  std::map<std::string, nlohmann::json> records = Records(r);
  EXPECT_EQ(records.size(), std::size(kInfectedNames) + 2) << r.out;
  for (const char* name : kInfectedNames) {
    const nlohmann::json& j = records[Box(name)];
    ASSERT_TRUE(j.is_object()) << name << "\n" << r.out;
    EXPECT_EQ(j["status"], "infected") << name;
    EXPECT_EQ(j["virus"], "Form.A") << name;
    EXPECT_EQ(j["original"]["logicalSector"], kBadClusterSector) << name;
    EXPECT_EQ(j["original"]["area"], "bad-cluster") << name;
    EXPECT_EQ(j["sizeMatches"], std::string(name) != "t.img") << name;
  }
  const nlohmann::json& flux = records[Box("f.scp")];
  EXPECT_EQ(flux["status"], "error");
  EXPECT_NE(flux["error"].get<std::string>().find("decode it to a sector image first"), std::string::npos)
      << flux;
  EXPECT_EQ(records[Box("notes.txt")]["status"], "skipped");
  EXPECT_EQ(records[Box("notes.txt")]["skipReason"], "text");

  // A file is hashed as stored; a member as the archive stores it (what extracting it gives).
  const auto sha256 = [&](const std::string& file) {
    test::TempDir t;
    EXPECT_EQ(Shell("sha256sum '" + file + "' | cut -d' ' -f1 > " + t.File("sum")), 0);
    const std::vector<uint8_t> sum = test::ReadFile(t.File("sum"));
    return std::string(sum.begin(), sum.end() - 1);
  };
  EXPECT_EQ(records[Box("d.imd")]["hashes"]["sha256"], sha256(Box("d.imd")));
  EXPECT_EQ(records[Box("a.zip!D.IMA")]["hashes"]["sha256"], sha256(dir.File("D.IMA")));
  EXPECT_EQ(records[Box("c.7z!disks/b.imz!D.IMA")]["hashes"]["sha256"], sha256(dir.File("D.IMA")));
}

TEST_F(Collection, MembersAreNamedInEveryFormAndNothingPassesInSilence) {
  const test::ProcessResult text = RunProgram({"tsvr-scan", "-j", "3", dir.File("box")});
  EXPECT_EQ(text.exitCode, 1) << text.out << text.err;
  EXPECT_NE(text.out.find(Box("c.7z!disks/b.imz!D.IMA") + ": Form.A FOUND\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(Box("notes.txt") + ": SKIPPED not a diskette image (text)\n"), std::string::npos);
  EXPECT_NE(text.out.find(Box("f.scp") + ": ERROR is a"), std::string::npos);
  EXPECT_NE(text.out.find("Images scanned: 10\nInfected: 9\nSuspicious: 0\nOriginals found: 9\nErrors: 1\nSkipped: 1\n  text: 1\n"),
            std::string::npos)
      << text.out;
  // The records leave in input order: the directory's files sorted, an archive's members in place.
  size_t at = 0;
  for (const char* name : {"a.zip!D.IMA", "b.imz!D.IMA", "c.7z!disks/b.imz!D.IMA", "d.E01", "d.cqm", "d.imd",
                           "d.tar.gz!D.IMA", "d.td0", "f.scp", "notes.txt", "t.img"}) {
    const size_t found = text.out.find(Box(name) + ":", at);
    EXPECT_NE(found, std::string::npos) << name << " out of order:\n" << text.out;
    at = found == std::string::npos ? at : found;
  }
  const test::ProcessResult csv = RunProgram({"tsvr-scan", "--csv", dir.File("box")});
  EXPECT_NE(csv.out.find("\n" + Box("d.tar.gz!D.IMA") + ",infected,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\n" + Box("notes.txt") + ",skipped,,text,"), std::string::npos) << csv.out;

  // --quiet and -i keep their meaning: no skipped lines; the failed image's record stays.
  const test::ProcessResult quiet = RunProgram({"tsvr-scan", "--quiet", dir.File("box")});
  EXPECT_EQ(quiet.out.find("SKIPPED"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find(Box("a.zip!D.IMA") + ": Form.A FOUND\n"), std::string::npos) << quiet.out;
  const test::ProcessResult infectedOnly = RunProgram({"tsvr-scan", "-i", "--json", dir.File("box")});
  EXPECT_EQ(infectedOnly.out.find("\"status\":\"skipped\""), std::string::npos);
  EXPECT_NE(infectedOnly.out.find(Box("f.scp") + "\",\"pathBytes\":null,\"status\":\"error\""), std::string::npos);

  // A run that met files but scanned no diskette at all says so, whatever the form.
  test::TempDir papers;
  test::WriteFile(papers.File("readme.txt"), {'h', 'i', '\n'});
  test::WriteFile(papers.File("empty.img"), {});
  ASSERT_EQ(Shell("cd " + papers.path() + " && zip -q docs.zip readme.txt"), 0);
  const test::ProcessResult none = RunProgram({"tsvr-scan", papers.path()});
  EXPECT_EQ(none.exitCode, 2) << none.out << none.err;
  EXPECT_NE(none.out.find("Images scanned: 0\n"), std::string::npos) << none.out;
  EXPECT_EQ(none.err, "tsvr-scan: no diskette image was scanned\n");
  EXPECT_NE(none.out.find("Skipped: 3\n  empty: 1\n  text: 2\n"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find(papers.File("docs.zip!readme.txt") + ": SKIPPED not a diskette image (text)"),
            std::string::npos);
  EXPECT_EQ(RunProgram({"tsvr-scan", "-i", "--json", papers.path()}).exitCode, 2);
}

TEST_F(Collection, CuresAreWrittenInTheInputsFormatOrAsRawSectorsBesideTheMirroredName) {
  const std::vector<uint8_t> cure = RawCure();
  ASSERT_EQ(cure.size(), infected.size());
  ASSERT_NE(cure, infected);
  test::TempDir out;
  const test::ProcessResult r =
      RunProgram({"tsvr-scan", "--json", "--cure-to", out.path(), dir.File("box")});
  std::map<std::string, nlohmann::json> records = Records(r);
  const struct {
    const char* name;
    const char* copy;  // below the cure directory
    const char* magic;  // the copy's first bytes, or "" for raw sectors
  } cases[] = {
      {"d.imd", "d.imd", "IMD "},
      {"d.cqm", "d.cqm", "CQ\x14"},
      {"d.td0", "d.td0.img", ""},  // no TeleDisk writer: raw sectors, and the name says so
      {"d.E01", "d.E01.img", ""},
      {"a.zip!D.IMA", "a.zip/D.IMA", ""},
      {"c.7z!disks/b.imz!D.IMA", "c.7z/disks/b.imz/D.IMA", ""},
      {"d.tar.gz!D.IMA", "d.tar.gz/D.IMA", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records[Box(c.name)]["curedTo"], out.File(c.copy)) << c.name << "\n" << r.out;
    const std::vector<uint8_t> copy = test::ReadFile(out.File(c.copy));
    if (!*c.magic) {
      EXPECT_EQ(copy, cure) << c.name;
      continue;
    }
    ASSERT_GE(copy.size(), 4u) << c.name;
    EXPECT_EQ(std::string(copy.begin(), copy.begin() + long(std::strlen(c.magic))), c.magic) << c.name;
  }
  // The ImageDisk copy converts back to exactly the raw cure; the dump with trailing bytes
  // keeps them.
  ASSERT_EQ(Shell("dsktrans -itype imd " + out.File("d.imd") + " -otype raw " + out.File("back.raw") +
                  " >/dev/null 2>&1"),
            0);
  EXPECT_EQ(test::ReadFile(out.File("back.raw")), cure);
  std::vector<uint8_t> trailing = cure;
  trailing.resize(cure.size() + 512, 0);
  EXPECT_EQ(test::ReadFile(out.File("t.img")), trailing);

  // A member whose name climbs out of its archive gets no copy outside the directory.
  if (Have("python3")) {
    ASSERT_EQ(Shell(In("python3 -c \"import zipfile; z = zipfile.ZipFile('evil.zip', 'w'); "
                       "z.write('D.IMA', '../../x.ima'); z.close()\"")),
              0);
    test::TempDir cured;
    const test::ProcessResult evil = RunProgram({"tsvr-scan", "--cure-to", cured.File("in"), dir.File("evil.zip")});
    EXPECT_NE(evil.out.find("(not cured: no name for a copy below"), std::string::npos) << evil.out;
    EXPECT_FALSE(std::filesystem::exists(cured.File("x.ima")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.ima")));
  }

  // A second run finds the copies there and replaces none of them.
  const test::ProcessResult again = RunProgram({"tsvr-scan", "--cure-to", out.path(), Box("a.zip"), Box("d.imd")});
  EXPECT_EQ(again.exitCode, 1) << again.out;
  EXPECT_NE(again.out.find(Box("a.zip!D.IMA") + ": Form.A FOUND (not cured: " + out.File("a.zip/D.IMA") +
                           " exists (give --overwrite to replace it))"),
            std::string::npos)
      << again.out;
}

// The triage reads a container's bad and missing sectors as a drive gives them, through
// the read-ahead as well: a data error is 10h, a sector with no ID 04h.
TEST(ContainerSectors, BadAndMissingSectorsKeepTheirStatusInTheReport) {
  test::Fat12Image image = test::Fat12Image::Make(test::Format::M144);
  image.Put(0, test::Infect(image.BootSector(), 17));
  SectorImage sectors = SectorImage::FromBytes(Geometry{80, 2, 18}, image.bytes());
  sectors.states[5] = SectorRead::DataError;  // in the first FAT
  sectors.states[20] = SectorRead::NotFound;  // in the root directory
  MemberDiskette d;
  d.name = "x.imd";
  d.medium = std::make_unique<SectorImageMedium>(std::move(sectors), true);
  const ImageReport r = TriageDiskette(d, {}, true, "");
  EXPECT_TRUE(r.infected());
  const auto has = [&](const DiskErrorAt& e) {
    return std::find(r.diskErrors.begin(), r.diskErrors.end(), e) != r.diskErrors.end();
  };
  EXPECT_TRUE(has({0x10, 0, 0, 6}));
  EXPECT_TRUE(has({0x04, 0, 1, 3}));
}

// A box of what an archivist meets besides diskette images: damaged, encrypted and
// empty archives, links, FIFOs and sockets, tar links, members named "./x", made by the
// tools users have around the demo's infected diskette.
class Box : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "7z", "tar", "python3"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
    if (Shell("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0)
      GTEST_SKIP() << "mkfs.fat (dosfstools) is needed";
    ASSERT_EQ(Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -i 1234ABCD " + dir.File("D.IMA") +
                    " 1440 >/dev/null"),
              0);
    infected = test::ReadFile(dir.File("D.IMA"));
    demo::Planted planted;
    ASSERT_EQ(demo::PlantInfection(infected, demo::Scheme::SingleByteKey, 17, planted), "");
    test::WriteFile(dir.File("D.IMA"), infected);
  }
  int In(const std::string& command) {
    return Shell("cd " + dir.path() + " && { " + command + "; } >/dev/null 2>&1");
  }
  // The image records of a --json run, by path, each path once; every line checked
  // against the schema.
  std::map<std::string, nlohmann::json> Records(const test::ProcessResult& r) {
    const std::vector<std::string> lines = test::Lines(r.out);
    EXPECT_EQ(test::CheckRecords(lines).faults, "");
    std::map<std::string, nlohmann::json> records;
    for (const std::string& line : lines) {
      nlohmann::json j = nlohmann::json::parse(line);
      if (j["record"] == "image") {
        EXPECT_TRUE(records.emplace(j["path"], j).second) << "twice: " << j["path"];
      }
    }
    return records;
  }
  test::TempDir dir;
  std::vector<uint8_t> infected;
};

// The count after `label` in a text summary ("Errors: 3").
size_t Count(const std::string& out, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n" + label + ": ([0-9]+)\n"))) return size_t(-1);
  return std::stoul(m[1]);
}

TEST_F(Box, EveryFileAndMemberHasOneLineAndOneRecordAndTheCountsAddUp) {
  ASSERT_EQ(In("mkdir box t && cp D.IMA box/ && cp D.IMA t/ && printf 'Box 7: letters\n' > box/notes.txt && "
               "zip -q -P secret box/enc.zip D.IMA && 7z a -bd -psecret -mhe=on box/ench.7z D.IMA && "
               "7z a -bd -mx=1 good.7z D.IMA && "
               "python3 -c \"import zipfile; zipfile.ZipFile('box/empty.zip', 'w').close()\" && "
               "ln -s D.IMA link.img && ln D.IMA hard.img && mkfifo pipe && "
               "tar cf box/links.tar D.IMA link.img hard.img pipe && tar czf box/dot.tgz -C t . && "
               "ln -s D.IMA box/link.img && mkfifo box/pipe && "
               "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('box/sock')\""),
            0);
  std::vector<uint8_t> damaged = test::ReadFile(dir.File("good.7z"));
  damaged[40] ^= 0xFF;  // in the packed stream
  test::WriteFile(dir.File("box/crc.7z"), damaged);
  const struct {
    const char* path;  // below box/
    const char* status;
    const char* why;  // the error's start, or the skip reason
  } expected[] = {
      {"D.IMA", "infected", ""},
      {"crc.7z!D.IMA", "error", "damaged: "},
      {"dot.tgz!./D.IMA", "infected", ""},
      {"empty.zip", "skipped", "empty archive"},
      {"enc.zip!D.IMA", "error", "encrypted: extract it with its password first"},
      {"ench.7z", "error", "7z archive is encrypted: extract it with its password first"},
      {"link.img", "skipped", "symbolic link"},
      {"links.tar!D.IMA", "infected", ""},
      {"links.tar!link.img", "skipped", "symbolic link"},
      {"links.tar!hard.img", "infected", ""},  // the data it links to
      {"links.tar!pipe", "skipped", "fifo"},
      {"notes.txt", "skipped", "text"},
      {"pipe", "skipped", "fifo"},
      {"sock", "skipped", "socket"},
  };
  const std::string box = dir.File("box/");
  const test::ProcessResult json = RunProgram({"tsvr-scan", "--json", "--cure-to", dir.File("cured"), box});
  std::map<std::string, nlohmann::json> records = Records(json);
  for (const auto& e : expected) {
    const nlohmann::json& j = records[box + e.path];
    ASSERT_TRUE(j.is_object()) << e.path << "\n" << json.out;
    EXPECT_EQ(j["status"], e.status) << e.path;
    const nlohmann::json& why = std::string(e.status) == "skipped" ? j["skipReason"] : j["error"];
    if (*e.why) {
      EXPECT_EQ(why.get<std::string>().rfind(e.why, 0), 0u) << e.path << ": " << why;
    }
    // A copy for every infected one, named as the member is once "./" is dropped.
    if (std::string(e.status) == "infected") {
      EXPECT_EQ(j["curedTo"], dir.File("cured/") + std::regex_replace(e.path, std::regex("!(\\./)?"), "/")) << j;
    }
  }
  // Beyond the table, only the damaged 7z's own record (it cannot be read on).
  for (const auto& [path, j] : records)
    EXPECT_TRUE(std::any_of(std::begin(expected), std::end(expected), [&](const auto& e) { return box + e.path == path; }) ||
                path == box + "crc.7z")
        << path;

  // The lines: one for each record, and a summary that counts them.
  const test::ProcessResult text = RunProgram({"tsvr-scan", box});
  size_t scanned = 0, infectedCount = 0, errors = 0, skipped = 0;
  for (const auto& [path, j] : records) {
    EXPECT_NE(text.out.find(path + ": "), std::string::npos) << path << "\n" << text.out;
    EXPECT_EQ(text.out.find(path + ": ", text.out.find(path + ": ") + 1), std::string::npos) << "twice: " << path;
    skipped += j["status"] == "skipped";
    scanned += j["status"] != "skipped";
    infectedCount += j["status"] == "infected";
    errors += j["status"] == "error";
  }
  EXPECT_EQ(Count(text.out, "Images scanned"), scanned) << text.out;
  EXPECT_EQ(Count(text.out, "Infected"), infectedCount) << text.out;
  EXPECT_EQ(Count(text.out, "Errors"), errors) << text.out;
  EXPECT_EQ(Count(text.out, "Skipped"), skipped) << text.out;
}

TEST_F(Box, MirroredNamesDropDotsAndStayWithinTheirBounds) {
  // Names only a made-up tar holds: climbing, 32 and 33 directories deep (with the
  // archive's own name, below DIR), 50,000 parts.
  ASSERT_EQ(In("python3 -c \""
               "import tarfile\n"
               "t = tarfile.open('t.tar', 'w', format=tarfile.PAX_FORMAT)\n"
               "for name in ('./a.img', 'b//./c/x.img', '../up.img', 'd/' * 31 + 'ok.img', 'e/' * 32 + 'deep.img',\n"
               "             'f/' * 50000 + 'long.img'):\n"
               "    t.add('D.IMA', arcname=name)\n"
               "t.close()\""),
            0);
  const std::string out = dir.File("out");
  const test::ProcessResult r = RunProgram({"tsvr-scan", "--json", "--cure-to", out, dir.File("t.tar")});
  std::map<std::string, nlohmann::json> records = Records(r);
  const std::string tar = dir.File("t.tar!");
  std::string deepOk, deep, longName;
  for (int i = 0; i < 31; ++i) deepOk += "d/";
  for (int i = 0; i < 32; ++i) deep += "e/";
  for (int i = 0; i < 50000; ++i) longName += "f/";
  const struct {
    std::string member;
    std::string curedTo;  // below DIR, or ""
    std::string why;      // the cureError, otherwise
  } names[] = {
      {"./a.img", "t.tar/a.img", ""},
      {"b//./c/x.img", "t.tar/b/c/x.img", ""},
      {"../up.img", "", "no name for a copy below " + out + ": t.tar/../up.img"},
      {deepOk + "ok.img", "t.tar/" + deepOk + "ok.img", ""},
      {deep + "deep.img", "", "the name is too deep for a copy below " + out + " (33 directories; at most 32)"},
      {longName + "long.img", "", "the name is too long for a copy below " + out + " (100014 bytes; at most 1024)"},
  };
  for (const auto& n : names) {
    const nlohmann::json& j = records[tar + n.member];
    ASSERT_TRUE(j.is_object()) << n.member.substr(0, 40);
    EXPECT_EQ(j["status"], "infected");
    if (!n.curedTo.empty()) {
      EXPECT_EQ(j["curedTo"], out + "/" + n.curedTo);
      EXPECT_TRUE(j["cureError"].is_null());
    } else {
      EXPECT_TRUE(j["curedTo"].is_null());
      EXPECT_EQ(j["cureError"], n.why);  // the record says why, as the line does
    }
  }
  // Nothing was made for the refused names: no "e" or "f" directory, nothing above DIR.
  EXPECT_FALSE(std::filesystem::exists(out + "/t.tar/e"));
  EXPECT_FALSE(std::filesystem::exists(out + "/t.tar/f"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("up.img")));
  const test::ProcessResult text = RunProgram({"tsvr-scan", "--cure-to", dir.File("again"), dir.File("t.tar")});
  EXPECT_NE(text.out.find(": Form.A FOUND (not cured: the name is too deep for a copy below "), std::string::npos)
      << text.out;
}

TEST_F(Box, StandardInputIsOneImageOrAnArchive) {
  ASSERT_EQ(In("tar cf d.tar D.IMA"), 0);
  const std::string scan = std::filesystem::absolute(test::ProgramPath("tsvr-scan")).string();
  const auto run = [&](const std::string& shell) {
    test::TempDir t;
    const int code = Shell("cd " + dir.path() + " && " + shell + " > " + t.File("out") + " 2>&1");
    const std::vector<uint8_t> out = test::ReadFile(t.File("out"));
    return std::pair{code, std::string(out.begin(), out.end())};
  };
  const auto image = run(scan + " --no-summary - < D.IMA");
  EXPECT_EQ(image, std::pair(1, std::string("-: Form.A FOUND\n")));
  const auto piped = run("cat d.tar | " + scan + " --no-summary -");
  EXPECT_EQ(piped, std::pair(1, std::string("-!D.IMA: Form.A FOUND\n")));
  const auto cured = run("gzip -c D.IMA | " + scan + " --no-summary --cure-to cured -");
  EXPECT_EQ(cured.first, 1) << cured.second;
  EXPECT_EQ(RunProgram({"tsvr-scan", dir.File("cured/stdin.img")}).exitCode, 0);  // clean now
}

// A zip of 10,000 members is one input: its progress line counts members as they are
// read, not once the archive is done.
TEST_F(Box, ProgressInsideABigArchiveCountsItsMembers) {
  ASSERT_EQ(In("python3 -c \"import zipfile\n"
               "z = zipfile.ZipFile('many.zip', 'w')\n"
               "for i in range(10000): z.writestr('m%05d.txt' % i, 'x\\n')\n"
               "z.close()\""),
            0);
  const test::ProcessResult r = test::RunOnTerminal({"tsvr-scan", "--quiet", dir.File("many.zip")}, {}, {}, 60);
  std::vector<size_t> counts;
  const std::regex progress("\r([0-9]+) images");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), progress); it != std::sregex_iterator(); ++it)
    counts.push_back(std::stoul((*it)[1]));
  ASSERT_FALSE(counts.empty()) << r.out;
  EXPECT_LT(counts.front(), 10000u) << r.out;
}

}  // namespace
}  // namespace tsvr
