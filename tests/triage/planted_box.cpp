// SPDX-License-Identifier: MIT
// The planted diskettes of the rules, extraction and PREMIS tests.
#include "tests/triage/planted_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/triage/schema_check.h"
#include "tools/demo_disk.h"
#include "triage/inputs/image_hash.h"

namespace tsvr::test {
namespace {

// Overwrites bytes in place without the terminating null, so the image keeps its length; the whole
// text must fit behind `at`.
void Plant(std::vector<uint8_t>& image, size_t at, const char* text) {
  std::memcpy(image.data() + at, text, std::strlen(text));
}

Sector SectorOf(const std::vector<uint8_t>& image, int logical) {
  Sector s;
  std::copy_n(image.begin() + logical * 512, 512, s.begin());
  return s;
}

}  // namespace

bool Have(const std::string& tool) {
  return Shell("PATH=$PATH:/usr/sbin:/sbin command -v " + tool + " >/dev/null 2>&1") == 0;
}

PlantedImages MakePlantedImages(const std::string& dir) {
  PlantedImages p;
  const std::string path = dir + "/made.img";
  // mkfs.fat -C creates the file itself and fails if it exists, so a directory serves for one call
  // only. 1440 blocks of 1024 bytes give the 1474560 bytes of the diskette, and -i fixes the
  // volume ID.
  if (Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -i 1234ABCD " + path + " 1440 >/dev/null 2>&1") != 0)
    return p;
  p.clean = ReadFile(path);
  p.s0 = p.clean;
  Plant(p.s0, kPlantAt, kPlant);
  p.moved = p.s0;
  // Must be taken before PlantInfection changes sector 0, while that still holds the boot sector
  // with kPlant.
  p.original = SectorOf(p.moved, 0);
  demo::Planted planted;
  EXPECT_EQ(demo::PlantInfection(p.moved, demo::Scheme::SingleByteKey, 17, planted), "");
  EXPECT_EQ(planted.logicalSector, kOriginalSector);
  // Zeros go back over the pattern, so a match on kPlant has to come from the moved original and
  // not from sector 0.
  std::fill_n(p.moved.begin() + kPlantAt, std::strlen(kPlant), 0);
  p.movedSector0 = SectorOf(p.moved, 0);
  // Built after the wipe, so the copy carries kCopyPlant and no kPlant, while movedSector0 carries
  // neither. It lands at byte 25 * 512 = 12800.
  p.infectedCopy = p.movedSector0;
  std::memcpy(p.infectedCopy.data() + kPlantAt, kCopyPlant, std::strlen(kCopyPlant));
  std::copy(p.infectedCopy.begin(), p.infectedCopy.end(), p.moved.begin() + kCopySector * 512);
  return p;
}

std::string PlantRules() {
  // The PREMIS test expects the text "5 YARA rules", so adding or removing a rule here changes
  // that count too.
  return std::string("rule Planted : research plant {\n"
                     "  meta: author = \"tests\" version = 2 reviewed = true\n"
                     "  strings: $p = \"") + kPlant + "\"\n  condition: $p\n}\n"
         "rule CopyMark {\n  strings: $c = \"" + kCopyPlant + "\"\n  condition: $c\n}\n"
         // Notes that say which of the triage's facts reached the rules.
         "rule WhereOriginal { meta: severity = \"info\" condition: tsvr_sector == \"original\" and "
         "tsvr_format == \"1.44 MB\" and tsvr_class == \"standard\" and tsvr_virus == \"Form.A\" }\n"
         "rule InImageDisk { meta: severity = \"note\" condition: tsvr_sector == \"sector0\" and "
         "tsvr_container == \"ImageDisk\" }\n"
         "rule KnownCode { meta: severity = \"INFO\" condition: tsvr_known_code == \"mkfs.fat 4.2\" }\n";
}

std::map<std::string, nlohmann::json> ImageRecords(const ProcessResult& r) {
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_EQ(CheckRecords(lines).faults, "");
  std::map<std::string, nlohmann::json> records;
  for (const std::string& line : lines) {
    nlohmann::json j = nlohmann::json::parse(line);
    // A second record for the same path would replace the first.
    if (j["record"] == "image") records[j["path"]] = j;
  }
  return records;
}

std::string Sha256Of(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes); }

}  // namespace tsvr::test
