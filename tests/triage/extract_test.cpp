// SPDX-License-Identifier: MIT
// tsvr-scan --extract: the sectors judged, as files below a directory, from every
// container; never over an input or an earlier file, never through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/triage/planted_box.h"

namespace tsvr {
namespace {

using nlohmann::json;
using test::ProcessResult;
using test::RunProgram;

// Runs the scanner end to end on images in a temporary directory and checks exit codes, report
// text and the files left on disk against the planted bytes. The first test puts one image into
// nine forms, plain, converted, archived and nested, and expects the same three sectors from each.
// The second makes five runs over one directory tree, so later steps rely on what earlier ones
// left there.
std::vector<uint8_t> Bytes(const Sector& s) { return {s.begin(), s.end()}; }

TEST(Extract, TheSectorsWrittenAreTheBytesTheReportNamesInEveryContainer) {
  for (const char* tool : {"mkfs.fat", "dsktrans", "zip", "7z", "ewfacquirestream", "tar", "gzip"})
    if (!test::Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
  test::TempDir dir;
  const test::PlantedImages images = test::MakePlantedImages(dir.path());
  test::WriteFile(dir.File("D.IMA"), images.moved);
  // The steps are joined with &&, so one failing tool fails the set-up instead of leaving a form
  // out. b.imz is made in disks, outside the directory scanned, so it is met only inside c.7z,
  // under its stored path disks/b.imz.
  const std::string made =
      "mkdir -p box disks && cp D.IMA box/ && dsktrans -itype raw -otype imd D.IMA box/d.imd && "
      "dsktrans -itype raw -otype tele D.IMA box/d.td0 && dsktrans -itype raw -otype copyqm D.IMA box/d.cqm && "
      "ewfacquirestream -q -t box/d -c fast < D.IMA && zip -q box/a.zip D.IMA && zip -q disks/b.imz D.IMA && "
      "7z a -bd -bso0 box/c.7z disks/b.imz && tar czf box/d.tar.gz D.IMA && gzip -c D.IMA > box/d.img.gz";
  ASSERT_EQ(test::Shell("cd " + dir.path() + " && { " + made + "; } >/dev/null 2>&1"), 0);
  // Narrower than the common default of 0644, so that the mode check at the end can tell a mode
  // taken from the image from a default one.
  chmod(dir.File("box/d.imd").c_str(), 0640);
  // Inside the directory searched: the walk does not enter it.
  const std::string out = dir.File("box/sectors");
  const ProcessResult r = RunProgram({"tsvr-scan", "--json", "--extract", out, dir.File("box")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::map<std::string, json> records = test::ImageRecords(r);
  // Each image's name in the report, and the name its sectors are mirrored under.
  const std::pair<const char*, const char*> names[] = {
      {"D.IMA", "D.IMA"}, {"d.imd", "d.imd"}, {"d.td0", "d.td0"}, {"d.cqm", "d.cqm"}, {"d.E01", "d.E01"},
      {"a.zip!D.IMA", "a.zip/D.IMA"}, {"c.7z!disks/b.imz!D.IMA", "c.7z/disks/b.imz/D.IMA"},
      {"d.tar.gz!D.IMA", "d.tar.gz/D.IMA"}, {"d.img.gz", "d.img.gz"}};
  // Counted before the loop, because records[...] adds an entry for a name that is missing. An
  // image picked up from the output directory would show here too.
  EXPECT_EQ(records.size(), std::size(names)) << r.out;
  // The order matters: the loop matches these by index to the report's extracted list, and the two
  // checks after it take index 0 as sector0 and index 1 as the original.
  const std::pair<const char*, std::vector<uint8_t>> sectors[] = {
      {"sector0", Bytes(images.movedSector0)}, {"original", Bytes(images.original)},
      {"infected-copy", Bytes(images.infectedCopy)}};
  for (const auto& [name, mirrored] : names) {
    const json& j = records[dir.File("box/") + name];
    ASSERT_EQ(j["extracted"].size(), 3u) << name << "\n" << j;
    for (size_t i = 0; i < std::size(sectors); ++i) {
      const json& e = j["extracted"][i];
      // For the image in c.7z and sector0 this gives
      // box/sectors/c.7z/disks/b.imz/D.IMA.sector0.bin: each ! of the reported name has become a
      // directory level.
      const std::string file = out + "/" + mirrored + "." + sectors[i].first + ".bin";
      EXPECT_EQ(e["sector"], sectors[i].first) << name;
      EXPECT_EQ(e["path"], file) << name;
      EXPECT_EQ(test::ReadFile(file), sectors[i].second) << file;
      // The hash is taken from the planted bytes, not from the file, so the report and the file
      // are each held to the same source.
      EXPECT_EQ(e["sha256"], test::Sha256Of(sectors[i].second)) << file;
    }
    EXPECT_EQ(j["bootSectorSha256"], j["extracted"][0]["sha256"]) << name;
    EXPECT_EQ(j["original"]["sha256"], j["extracted"][1]["sha256"]) << name;
  }
  struct stat st {};
  ASSERT_EQ(stat((out + "/d.imd.sector0.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a sector is as private as its image";
}

TEST(Extract, NeverOverAnInputOrAnEarlierFileNorThroughALink) {
  if (!test::Have("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
  test::TempDir dir;
  const test::PlantedImages images = test::MakePlantedImages(dir.path());
  std::filesystem::create_directories(dir.File("box/sub"));
  test::WriteFile(dir.File("box/x.img"), images.clean);
  test::WriteFile(dir.File("box/sub/y.img"), images.clean);
  const std::string out = dir.File("out");
  const std::string sector0 = out + "/x.img.sector0.bin";

  ASSERT_EQ(RunProgram({"tsvr-scan", "--extract", out, dir.File("box/x.img")}).exitCode, 0);
  // Three bytes cannot pass for a sector, so a rewrite by the next run would show.
  test::WriteFile(sector0, {1, 2, 3});
  const ProcessResult again = RunProgram({"tsvr-scan", "--extract", out, dir.File("box/x.img")});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.out.find("x.img: ERROR not extracted: " + sector0 + " exists (give --overwrite to replace it)"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(test::ReadFile(sector0), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(RunProgram({"tsvr-scan", "--overwrite", "--extract", out, dir.File("box/x.img")}).exitCode, 0);
  EXPECT_EQ(test::ReadFile(sector0), std::vector<uint8_t>(images.clean.begin(), images.clean.begin() + 512));

  // A link below the directory is never followed, whatever it points to.
  std::filesystem::create_directories(dir.File("elsewhere"));
  // The sectors of sub/y.img belong below this name. It is still free, since the runs so far were
  // given only x.img.
  std::filesystem::create_directory_symlink(dir.File("elsewhere"), out + "/sub");
  const ProcessResult link = RunProgram({"tsvr-scan", "--extract", out, dir.File("box")});
  EXPECT_EQ(link.exitCode, 2);
  // The message is checked as well as the exit code, because x.img's sector file is still in place
  // and may be refused in the same run.
  EXPECT_NE(link.out.find("sub/y.img: ERROR not extracted: cannot write into " + out + "/sub"), std::string::npos)
      << link.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("elsewhere")));

  // An input is never replaced, not even with --overwrite (here the directory of the image).
  const std::string input = dir.File("box/x.img.sector0.bin");
  // This is the name that extracting x.img into its own directory produces, and naming it on the
  // command line makes it an input. It is as long as a sector, so only its content shows whether
  // it was replaced.
  test::WriteFile(input, std::vector<uint8_t>(512, 7));
  const ProcessResult over =
      RunProgram({"tsvr-scan", "--overwrite", "--extract", dir.File("box"), dir.File("box/x.img"), input});
  EXPECT_NE(over.out.find("x.img: ERROR not extracted: " + input + " is an input of this run (never replaced)"),
            std::string::npos)
      << over.out;
  EXPECT_EQ(test::ReadFile(input), std::vector<uint8_t>(512, 7));
}

}  // namespace
}  // namespace tsvr
