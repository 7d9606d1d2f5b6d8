// SPDX-License-Identifier: MIT
// Diskettes with byte patterns planted where the triage judges sectors: in sector 0, in
// an original a virus moved into a cluster marked bad and scrambled, and in an infected
// copy in the root directory; made by mkfs.fat, and packed into containers by the real
// tools, for the tests of --rules, --extract and --premis.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/disk_state.h"
#include "tests/support/process.h"

namespace tsvr::test {

inline constexpr const char* kPlant = "TSVR-RESEARCH-PLANT";  // in the original (and in s0.img's sector 0)
inline constexpr const char* kCopyPlant = "TSVR-COPY-PLANT";  // in the infected copy only
inline constexpr int kPlantAt = 0x120;   // in the zeros behind mkfs.fat's message
inline constexpr int kCopySector = 25;   // in the root directory of a 1.44 MB diskette
inline constexpr int kOriginalSector = 2879;  // where the demo's infection keeps the original

// Whether a tool is on the PATH (with /sbin for mkfs.fat).
bool Have(const std::string& tool);

struct PlantedImages {
  std::vector<uint8_t> clean;   // mkfs.fat, 1.44 MB
  std::vector<uint8_t> s0;      // clean, kPlant at kPlantAt in sector 0
  std::vector<uint8_t> moved;   // Form.A: the original (with kPlant) XORed in the last cluster,
                                // marked bad; kPlant gone from sector 0; an infected copy of
                                // sector 0 with kCopyPlant at logical kCopySector
  Sector movedSector0{}, original{}, infectedCopy{};  // as the triage judges them
};

// The images, or an empty `clean` when mkfs.fat is missing.
PlantedImages MakePlantedImages(const std::string& dir);

// The rules matching kPlant and kCopyPlant, and a rule for each external variable.
std::string PlantRules();

// The image records of a --json run by path, every line checked against the schema.
std::map<std::string, nlohmann::json> ImageRecords(const ProcessResult& r);

std::string Sha256Of(const std::vector<uint8_t>& bytes);

}  // namespace tsvr::test
