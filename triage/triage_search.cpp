// SPDX-License-Identifier: MIT
// Finding the original for the report.
#include "triage/triage_search.h"

#include <algorithm>

#include "cure/find_original.h"
#include "scan/verdict.h"
#include "triage/inputs/image_hash.h"
#include "triage/report/report_format.h"

namespace tsvr {

OriginalSearch SearchForTriage(TriageMachine& machine, ImageReport& report) {
  report.searched = true;
  const OriginalSearch search = FindOriginalBootSector(machine.run());
  report.searchTerminated = search.terminated;
  if (search.relocated.relocatedInfected)
    report.relocatedInfectedReport =
        std::string(TrimmedFlagsText(search.relocated.relocatedFlagsText));
  if (!search.found) return search;
  FoundOriginal o;
  o.logicalSector = search.logicalSector;
  o.cylinder = search.location.cylinder;
  o.head = search.location.head;
  o.sector = search.location.sector;
  // Where the sector lies in the image file: the image's own geometry, whatever its
  // boot sector claims.
  const Geometry& g = machine.diskette()->geometry();
  o.byteOffset = g.Offset(o.cylinder, o.head, o.sector).value_or(uint64_t(o.logicalSector) * 512);
  o.scheme = SchemeName(search.unscrambled.scheme);
  o.key = search.unscrambled.key;
  o.area = search.place == OriginalPlace::BadCluster ? "bad-cluster" : "system-area";
  o.sha256 = Sha256Hex(search.original);
  report.original = o;
  return search;
}

}  // namespace tsvr
