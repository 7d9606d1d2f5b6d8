// SPDX-License-Identifier: MIT
// Boot sectors that free formatters and boot loaders write, made with the real tools:
// the triage names their code and calls it clean, a signature planted into them stays
// an infection, a cure never replaces them, and the disinfector keeps its own verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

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
  std::string flags;       // the disinfector's report text on it, "" when it scans clean
  std::string missing;     // a tool or file this way needs that is not here, or empty
  std::function<bool(const std::string&)> make;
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
bool Syslinux(const std::string& path) { return Shell("syslinux --install " + Q(path)) == 0; }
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
      makers.push_back({"mformat -N 0812CD21 " + k, "mformat 4.0.32", "Rm", Needs({"mformat"}),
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
  std::vector<std::pair<Maker, std::string>> MakeAll(std::string& skipped) {
    std::vector<std::pair<Maker, std::string>> made;
    int n = 0;
    for (const Maker& m : Makers()) {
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
  const auto made = MakeAll(skipped);
  if (made.empty()) GTEST_SKIP() << "none of the tools is installed: " << skipped;
  TriageOptions strict;
  strict.strict = true;
  for (const auto& [m, path] : made) {
    const nlohmann::json j = Json(path);
    EXPECT_EQ(j["knownBootCode"], m.knownAs) << m.what;
    EXPECT_EQ(j["status"], "clean") << m.what;
    EXPECT_TRUE(j["finding"].is_null()) << m.what;
    EXPECT_FALSE(j["searched"].get<bool>()) << m.what;
    // The disinfector knows the code too; --strict judges it by the heuristics alone.
    EXPECT_EQ(j["reportText"], m.flags) << m.what;
    EXPECT_EQ(j["disinfectorVerdict"], "clean") << m.what;
    const nlohmann::json s = Json(path, strict);
    EXPECT_EQ(s["verdict"], m.flags.empty() ? "clean" : "infected") << m.what;
    EXPECT_EQ(s["knownBootCode"], m.knownAs) << m.what;
  }
  if (!skipped.empty()) std::printf("not made here: %s\n", skipped.c_str());
}

TEST_F(KnownCode, ASignaturePlantedIntoKnownCodeStaysInfected) {
  std::string skipped;
  const auto made = MakeAll(skipped);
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
  ASSERT_EQ(lines.size(), 3u) << strict.out;
  for (size_t i = 1; i < 3; ++i) {
    const nlohmann::json j = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(j["status"], "infected") << lines[i];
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

}  // namespace
}  // namespace tsvr
