// SPDX-License-Identifier: MIT
// The road of an infected diskette on a diskette made by mkfs.fat, as the demo plants
// it: the cure gives back mkfs.fat's boot sector byte for byte and a clean file system;
// and the demo itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/cure/infected_disk.h"
#include "tests/support/process.h"
#include "tools/demo_disk.h"

namespace tsvr {
namespace {

using demo::Scheme;
using test::Scenario;

std::vector<uint8_t> Formatted(const test::TempDir& dir) {
  const std::string path = dir.File("fresh.img");
  // With -C mkfs.fat creates the file and refuses one that exists, so each call needs a fresh
  // directory. The size counts blocks of 1024 bytes: 1440 * 1024 = 1474560. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(test::Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -i 1234ABCD " + path +
                        " 1440 >/dev/null"),
            0)
      << "mkfs.fat (dosfstools) is needed";
  return test::ReadFile(path);
}

TEST(InfectedRoad, EachSchemeIsCuredBackToMkfsBootSectorAndPassesFsck) {
  for (Scheme scheme : {Scheme::SingleByteKey, Scheme::OffsetKey, Scheme::DescendingCounter}) {
    const int n = int(scheme);
    test::TempDir dir;
    std::vector<uint8_t> image = Formatted(dir);
    ASSERT_EQ(image.size(), 1474560u);
    // Saved first, because planting changes image in place.
    const Sector original = test::SectorOf(image, 0);
    demo::Planted planted;
    ASSERT_EQ(demo::PlantInfection(image, scheme, test::kFormA, planted), "");
    // Data starts at sector 1 + 2 * 9 + 14 = 33, which leaves 2880 - 33 = 2847 clusters of one
    // sector. Numbering begins at 2, so the last is 2848, at sector 33 + 2846 = 2879.
    EXPECT_EQ(planted.cluster, 2848u);  // the last cluster, where the virus keeps it
    EXPECT_EQ(planted.logicalSector, 2879);

    Scenario s;
    s.disk.Insert(0, image);
    s.keys.Type("\ry");
    s.Run();
    EXPECT_TRUE(s.Shows("Boot sector is infected! Flags: [Virus: Form.A]\n"
                        "Searching for original boot sector.\nOriginal boot sector found.\n"
                        "Disinfect? [y/n]\nVirus has been removed!\n"))
        << n << s.Text();
    // Built from the planted image, not the fresh one: the cure may change only sector 0 and the
    // kept copy, and whatever else planting altered must still be there.
    std::vector<uint8_t> expected = image;
    std::copy(original.begin(), original.end(), expected.begin());
    std::fill_n(expected.begin() + 2879 * 512, 512, 0);
    EXPECT_EQ(s.disk.Image(), expected) << n;

    // The cured diskette exists only in memory, so it goes to a file for fsck.fat; -n makes that a
    // check without repairs, and exit code 0 means no errors found.
    const std::string cured = dir.File("cured.img");
    test::WriteFile(cured, s.disk.Image());
    EXPECT_EQ(test::Shell("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + cured + " >/dev/null 2>&1"),
              0)
        << n;
  }
}

TEST(InfectedRoad, PlantingRefusesImagesItWouldDamage) {
  test::TempDir dir;
  const std::vector<uint8_t> fresh = Formatted(dir);
  demo::Planted planted;
  std::vector<uint8_t> code = fresh;
  code[450] = 0x90;  // boot code where the signature would go
  // An empty string means the infection was planted; any other result is a refusal.
  EXPECT_NE(demo::PlantInfection(code, Scheme::OffsetKey, test::kFormA, planted), "");
  std::vector<uint8_t> tiny(4096, 0);
  EXPECT_NE(demo::PlantInfection(tiny, Scheme::OffsetKey, test::kFormA, planted), "");
  // Sector 0 is left out because the test itself changed byte 450 there.
  EXPECT_EQ(std::vector<uint8_t>(code.begin() + 512, code.end()),
            std::vector<uint8_t>(fresh.begin() + 512, fresh.end()));  // nothing planted
}

TEST(InfectedRoad, MakeDemoShowsTheRoadAndEndsWithZero) {
  test::TempDir dir;
  ::setenv("DEMO_DIR", dir.path().c_str(), 1);
  // The script takes the build directory as its argument, found here as the one holding the test
  // program. It inherits DEMO_DIR, which is unset afterwards so that later tests do not see it.
  const std::string build = std::filesystem::path(test::ProgramPath()).parent_path().string();
  const test::ProcessResult r =
      test::RunProgram({std::string(TSVR_SOURCE_DIR) + "/tools/demo.sh", build});
  ::unsetenv("DEMO_DIR");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Each piece is looked for separately, so their order in the output is not checked.
  for (const char* line : {"Boot sector is infected! Flags: ", "[Virus: Form.A]",
                           "Searching for original boot sector.", "Original boot sector found.",
                           "Virus has been removed!", "Processing of this disk is complete.",
                           "Demo: "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir.File("demo.img")));
}

}  // namespace
}  // namespace tsvr
