// SPDX-License-Identifier: MIT
// Diskettes of free boot loaders (SYSLINUX, GRUB Legacy, memtest86+), guarded and cured
// by the built programs, booted on the real BIOSes of QEMU and Bochs: each still starts
// its own loader, after the guard's title where the guard went on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fat12_fixture.h"
#include "tests/boot/bochs_pc.h"
#include "tests/boot/qemu_pc.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using namespace std::chrono_literals;
using test::BochsPc;
using test::QemuPc;
using test::Shell;

constexpr const char* kTitle = "Safe Diskette Boot System";
constexpr const char* kStage1 = "/usr/lib/grub/x86_64-pc/stage1";
constexpr const char* kStage2 = "/usr/lib/grub/x86_64-pc/stage2";
constexpr const char* kMemtest = "/boot/memtest86+ia32.bin";
// Bochs has shown the guard's title (GRUB clears it soon after), then the loader's own
// screen, by then, in emulated time: each about twice as late as seen.
constexpr uint64_t kBochsTitleShown = 20'000'000, kBochsLoaderShown = 60'000'000;

std::string Q(const std::string& path) { return "'" + path + "'"; }

struct Loader {
  const char* name;
  const char* shows;  // what its own screen says
  bool fileSystem;    // a FAT12 the guard can go on, and where a virus keeps the original
  std::function<std::string(const std::string&)> make;  // "" or what is missing
};

std::string NeedsTool(const char* tool) {
  return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0 ? "" : tool;
}

const Loader kLoaders[] = {
    {"SYSLINUX", "SYSLINUX", true,
     [](const std::string& img) -> std::string {
       if (auto missing = NeedsTool("syslinux"); !missing.empty()) return missing;
       return Shell("mkfs.fat -C -F 12 -i 5EEDF00D " + Q(img) + " 1440 >/dev/null && syslinux --install " + Q(img)) == 0
                  ? ""
                  : "syslinux --install failed";
     }},
    {"GRUB Legacy", "GNU GRUB", true,
     [](const std::string& img) -> std::string {
       if (auto missing = NeedsTool("grub"); !missing.empty()) return missing;
       if (access(kStage2, R_OK) != 0) return std::string(kStage2);
       return Shell("mkfs.fat -C -F 12 -i 5EEDF00D " + Q(img) + " 1440 >/dev/null && mmd -i " + Q(img) +
                    " ::/boot ::/boot/grub && mcopy -i " + Q(img) + " " + kStage1 + " " + kStage2 +
                    " ::/boot/grub/ && printf 'device (fd0) %s\\nroot (fd0)\\nsetup (fd0)\\nquit\\n' " + Q(img) +
                    " | grub --batch --no-floppy --device-map=/dev/null 2>&1 | grep -q succeeded") == 0
                  ? ""
                  : "grub's setup failed";
     }},
    {"memtest86+", "emtest86+", false,
     [](const std::string& img) -> std::string {
       if (access(kMemtest, R_OK) != 0) return std::string(kMemtest);
       return Shell("dd if=/dev/zero of=" + Q(img) + " bs=1k count=1440 status=none && dd if=" + kMemtest +
                    " of=" + Q(img) + " conv=notrunc status=none") == 0
                  ? ""
                  : "dd failed";
     }},
};

void PrintTo(const Loader& l, std::ostream* os) { *os << l.name; }

class LoadersOnRealBioses : public ::testing::TestWithParam<Loader> {
 protected:
  void SetUp() override {
    if (auto missing = NeedsTool("mkfs.fat"); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
    if (auto missing = GetParam().make(dir.File("loader.img")); !missing.empty())
      GTEST_SKIP() << GetParam().name << ": " << missing;
    clean = test::ReadFile(dir.File("loader.img"));
  }

  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }

  // The loader's sector with Form.A's signature in its code, the original kept
  // scrambled in the last root directory sector, as a virus keeps it.
  std::vector<uint8_t> Infected() const {
    std::vector<uint8_t> bytes = clean;
    Sector original;
    std::copy_n(bytes.begin(), 512, original.begin());
    const int spf = bytes[22] | bytes[23] << 8, root = bytes[17] | bytes[18] << 8;
    const int lastRoot = 2 * spf + (root + 15) / 16;
    const Sector kept = test::Scramble(original, ScrambleScheme::SingleByteKey, 0x6F);
    std::copy(kept.begin(), kept.end(), bytes.begin() + long(lastRoot) * 512);
    const Sector virus = test::Infect(original, 17);
    std::copy(virus.begin(), virus.end(), bytes.begin());
    return bytes;
  }

