// SPDX-License-Identifier: MIT
// Odd inputs that both programs meet, judged alike: a DOS 1.x diskette without a
// parameter block, a blank diskette, a dump of no diskette's size, a --geometry that
// an image file's size does not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::ProcessResult;
using test::RunProgram;

class BothPrograms : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  // The image record of tsvr-scan --json.
  nlohmann::json Record(const std::string& path, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"tsvr-scan", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    const ProcessResult r = RunProgram(args);
    const std::string line = r.out.substr(r.out.find('\n') + 1);
    return nlohmann::json::parse(line.substr(0, line.find('\n')));
  }
  test::TempDir dir;
};

// A DOS 1.x diskette: the sector without parameter block or signature, over FATs that
// start with its size's media byte. Standard in both programs, no disk error, and its
// boot sector is left as it is: no repair is offered.
TEST_F(BothPrograms, ADos1DisketteIsStandardAndLeftAlone) {
  struct Case {
    const char* sector;
    Format format;
    const char* name;
  } cases[] = {{"diskette/pcjs-3f242c92617e6361.bin", Format::K160, "160 KB"},   // PC-DOS 1.0
               {"diskette/pcjs-413eedbf86f9c602.bin", Format::K320, "320 KB"}};  // Compaq MS-DOS 1.11
  for (const Case& c : cases) {
    const std::string source = test::SharedBootCode(c.sector);
    if (source.empty()) GTEST_SKIP() << c.sector << " is not in ../shared/bootcode";
    SCOPED_TRACE(c.sector);
    Fat12Image image = Fat12Image::Make(c.format);
    const std::vector<uint8_t> sector = test::ReadFile(source);
    Sector dos{};
    std::copy_n(sector.begin(), 512, dos.begin());
    image.Put(0, dos);
    const std::string path = Put("dos1.img", image.bytes());

    const ProcessResult r = RunProgram({"tsvr", "-a", path}, "\rnn\x1b");
    EXPECT_NE(r.out.find("No parameter block: a DOS 1.x diskette.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Attempt repair?"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out;
    EXPECT_EQ(test::ReadFile(path), image.bytes());

    const nlohmann::json j = Record(path);
    EXPECT_EQ(j["diskClass"], "standard") << j;
    EXPECT_EQ(j["standardFormat"], c.name) << j;
    EXPECT_EQ(j["diskErrors"].size(), 0u) << j;
    EXPECT_NE(j["status"], "error") << j;
    EXPECT_EQ(j["noParameterBlock"], true) << j;
    const ProcessResult line = RunProgram({"tsvr-scan", "--no-summary", path});
    EXPECT_NE(line.out.find("; no parameter block: DOS 1.x)\n"), std::string::npos) << line.out;
  }
}

// Nothing but zeros: no boot sector to scan or repair, no FAT to put a guard in. Both
// programs say so and neither calls it corrupted; unattended, the run completes.
TEST_F(BothPrograms, ABlankDisketteIsBlankInBoth) {
  const std::vector<uint8_t> zeros(1440 * 1024, 0);
  const std::string path = Put("blank.img", zeros);
  const ProcessResult r = RunProgram({"tsvr", "-a", path, "AVD"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Disk is blank: no boot sector, no FAT.\nProcessing of this disk is complete.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("corrupted"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFile(path), zeros);

  const nlohmann::json j = Record(path);
  EXPECT_EQ(j["status"], "clean") << j;
  EXPECT_EQ(j["systemAreasCorrupted"], false) << j;
  EXPECT_TRUE(j["standardFormat"].is_null()) << j;
  EXPECT_EQ(j["blankDiskette"], true) << j;
  EXPECT_EQ(RunProgram({"tsvr-scan", "--no-summary", path}).out,
            path + ": OK (blank diskette: no boot sector, no FAT)\n");
}

// A dump with a byte behind the diskette, and one cut short: read with the geometry
// of the boot sector's parameter block by both; the file is never made longer.
TEST_F(BothPrograms, ADumpOfNoDiskettesSizeIsReadByItsParameterBlock) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.Put(32, image.BootSector());
  image.Put(0, test::Infect(image.BootSector(), 17));
  for (const long change : {+1L, -560L}) {
    SCOPED_TRACE(change);
    std::vector<uint8_t> bytes = image.bytes();
    bytes.resize(size_t(long(bytes.size()) + change), 0x5A);
    const std::string path = Put("dump.img", bytes);
    const nlohmann::json j = Record(path);
    EXPECT_EQ(j["sizeMatches"], false) << j;
    EXPECT_EQ(j["status"], "infected") << j;
    const ProcessResult r = RunProgram({"tsvr", "-a", path, "AVD"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Original boot sector found.\nVirus has been removed!\n"), std::string::npos) << r.out;
    const std::vector<uint8_t> after = test::ReadFile(path);
    ASSERT_EQ(after.size(), bytes.size());
    if (change > 0) EXPECT_EQ(after.back(), 0x5A) << "bytes behind the diskette are left alone";
  }
}

// A --geometry that the file's size does not fit: refused by both, in the same words.
TEST_F(BothPrograms, AGeometryThatDoesNotFitTheFileIsRefusedByBoth) {
  const std::string path = dir.File("large.img");
  ASSERT_EQ(truncate(Put("large.img", Fat12Image::Make(Format::M144).bytes()).c_str(), 10L << 20), 0);
  const std::string why = "size 10485760 bytes does not fit --geometry=80/2/18, which gives 1474560 bytes";
  const ProcessResult tsvr = RunProgram({"tsvr", "--geometry=80/2/18", "-a", path, "AVD"});
  EXPECT_EQ(tsvr.exitCode, 64);
  EXPECT_EQ(tsvr.err, "tsvr: " + path + ": " + why + "\n");
  // A member of an archive or a compressed image is held to it as a file is.
  ASSERT_EQ(test::Shell("cd '" + dir.path() + "' && tar cf large.tar large.img && gzip -k large.img"), 0);
  const ProcessResult scan =
      RunProgram({"tsvr-scan", "--geometry=80/2/18", path, dir.File("large.tar"), dir.File("large.img.gz")});
  EXPECT_EQ(scan.exitCode, 2);
  for (const std::string& name : {path, dir.File("large.tar") + "!large.img", dir.File("large.img.gz")})
    EXPECT_NE(scan.out.find(name + ": ERROR " + why + "\n"), std::string::npos) << name << "\n" << scan.out;
}

}  // namespace
}  // namespace tsvr
