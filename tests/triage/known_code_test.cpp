// SPDX-License-Identifier: MIT
// Known boot code in the triage: the boot sectors that free formatters and boot loaders
// write, made with the real tools under every option that changes them, and sector 0 of
// real DOS-era diskettes laid over images of their formats. The triage names the code
// and calls it clean, heuristics alone never make an infection of a real system's
// sector, a signature planted into known code stays an infection, a cure never replaces
// it, and the disinfector keeps its own verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "scan/known_boot_code.h"
#include "scan/virus_table.h"
#include "tests/support/process.h"
#include "tests/triage/schema_check.h"
#include "triage/report/report_format.h"
#include "triage/triage_image.h"

namespace tsvr {
namespace {

using test::ProcessResult;
using test::RunProgram;
using test::Shell;

constexpr const char* kStage1 = "/usr/lib/grub/x86_64-pc/stage1";
constexpr const char* kStage2 = "/usr/lib/grub/x86_64-pc/stage2";
constexpr const char* kGrub2Boot = "/usr/lib/grub/i386-pc/boot.img";
constexpr const char* kMemtest = "/boot/memtest86+ia32.bin";
constexpr const char* kMemtest64 = "/boot/memtest86+x64.bin";

bool Installed(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }
bool Readable(const char* path) { return access(path, R_OK) == 0; }

// One way of making a boot diskette; `make` writes the image at the path and gives
// false when a tool failed.
struct Maker {
  std::string what;
  std::string knownAs;     // the name the triage gives the code
  std::optional<std::string> flags;  // the disinfector's report text on it, "" when it scans clean
  std::string missing;     // a tool or file this way needs that is not here, or empty
  std::function<bool(const std::string&)> make;
  bool everyOption = false;  // one of the many option combinations, made only where all are tried
};

std::string Q(const std::string& path) { return "'" + path + "'"; }

bool Mkfs(const std::string& path, int kb, const std::string& label = "") {
  std::filesystem::remove(path);
  return Shell("mkfs.fat -C -F 12 -i 12CD0000 " + (label.empty() ? "" : "-n '" + label + "' ") + Q(path) +
               " " + std::to_string(kb) + " >/dev/null") == 0;
}
bool Blank(const std::string& path, int kb) {
  return Shell("dd if=/dev/zero of=" + Q(path) + " bs=1k count=" + std::to_string(kb) + " status=none") == 0;
}
bool Mformat(const std::string& path, int kb, const std::string& boot = "") {
  return Blank(path, kb) && Shell("mformat -i " + Q(path) + " -f " + std::to_string(kb) + " -N 0812CD21 " +
                                  (boot.empty() ? "-v '!LABEL' " : "-B " + Q(boot) + " ") + "::") == 0;
}
// syslinux writes its boot sector even where its files do not fit (160 KB and 180 KB
// diskettes), and says so; the boot sector is what counts here.
bool Syslinux(const std::string& path, const std::string& options = "") {
  if (options.find("-d ") != std::string::npos && Shell("mmd -i " + Q(path) + " ::/boot") != 0) return false;
  Shell("syslinux --install " + options + " " + Q(path) + " 2>/dev/null");
  const std::vector<uint8_t> image = test::ReadFile(path);
  return image.at(0) == 0xEB && image.at(1) == 0x58;
}
bool GrubLegacy(const std::string& path, int kb) {
  return Mkfs(path, kb) && Shell("mmd -i " + Q(path) + " ::/boot ::/boot/grub") == 0 &&
         Shell("mcopy -i " + Q(path) + " " + kStage1 + " " + kStage2 + " ::/boot/grub/") == 0 &&
         Shell("printf 'device (fd0) %s\\nroot (fd0)\\nsetup (fd0)\\nquit\\n' " + Q(path) +
               " | grub --batch --no-floppy --device-map=/dev/null 2>&1 | grep -q succeeded") == 0;
}
// The installer of GRUB 2 (grub-bios-setup, in grub-pc, which cannot stand beside
// grub-legacy) writes boot.img over a diskette's boot sector keeping the diskette's
// parameter block and patching the sector of core.img: done here by hand.
bool Grub2(const std::string& path, int kb) {
  if (!Mkfs(path, kb)) return false;
  std::vector<uint8_t> image = test::ReadFile(path);
  const std::vector<uint8_t> boot = test::ReadFile(kGrub2Boot);
  if (boot.size() != 512) return false;
  std::copy(boot.begin(), boot.begin() + 3, image.begin());
  std::copy(boot.begin() + 0x5A, boot.end(), image.begin() + 0x5A);
  image[0x5C] = 34;  // core.img's first sector
  test::WriteFile(path, image);
  return true;
}
bool Memtest(const std::string& path, const char* bin) {
  return Blank(path, 1440) && Shell(std::string("dd if=") + bin + " of=" + Q(path) + " conv=notrunc status=none") == 0;
}

std::string Needs(std::initializer_list<std::string> tools, std::initializer_list<const char*> files = {}) {
  for (const std::string& t : tools)
    if (!Installed(t)) return t;
  for (const char* f : files)
    if (!Readable(f)) return f;
  return "";
}

class KnownCode : public ::testing::Test {
 protected:
  std::vector<Maker> Makers() {
    const std::string src = dir.File("source.img");
    std::vector<Maker> makers;
    for (const int kb : {160, 180, 320, 360, 720, 1200, 1440, 2880}) {
      const std::string k = std::to_string(kb);
      makers.push_back({"mkfs.fat -i 12CD0000 " + k, "mkfs.fat 4.2", "Rm", Needs({"mkfs.fat"}),
                        [kb](const std::string& p) { return Mkfs(p, kb, "!BOX 17"); }});
      makers.push_back({"mformat -N 0812CD21 " + k, "mtools 3.9.9 to 4.0.32", "Rm", Needs({"mformat"}),
                        [kb](const std::string& p) { return Mformat(p, kb); }});
    }
    makers.push_back({"mformat -B over a mkfs.fat sector", "mkfs.fat 4.2", "Rm", Needs({"mkfs.fat", "mformat"}),
                      [src](const std::string& p) { return Mkfs(src, 1440) && Mformat(p, 720, src); }});
    for (const int kb : {360, 720, 1200, 1440, 2880}) {
      const std::string k = std::to_string(kb);
      makers.push_back({"syslinux over mkfs.fat " + k, "SYSLINUX 6.04", "Rm St", Needs({"mkfs.fat", "syslinux"}),
                        [kb](const std::string& p) { return Mkfs(p, kb) && Syslinux(p); }});
      makers.push_back({"syslinux over mformat " + k, "SYSLINUX 6.04", "Rm", Needs({"mformat", "syslinux"}),
                        [kb](const std::string& p) { return Mformat(p, kb) && Syslinux(p); }});
    }
    makers.push_back({"mformat -B over a syslinux sector", "SYSLINUX 6.04", "Rm St",
                      Needs({"mkfs.fat", "mformat", "syslinux"}),
                      [src](const std::string& p) { return Mkfs(src, 1440) && Syslinux(src) && Mformat(p, 720, src); }});
    // Every option of syslinux --install that could change the boot sector, over both
    // formatters, on every diskette size.
    for (const int kb : {160, 180, 320, 360, 720, 1200, 1440, 2880})
      for (const std::string formatter : {"mkfs.fat", "mformat"})
        for (const std::string options : {"-s", "-r", "-s -r", "-d /boot", "-d /boot -s", "-d /boot -r", "-d /boot -s -r", ""})
          makers.push_back({"syslinux --install " + options + " over " + formatter + " " + std::to_string(kb),
                            "SYSLINUX 6.04", std::nullopt, Needs({formatter, "syslinux", "mmd"}),
                            [kb, formatter, options](const std::string& p) {
                              return (formatter == "mkfs.fat" ? Mkfs(p, kb) : Mformat(p, kb)) && Syslinux(p, options);
                            },
                            true});
    for (const int kb : {720, 1440}) {
      makers.push_back({"GRUB Legacy setup (fd0) " + std::to_string(kb), "GRUB Legacy 0.97", "Rm Ir",
                        Needs({"mkfs.fat", "mmd", "grub"}, {kStage1, kStage2}),
                        [kb](const std::string& p) { return GrubLegacy(p, kb); }});
      makers.push_back({"GRUB 2 boot.img " + std::to_string(kb), "GRUB 2.06", "Rm Ir St",
                        Needs({"mkfs.fat"}, {kGrub2Boot}), [kb](const std::string& p) { return Grub2(p, kb); }});
    }
    makers.push_back({"memtest86+ ia32 written to a diskette", "memtest86+ 6.10", "Ir Be St", Needs({}, {kMemtest}),
                      [](const std::string& p) { return Memtest(p, kMemtest); }});
    makers.push_back({"memtest86+ x64 written to a diskette", "memtest86+ 6.10 x64", "Ir Be St",
                      Needs({}, {kMemtest64}), [](const std::string& p) { return Memtest(p, kMemtest64); }});
    return makers;
  }