  // Boots the image on both BIOSes; each must show the guard's title first when
  // `guarded`, then the loader's own screen.
  void BootsTo(const std::string& image, bool guarded) {
    std::vector<std::string> texts = {GetParam().shows};
    if (guarded) texts.insert(texts.begin(), kTitle);
    const std::vector<uint8_t> before = test::ReadFile(image);
    std::string why;
    if (QemuPc::Available(&why)) {
      QemuPc::Options options;
      options.memoryMb = 64;  // what the loaders want to get past their banners
      QemuPc pc(image, options);
      std::string error;
      ASSERT_TRUE(pc.Start(&error)) << error;
      for (const std::string& text : texts)
        EXPECT_TRUE(pc.WaitForText(text, 10s)) << "QEMU: \"" << text << "\"\n" << pc.LastScreen() << pc.Log();
      pc.Stop();
    }
    test::WriteFile(image, before);  // the guard's first start wrote its learning back
    if (BochsPc::Available(&why)) {
      BochsPc::Options options;
      options.megs = 64;
      BochsPc pc(image, options);
      std::vector<std::vector<std::string>> screens;
      std::string error;
      ASSERT_TRUE(pc.Run({{kBochsTitleShown}, {kBochsLoaderShown}}, &screens, &error)) << error;
      if (guarded) EXPECT_TRUE(test::ScreenShows(screens[0], kTitle)) << "Bochs\n" << test::ScreenText(screens[0]);
      EXPECT_TRUE(test::ScreenShows(screens[1], GetParam().shows)) << "Bochs\n" << test::ScreenText(screens[1]);
    }
  }

  test::TempDir dir;
  std::vector<uint8_t> clean;
};

// Known boot code is not infected, and the guard goes on over it and hands over to it;
// without a file system (memtest86+ written raw) nothing is written at all.
TEST_P(LoadersOnRealBioses, TheGuardedDisketteStartsItsLoader) {
  const Loader& l = GetParam();
  const std::string image = Put("guarded.img", clean);
  const test::ProcessResult r = test::RunProgram({"tsvr", "-a", image, "AVD"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_NE(r.out.find("Boot sector is not infected...."), std::string::npos) << r.out;
  if (!l.fileSystem) {
    EXPECT_EQ(test::ReadFile(image), clean) << r.out;
    return BootsTo(image, false);
  }
  ASSERT_NE(r.out.find("Tessivar driver has been installed!"), std::string::npos) << r.out;
  BootsTo(image, true);
}

// The virus's copy of the loader's sector is found, known code after unscrambling, and
// put back: by tsvr (which then guards the diskette) and by tsvr-scan --cure-to.
// (memtest86+ written raw has no file system for a virus to keep its sector in.)
class CuredLoadersOnRealBioses : public LoadersOnRealBioses {};

TEST_P(CuredLoadersOnRealBioses, TheCuredDisketteStartsItsLoader) {
  const std::vector<uint8_t> infected = Infected();
  const std::string byTsvr = Put("tsvr.img", infected);
  const test::ProcessResult r = test::RunProgram({"tsvr", "-a", byTsvr, "AVD"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_NE(r.out.find("Original boot sector found.\nVirus has been removed!\nTessivar driver has been installed!\n"),
            std::string::npos)
      << r.out;
  ASSERT_NO_FATAL_FAILURE(BootsTo(byTsvr, true));

  const std::string input = Put("scan.img", infected);
  const test::ProcessResult s = test::RunProgram({"tsvr-scan", "--cure-to", dir.File("cured"), input});
  ASSERT_EQ(s.exitCode, 1) << s.out;
  const std::vector<uint8_t> copy = test::ReadFile(dir.File("cured/scan.img"));
  ASSERT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + 512), std::vector<uint8_t>(clean.begin(), clean.begin() + 512));
  BootsTo(dir.File("cured/scan.img"), false);
}

std::string NameOf(const ::testing::TestParamInfo<Loader>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Loaders, LoadersOnRealBioses, ::testing::ValuesIn(kLoaders), NameOf);
INSTANTIATE_TEST_SUITE_P(Loaders, CuredLoadersOnRealBioses, ::testing::Values(kLoaders[0], kLoaders[1]), NameOf);

}  // namespace
}  // namespace tsvr
