// SPDX-License-Identifier: MIT
// Writing the sectors judged below --extract DIR.
#include "triage/cure/extract_sectors.h"

#include <algorithm>

#include "triage/inputs/image_hash.h"

namespace tsvr {

std::string ExtractName(const std::string& path, const MemberDiskette& diskette, const std::string& relative,
                        const std::string& sector) {
  std::string name = relative;
  if (diskette.stored && diskette.name.size() > path.size()) {
    std::string inner = diskette.name.substr(path.size());
    std::replace(inner.begin(), inner.end(), '!', '/');
    name += inner;
  }
  return name + "." + sector + ".bin";
}

std::vector<PreparedCopy> PrepareExtracts(const std::string& path, const MemberDiskette& diskette,
                                          const std::string& relative, const std::string& dir,
                                          ImageReport& r) {
  std::vector<PreparedCopy> copies;
  if (r.judged.empty()) return copies;
  // The files take the input's permission bits: a sector is as private as its image.
  const InputFile input = ReadInputIdentity(path);
  if (!input.error.empty()) {
    r.extractError = input.error;
    return copies;
  }
  for (const JudgedBytes& sector : r.judged) {
    const std::vector<uint8_t> bytes(sector.bytes.begin(), sector.bytes.end());
    // The records of a hard disk share its file: a partition's sectors are named after it.
    const std::string name = r.partition ? "p" + std::to_string(r.partition) + "." + sector.name : sector.name;
    PreparedCopy copy = PrepareCopy(bytes, input, dir, ExtractName(path, diskette, relative, name));
    if (!copy.ready()) {
      r.extractError = copy.error();
      return {};
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

void PlaceExtracts(std::vector<PreparedCopy>& copies, CureTargets& targets, bool overwrite, ImageReport& r) {
  for (size_t i = 0; i < copies.size() && i < r.judged.size(); ++i) {
    PreparedCopy& copy = copies[i];
    if (r.extractError.empty()) {
      if (std::string error = targets.Place(copy, overwrite); !error.empty())
        r.extractError = error;
      else
        r.extracted.push_back({r.judged[i].name, copy.dest(), Sha256Hex(r.judged[i].bytes)});
    }
    copy.Discard();
  }
  copies.clear();
}

}  // namespace tsvr
