// SPDX-License-Identifier: MIT
// Every diskette format, made by mkfs.fat and by mformat with files on it: clean, and
// infected with the original kept where viruses keep it (a cluster marked bad, the last
// root directory sector), scrambled by each scheme. Each is cured by tsvr unattended,
// by tsvr with the keys, and by tsvr-scan --cure-to: the files read back unchanged,
// fsck.fat finds nothing to mend, and the original is back byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/bytes.h"
#include "disk/fat12.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::ProcessResult;
using test::RunProgram;
using test::Shell;
using test::ShellOutput;

struct Made {
  int kilobytes;
  const char* maker;    // "mkfs.fat", "mformat", or mkfs.fat's own layout
  const char* command;  // IMG is the image; it exists, zero-filled, at its size
};
void PrintTo(const Made& m, std::ostream* os) { *os << m.maker << " " << m.kilobytes; }

// mkfs.fat lays out 160, 180, 320 and 1680 KB diskettes as small hard disks unless
// told the diskette's shape; both ways are met in archives.
constexpr Made kMade[] = {
    {160, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D -g 1/8 -M 0xFE -r 64 -s 1 IMG"},
    {180, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D -g 1/9 -M 0xFC -r 64 -s 1 IMG"},
    {320, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D -g 2/8 -M 0xFF -r 112 -s 2 IMG"},
    {360, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {720, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {1200, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {1440, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {1680, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D -g 2/21 -M 0xF0 -r 224 -s 1 IMG"},
    {2880, "mkfs.fat", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {160, "mkfs.fat own layout", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {320, "mkfs.fat own layout", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {1680, "mkfs.fat own layout", "mkfs.fat -F 12 -i 5EEDF00D IMG"},
    {160, "mformat", "mformat -i IMG -f 160 -N 5EEDF00D ::"},
    {180, "mformat", "mformat -i IMG -f 180 -N 5EEDF00D ::"},
    {320, "mformat", "mformat -i IMG -f 320 -N 5EEDF00D ::"},
    {360, "mformat", "mformat -i IMG -f 360 -N 5EEDF00D ::"},
    {720, "mformat", "mformat -i IMG -f 720 -N 5EEDF00D ::"},
    {1200, "mformat", "mformat -i IMG -f 1200 -N 5EEDF00D ::"},
    {1440, "mformat", "mformat -i IMG -f 1440 -N 5EEDF00D ::"},
    {1680, "mformat", "mformat -i IMG -t 80 -h 2 -s 21 -N 5EEDF00D ::"},
    {2880, "mformat", "mformat -i IMG -f 2880 -N 5EEDF00D ::"},
};

// Where a virus keeps the original, and how it scrambles it.
struct Kept {
  bool badCluster;  // else the last root directory sector
  ScrambleScheme scheme;
};
constexpr Kept kKept[] = {{true, ScrambleScheme::None},
                          {false, ScrambleScheme::SingleByteKey},
                          {true, ScrambleScheme::OffsetKey},
                          {false, ScrambleScheme::DescendingCounter}};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
  return text;
}

std::string Q(const std::string& path) { return "'" + path + "'"; }

Sector SectorAt(const std::vector<uint8_t>& bytes, int logical) { return test::SectorOf(bytes, logical); }

class EveryFormat : public ::testing::TestWithParam<Made> {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mformat", "mcopy", "fsck.fat"})
      if (Shell(std::string("command -v ") + tool + " >/dev/null") != 0) GTEST_SKIP() << tool << " is not installed";
    const Made& m = GetParam();
    image_ = dir.File("formatted.img");
    ASSERT_EQ(Shell("dd if=/dev/zero of=" + Q(image_) + " bs=1k count=" + std::to_string(m.kilobytes) +
                    " status=none && " + Replace(m.command, "IMG", Q(image_)) + " >/dev/null 2>&1"),
              0)
        << m.command;
    // Three files, the last one spanning many clusters.
    for (const auto& [name, bytes] : {std::pair<std::string, size_t>{"A.TXT", 700}, {"B.BIN", 9000}, {"C.BIN", 30000}}) {
      std::vector<uint8_t> content(bytes);
      for (size_t i = 0; i < bytes; ++i) content[i] = uint8_t(i * 131 + name[0]);
      test::WriteFile(dir.File(name), content);
      files_.emplace_back(name, content);
      ASSERT_EQ(Shell("mcopy -i " + Q(image_) + " " + Q(dir.File(name)) + " ::" + name), 0);
    }
    clean_ = test::ReadFile(image_);
    std::copy_n(clean_.begin(), 512, original_.begin());
  }

  // The logical sectors of the layout the boot sector gives.
  int PerCluster() const { return original_[13]; }
  int SectorsPerFat() const { return Read16(&original_[22]); }
  int DataStart() const { return 1 + 2 * SectorsPerFat() + (Read16(&original_[17]) + 15) / 16; }
  int Clusters() const { return (Read16(&original_[19]) - DataStart()) / PerCluster(); }
  // The guard file's eight sectors fill whole clusters of one or two sectors only.
  bool Guardable() const { return PerCluster() <= 2; }

  // The image with a virus's sector in place of the boot sector and the original kept
  // as `kept` says; the logical sector where it is.
  std::vector<uint8_t> Infected(const Kept& kept, int& at) const {
    std::vector<uint8_t> bytes = clean_;
    if (kept.badCluster) {
      const uint32_t last = uint32_t(Clusters()) + 1;  // viruses like the end of the diskette
      for (int copy = 0; copy < 2; ++copy)
        SetFat12Entry(std::span<uint8_t>(&bytes[size_t(1 + copy * SectorsPerFat()) * 512], size_t(SectorsPerFat()) * 512),
                      last, 0xFF7);
      at = DataStart() + int(last - 2) * PerCluster();
    } else {
      at = DataStart() - 1;
    }
    const Sector scrambled = test::Scramble(original_, kept.scheme, 0x6F);
    std::copy(scrambled.begin(), scrambled.end(), bytes.begin() + long(at) * 512);
    const Sector virus = test::Infect(original_, 17);  // Form.A's signature in the code
    std::copy(virus.begin(), virus.end(), bytes.begin());
    return bytes;
  }

  // The files read back as they were, and fsck.fat has nothing to mend.
  void ExpectSound(const std::string& image) {
    for (const auto& [name, content] : files_) {
      const std::string out = dir.File("out.bin");
      std::filesystem::remove(out);
      ASSERT_EQ(Shell("mcopy -n -i " + Q(image) + " ::" + name + " " + Q(out)), 0) << name;
      EXPECT_EQ(test::ReadFile(out), content) << name;
    }
    int code = -1;
    const std::string report = ShellOutput("fsck.fat -n " + Q(image), &code);
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(report.find("differ"), std::string::npos) << report;
    EXPECT_EQ(report.find("Reclaim"), std::string::npos) << report;
    EXPECT_EQ(report.find("truncat"), std::string::npos) << report;
  }

  // The guard's loader in sector 0 keeps the original in its file's sector 7.
  Sector SavedByTheGuard(const std::vector<uint8_t>& bytes) const {
    return SectorAt(bytes, bytes[62] + 256 * bytes[63] + 7);
  }

  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }

  test::TempDir dir;
  std::string image_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
  std::vector<uint8_t> clean_;
  Sector original_{};
};

TEST_P(EveryFormat, ACleanDisketteStaysAsItIsOrGetsTheGuardWithItsOwnLayout) {
  const std::string byHand = Put("hand.img", clean_);
  ProcessResult hand = RunProgram({"tsvr", "-a", byHand}, Guardable() ? "\rn\x1b" : "\r\x1b");
  EXPECT_NE(hand.out.find(Guardable() ? "Boot sector is not infected....\nInstall Tessivar driver? [y/n]\n"
                                      : "Boot sector is not infected....\nTessivar driver cannot be installed"),
            std::string::npos)
      << hand.out;
  EXPECT_EQ(test::ReadFile(byHand), clean_);

  const std::string guarded = Put("avd.img", clean_);
  ProcessResult avd = RunProgram({"tsvr", "-a", guarded, "AVD"});
  EXPECT_EQ(avd.exitCode, 0) << avd.out;
  const std::vector<uint8_t> after = test::ReadFile(guarded);
  if (Guardable()) {
    EXPECT_NE(avd.out.find("Tessivar driver has been installed!\nRescanning...\nBoot sector is not infected....\n"),
              std::string::npos)
        << avd.out;
    EXPECT_EQ(SavedByTheGuard(after), original_);
    EXPECT_TRUE(std::equal(&after[11], &after[24], &original_[11])) << "the loader carries the diskette's block";
  } else {
    EXPECT_NE(avd.out.find("Tessivar driver cannot be installed on this disk!\n"), std::string::npos) << avd.out;
    EXPECT_EQ(after, clean_);
  }
  ExpectSound(guarded);

  ProcessResult scan = RunProgram({"tsvr-scan", "--cure-to", dir.File("cured"), byHand});
  EXPECT_EQ(scan.exitCode, 0) << scan.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("cured/hand.img")));
}

TEST_P(EveryFormat, AnInfectedDisketteIsCuredOnEveryRoad) {
  for (const Kept& kept : kKept) {
    SCOPED_TRACE(std::string(kept.badCluster ? "bad cluster" : "last root sector") + ", scheme " +
                 std::to_string(int(kept.scheme)));
    int at = 0;
    const std::vector<uint8_t> infected = Infected(kept, at);

    const std::string avd = Put("avd.img", infected);
    ProcessResult a = RunProgram({"tsvr", "-a", avd, "AVD"});
    EXPECT_EQ(a.exitCode, 0) << a.out;
    EXPECT_NE(a.out.find("Original boot sector found.\nVirus has been removed!\n"), std::string::npos) << a.out;
    const std::vector<uint8_t> guarded = test::ReadFile(avd);
    EXPECT_EQ(Guardable() ? SavedByTheGuard(guarded) : SectorAt(guarded, 0), original_);
    EXPECT_EQ(SectorAt(guarded, at), Sector{}) << "the virus's copy is wiped";
    ExpectSound(avd);

    const std::string hand = Put("hand.img", infected);
    ProcessResult h = RunProgram({"tsvr", "-a", hand}, Guardable() ? "\ryn\x1b" : "\ry\x1b");
    EXPECT_NE(h.out.find("Original boot sector found.\nDisinfect? [y/n]\nVirus has been removed!\n"), std::string::npos)
        << h.out;
    const std::vector<uint8_t> cured = test::ReadFile(hand);
    EXPECT_EQ(SectorAt(cured, 0), original_);
    EXPECT_EQ(SectorAt(cured, at), Sector{});
    ExpectSound(hand);

    const std::string input = Put("scan.img", infected);
    std::filesystem::remove_all(dir.File("cured"));
    ProcessResult s = RunProgram({"tsvr-scan", "--cure-to", dir.File("cured"), input});
    EXPECT_EQ(s.exitCode, 1) << s.out;
    const std::vector<uint8_t> copy = test::ReadFile(dir.File("cured/scan.img"));
    ASSERT_EQ(copy.size(), infected.size()) << s.out;
    EXPECT_EQ(SectorAt(copy, 0), original_);
    EXPECT_EQ(SectorAt(copy, at), Sector{});
    EXPECT_EQ(test::ReadFile(input), infected);
    ExpectSound(dir.File("cured/scan.img"));
  }
}

INSTANTIATE_TEST_SUITE_P(Made, EveryFormat, ::testing::ValuesIn(kMade), [](const auto& info) {
  std::string name = std::string(info.param.maker) + "_" + std::to_string(info.param.kilobytes);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace tsvr