  // Makes every image that this machine's tools can make; the rest are named in `skipped`.
  std::vector<std::pair<Maker, std::string>> MakeAll(std::string& skipped, bool everyOption) {
    std::vector<std::pair<Maker, std::string>> made;
    int n = 0;
    for (const Maker& m : Makers()) {
      if (m.everyOption && !everyOption) continue;
      if (!m.missing.empty()) {
        skipped += m.what + " (" + m.missing + " missing); ";
        continue;
      }
      const std::string path = dir.File("img" + std::to_string(n++) + ".img");
      EXPECT_TRUE(m.make(path)) << m.what;
      made.emplace_back(m, path);
    }
    return made;
  }

  nlohmann::json Json(const std::string& path, const TriageOptions& o = {}) {
    records.push_back(JsonLine(TriageImage(path, "x.img", o)));
    return nlohmann::json::parse(records.back());
  }
  void TearDown() override {
    if (!records.empty()) {
      EXPECT_EQ(test::CheckRecords(records).faults, "");
    }
  }

  test::TempDir dir;
  std::vector<std::string> records;
};

TEST_F(KnownCode, EveryBootSectorOfTheFreeToolsIsNamedAndClean) {
  std::string skipped;
  const auto made = MakeAll(skipped, true);
  if (made.empty()) GTEST_SKIP() << "none of the tools is installed: " << skipped;
  TriageOptions strict;
  strict.strict = true;
  for (const auto& [m, path] : made) {
    const nlohmann::json j = Json(path);
    EXPECT_EQ(j["knownBootCode"], m.knownAs) << m.what;
    EXPECT_EQ(j["status"], "clean") << m.what;
    EXPECT_TRUE(j["finding"].is_null()) << m.what;
    EXPECT_FALSE(j["searched"].get<bool>()) << m.what;
    // The disinfector knows the code too; --strict judges it by the heuristics alone,
    // and flags alone, with no signature, are suspicious rather than infected.
    const std::string flags = j["reportText"];
    if (m.flags) {
      EXPECT_EQ(flags, *m.flags) << m.what;
    }
    EXPECT_EQ(j["disinfectorVerdict"], "clean") << m.what;
    const nlohmann::json s = Json(path, strict);
    EXPECT_EQ(s["verdict"], flags.empty() ? "clean" : "suspicious") << m.what;
    EXPECT_EQ(s["knownBootCode"], m.knownAs) << m.what;
  }
  if (!skipped.empty()) std::printf("not made here: %s\n", skipped.c_str());
}

// The bytes inside each tool's code that its installer fills in for each diskette.
const std::map<std::string, std::vector<std::pair<size_t, size_t>>> kPerDisk = {
    {"mtools 3.9.9 to 4.0.32", {{0x1BE, 0x1CE}}},  // a partition entry describing the geometry
    {"SYSLINUX 6.04", {{0x11A, 0x11E}, {0x120, 0x124}}},  // the sector of LDLINUX.SYS
    {"GRUB 2.06", {{0x66, 0x68}}},  // the floppy check a hard disk gets NOPs over
};

TEST_F(KnownCode, OneByteChangedInTheToolsCodeUnnamesIt) {
  std::string skipped;
  const auto made = MakeAll(skipped, false);
  if (made.empty()) GTEST_SKIP() << "none of the tools is installed: " << skipped;
  for (const auto& [m, path] : made) {
    const std::vector<uint8_t> image = test::ReadFile(path);
    const std::vector<uint8_t> sector(image.begin(), image.begin() + 512);
    ASSERT_EQ(KnownBootCode(sector), m.knownAs) << m.what;
    // The code starts where the short jump at offset 0 leads; memtest86+ has none.
    const size_t entry = sector[0] == 0xEB ? size_t(2 + int8_t(sector[1])) : 0;
    const auto perDisk = kPerDisk.count(m.knownAs) ? kPerDisk.at(m.knownAs) : std::vector<std::pair<size_t, size_t>>{};
    for (size_t i = 0; i < 512; ++i) {
      bool filledIn = i >= 2 && i < entry;
      for (const auto& [from, to] : perDisk) filledIn = filledIn || (i >= from && i < to);
      if (filledIn) continue;
      std::vector<uint8_t> changed = sector;
      changed[i] ^= 0x10;
      EXPECT_EQ(KnownBootCode(changed), "") << m.what << " with byte " << i << " changed";
    }
  }
}

TEST_F(KnownCode, ASignaturePlantedIntoKnownCodeStaysInfected) {
  std::string skipped;
  const auto made = MakeAll(skipped, false);
  if (made.empty()) GTEST_SKIP() << "none of the tools is installed: " << skipped;
  const auto& form = InitVirusTable()[16];  // Form.A
  for (const auto& [m, path] : made) {
    std::vector<uint8_t> image = test::ReadFile(path);
    // Into the volume label, which the comparison leaves out; memtest86+ has no
    // parameter block, so there the signature overwrites code.
    const bool label = m.knownAs.rfind("memtest", 0) != 0;
    const size_t at = label ? 43 : 0x100;
    std::copy(form.signature.begin(), form.signature.end(), image.begin() + long(at));
    test::WriteFile(path, image);
    const nlohmann::json j = Json(path);
    EXPECT_EQ(j["status"], "infected") << m.what;
    EXPECT_EQ(j["virus"], "Form.A") << m.what;
    EXPECT_EQ(j["signatureOffset"], at) << m.what;
    if (label) {
      EXPECT_EQ(j["knownBootCode"], m.knownAs) << m.what;
    } else {
      EXPECT_TRUE(j["knownBootCode"].is_null()) << m.what;
    }
  }
}

TEST_F(KnownCode, CuresNeverReplaceKnownCodeNorDoesTheDisinfector) {
  if (const std::string missing = Needs({"mkfs.fat", "syslinux"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  const std::string loader = dir.File("in/syslinux.img");
  const std::string planted = dir.File("in/planted.img");
  std::filesystem::create_directories(dir.File("in"));
  ASSERT_TRUE(Mkfs(loader, 1440) && Syslinux(loader));
  std::vector<uint8_t> bytes = test::ReadFile(loader);
  const auto& form = InitVirusTable()[16];
  std::copy(form.signature.begin(), form.signature.end(), bytes.begin() + 43);
  test::WriteFile(planted, bytes);
  const std::vector<uint8_t> before = test::ReadFile(loader);

  ProcessResult clean = RunProgram({"tsvr-scan", "--cure-to", dir.File("out"), loader});
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  ProcessResult strict = RunProgram({"tsvr-scan", "--json", "--strict", "--cure-to", dir.File("out"), dir.File("in")});
  EXPECT_EQ(strict.exitCode, 1) << strict.out;
  // The run makes DIR at its start; no copy may be in it.
  EXPECT_TRUE(!std::filesystem::exists(dir.File("out")) || std::filesystem::is_empty(dir.File("out")))
      << "a known loader was rewritten";
  const std::vector<std::string> lines = test::Lines(strict.out);
  records.insert(records.end(), lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 4u) << strict.out;  // the run, two images, the summary
  for (size_t i = 1; i < 3; ++i) {
    const nlohmann::json j = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(j["status"], i == 1 ? "infected" : "suspicious") << lines[i];  // planted.img, then syslinux.img
    EXPECT_EQ(j["cureSkipped"], "known boot code: SYSLINUX 6.04") << lines[i];
    EXPECT_TRUE(j["curedTo"].is_null());
  }

  // The disinfector itself: ENTER, N to "Install Tessivar driver?", ESC at the next
  // prompt; unattended, the planted signature is an infection it does not remove.
  ProcessResult byHand = RunProgram({"tsvr", "-a", loader}, "\rn\x1b");
  EXPECT_NE(byHand.out.find("Boot sector is not infected....\n"
                            "Known boot code: SYSLINUX 6.04 (its heuristic flags Rm St are its own).\n"),
            std::string::npos)
      << byHand.out;
  EXPECT_EQ(test::ReadFile(loader), before);
  const std::vector<uint8_t> plantedBefore = test::ReadFile(planted);
  ProcessResult unattended = RunProgram({"tsvr", "-a", planted, "AVD"});
  EXPECT_EQ(unattended.exitCode, 2) << unattended.out;
  EXPECT_NE(unattended.out.find("Known boot code is never replaced.\nWarning! Virus not removed.\n"),
            std::string::npos)
      << unattended.out;
  EXPECT_EQ(test::ReadFile(planted), plantedBefore);
}

// Sector 0 of real diskettes (../shared/bootcode beside the source tree) and the sizes
// of the images each came from, from its sources.tsv.
std::map<std::string, std::set<int>> RealDiskettes(const std::string& dir) {
  std::map<std::string, std::set<int>> sizes;
  std::ifstream in(dir + "/sources.tsv");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string file, kind, origin, where;
    std::getline(fields, file, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, origin, '\t');
    std::getline(fields, where, '\t');
    if (kind != "diskette") continue;
    int c = 40, h = 2, sectors = 9;  // the two real diskettes of the folder are 360 KB
    const size_t at = where.find("C/H/S ");
    if (at != std::string::npos) std::sscanf(where.c_str() + at + 6, "%d/%d/%d", &c, &h, &sectors);
    sizes[file].insert(c * h * sectors / 2);
  }
  return sizes;
}

// Laid over a FAT12 image of its format, every real system's sector is clean and named
// as the scan names it; code the table does not know (self-booting games, other systems'
// loaders) is at most a heuristic finding, never an infection by a signature.
TEST_F(KnownCode, RealDiskettesAreNeverInfected) {
  const char* source = std::getenv("TSVR_SOURCE");
  const std::string shared = std::string(source ? source : ".") + "/../shared/bootcode";
  if (!std::filesystem::exists(shared + "/sources.tsv")) GTEST_SKIP() << "no ../shared/bootcode beside the source tree";
  if (!Installed("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
  const auto diskettes = RealDiskettes(shared);
  ASSERT_GE(diskettes.size(), 75u);
  // No system wrote these: Infocom's and Microsoft's self-booting games, CP/M-86 and
  // Xenix loaders, a CP/M-86 data disk.
  const std::set<std::string> notSystems = {
      "diskette/pcjs-003dec01c528731d.bin", "diskette/pcjs-875233e06ea07ee2.bin", "diskette/pcjs-43be232c13d9d487.bin",
      "diskette/pcjs-6e4bd510459732db.bin", "diskette/pcjs-44f6900f95939f76.bin", "diskette/pcjs-69f45e11162221d0.bin",
      "diskette/pcjs-d4349e89b7ac6182.bin"};
  int n = 0;
  for (const auto& [file, sizes] : diskettes) {
    const std::vector<uint8_t> sector = test::ReadFile(shared + "/" + file);
    ASSERT_EQ(sector.size(), 512u) << file;
    const std::string_view known = KnownBootCode(sector);
    EXPECT_EQ(known.empty(), notSystems.count(file) == 1) << file << " is " << (known.empty() ? "unknown" : known);
    for (const int kb : sizes) {
      const std::string path = dir.File("real" + std::to_string(n++) + ".img");
      ASSERT_TRUE(Mkfs(path, kb)) << file << " " << kb;
      std::vector<uint8_t> image = test::ReadFile(path);
      std::copy(sector.begin(), sector.end(), image.begin());
      test::WriteFile(path, image);
      const nlohmann::json j = Json(path);
      const std::string what = file + " over " + std::to_string(kb) + " KB";
      EXPECT_TRUE(j["virus"].is_null()) << what;
      const std::string status = j["status"];
      // A 160 or 320 KB diskette whose sector lacks 55 AA has its format probed by
      // reading sector 11 of an 8-sector track, which is a disk error for now.
      const bool probed = (kb == 160 || kb == 320) && !(sector[510] == 0x55 && sector[511] == 0xAA);
      if (!known.empty()) {
        EXPECT_EQ(j["knownBootCode"], known) << what;
        EXPECT_TRUE(status == "clean" || (probed && status == "error")) << what << ": " << status;
      } else {
        EXPECT_TRUE(j["knownBootCode"].is_null()) << what;
        // Heuristic flags alone on code nobody knows: suspicious, never infected.
        EXPECT_TRUE(status == "suspicious" || status == "clean" || (probed && status == "error"))
            << what << ": " << status;
      }
    }
  }
}

}  // namespace
}  // namespace tsvr
