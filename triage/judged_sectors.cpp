// SPDX-License-Identifier: MIT
// Matching and keeping the sectors a triage judges.
#include "triage/judged_sectors.h"

#include "disk/boot_sector.h"
#include "disk/transfer.h"
#include "scan/unscramble.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

constexpr int kFirstSearched = 2;  // as the search: logical 1 starts FAT copy 1
constexpr int kMaxBadReads = 4;    // the search ends at the fourth failed read

std::string_view ClassWord(int diskClass) {
  switch (diskClass) {
    case disk_class::kStandard: return "standard";
    case disk_class::kBadParameters: return "nonstandard";
    case disk_class::kNoSignature: return "damaged";
    case disk_class::kUnreadable: return "unreadable";
  }
  return "";
}

void ApplyEffect(const RuleMatch& m, ImageReport& r) {
  if (m.effect == RuleEffect::Note) return;
  if (m.effect == RuleEffect::Infected) {
    // The first rule that made it infected names it, unless a signature does.
    if (r.virus.empty() && (r.suspicious || r.ruleFinding.empty() || r.verdict != verdict::kInfected))
      r.ruleFinding = m.rule;
    r.verdict = verdict::kInfected;
    r.suspicious = false;
  } else if (r.verdict != verdict::kInfected) {
    r.verdict = verdict::kInfected;
    r.suspicious = true;
    r.ruleFinding = m.rule;
  }
}

void Judge(const JudgedBytes& sector, ImageReport& r, const TriageOptions& options) {
  if (options.rules) ApplyRules(*options.rules, sector, r);
  if (options.keepSectors) r.judged.push_back(sector);
}

// One sector of the search's walk, read as the search reads it; false when it could
// not be read.
bool ReadLogical(TriageMachine& m, int logical, Sector& into) {
  const Chs chs = LogicalToChs(m.run(), logical);
  DisketteMedium& disk = *m.diskette();
  const auto offset = disk.geometry().Offset(chs.cylinder, chs.head, chs.sector);
  return offset && disk.ReadSectors(*offset, into.data(), into.size()) == SectorRead::Good;
}

// Examines a sector as the search does: 1 when it is the infected copy (in `into`),
// -1 when it is the clean original (the search ended there), else 0.
int Examine(Sector& s, RelocatedReport& seen) {
  UnscrambleSector(s);
  if (TestCandidateSector(s, seen) == 1) return -1;
  return seen.relocatedInfected ? 1 : 0;
}

}  // namespace

void ApplyRules(const RuleSet& rules, const JudgedBytes& sector, ImageReport& r) {
  SectorFacts facts;
  facts.sector = sector.role.empty() ? sector.name : sector.role;
  facts.format = r.format;
  facts.container = r.container;
  facts.diskClass = ClassWord(r.diskClass);
  facts.knownCode = r.knownBootCode;
  facts.virus = r.virus;
  std::string error;
  std::vector<RuleMatch> matches = rules.Match(sector.bytes, facts, error);
  if (!error.empty() && r.rulesError.empty()) r.rulesError = sector.name + ": " + error;
  for (RuleMatch& m : matches) {
    m.sector = sector.name;
    ApplyEffect(m, r);
    r.ruleMatches.push_back(std::move(m));
  }
}

void JudgeBootSector(TriageMachine& m, ImageReport& r, const TriageOptions& options) {
  if (!r.scanned || (!options.rules && !options.keepSectors)) return;
  JudgedBytes sector{"sector0", {}};
  std::copy_n(m.run().disk.scanBuffer.begin(), 512, sector.bytes.begin());
  Judge(sector, r, options);
}

void JudgeFoundSectors(TriageMachine& m, const OriginalSearch& search, ImageReport& r,
                       const TriageOptions& options) {
  if (!options.rules && !options.keepSectors) return;
  if (search.found) Judge({"original", search.original}, r, options);
  if (search.relocated.relocatedInfected)
    if (const std::optional<Sector> copy = FindInfectedCopy(m)) Judge({"infected-copy", *copy}, r, options);
}

std::optional<Sector> FindInfectedCopy(TriageMachine& m) {
  Run& run = m.run();
  RelocatedReport seen;
  Sector s{};
  int badReads = 0;
  for (int logical = kFirstSearched; logical <= LastOfSystemAreaSearched(run); ++logical) {
    if (!ReadLogical(m, logical, s)) {
      if (++badReads == kMaxBadReads) return std::nullopt;
      continue;
    }
    if (const int e = Examine(s, seen); e != 0) return e == 1 ? std::optional(s) : std::nullopt;
  }
  if (run.disk.diskClass != disk_class::kStandard) return std::nullopt;
  const int32_t last = int32_t(run.disk.clusterCount) + 1;
  const int perCluster = SectorsPerCluster(run.disk.bootSector);
  if (last < 2) return std::nullopt;
  for (uint32_t c = NextBadCluster(run.disk.fat1, 2, uint32_t(last)); c != 0;
       c = c == uint32_t(last) ? 0 : NextBadCluster(run.disk.fat1, c + 1, uint32_t(last))) {
    const int first = int(c - 2) * perCluster + int(run.disk.dataStart);
    for (int logical = first; logical < first + perCluster; ++logical) {
      // A failed read in a bad cluster is examined all the same, as the search does.
      s.fill(0);
      ReadLogical(m, logical, s);
      if (const int e = Examine(s, seen); e != 0) return e == 1 ? std::optional(s) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tsvr
