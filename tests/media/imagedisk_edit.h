// SPDX-License-Identifier: MIT
// ImageDisk files edited as a damaged diskette's imager would have written them: sector
// records marked bad, or sectors missing from their track. The layout is the one
// media/imagedisk_file.h describes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tsvr::test {

// One sector as the file keeps it: where it is, and its record's type byte.
struct ImdSector {
  int cylinder, head, sector;
  uint8_t type;
};

// Rewrites every sector record through `change`, which gives the new type byte (a
// compressed record stays compressed: the type keeps its evenness), or -1 to leave the
// sector out of its track altogether (its number, its maps and its record).
inline std::vector<uint8_t> RewriteImd(const std::vector<uint8_t>& imd,
                                       const std::function<int(const ImdSector&)>& change) {
  size_t at = size_t(std::find(imd.begin(), imd.end(), 0x1A) - imd.begin()) + 1;
  std::vector<uint8_t> out(imd.begin(), imd.begin() + long(at));
  while (at + 5 <= imd.size()) {
    std::vector<uint8_t> header(imd.begin() + long(at), imd.begin() + long(at + 5));
    const int cyl = header[1], head = header[2] & 0x3F, count = header[3];
    const int maps = 1 + bool(header[2] & 0x80) + bool(header[2] & 0x40);
    const size_t size = size_t(128) << header[4];
    std::vector<std::vector<uint8_t>> map(static_cast<size_t>(maps));
    for (int m = 0; m < maps; ++m)
      map[size_t(m)].assign(imd.begin() + long(at + 5 + size_t(m * count)),
                            imd.begin() + long(at + 5 + size_t((m + 1) * count)));
    at += 5 + size_t(maps * count);
    std::vector<std::vector<uint8_t>> newMap(static_cast<size_t>(maps));
    std::vector<uint8_t> records;
    for (int i = 0; i < count; ++i) {
      const uint8_t type = imd[at];
      const size_t length = type == 0 ? 0 : type % 2 ? size : 1;
      const int now = change(ImdSector{cyl, head, map[0][size_t(i)], type});
      if (now >= 0) {
        for (int m = 0; m < maps; ++m) newMap[size_t(m)].push_back(map[size_t(m)][size_t(i)]);
        uint8_t t = uint8_t(now);
        if (t != type && type != 0 && t != 0 && t % 2 != type % 2) t = uint8_t(t + 1);
        records.push_back(t);
        if (t != 0) records.insert(records.end(), imd.begin() + long(at + 1), imd.begin() + long(at + 1 + length));
      }
      at += 1 + length;
    }
    header[3] = uint8_t(newMap[0].size());
    out.insert(out.end(), header.begin(), header.end());
    for (const auto& m : newMap) out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), records.begin(), records.end());
  }
  return out;
}

// The sector at cylinder/head/sector given `type` (0 no data, 5 a data error, ...).
inline std::vector<uint8_t> MarkImdSector(const std::vector<uint8_t>& imd, int cylinder, int head, int sector,
                                          uint8_t type) {
  return RewriteImd(imd, [&](const ImdSector& s) {
    return s.cylinder == cylinder && s.head == head && s.sector == sector ? int(type) : int(s.type);
  });
}

// The sector left out of its track, as a track read without that sector's ID.
inline std::vector<uint8_t> LeaveOutImdSector(const std::vector<uint8_t>& imd, int cylinder, int head, int sector) {
  return RewriteImd(imd, [&](const ImdSector& s) {
    return s.cylinder == cylinder && s.head == head && s.sector == sector ? -1 : int(s.type);
  });
}

// The sector numbers on each track, in file order: (cylinder, head) -> numbers.
inline std::vector<std::pair<std::pair<int, int>, std::vector<int>>> ImdTrackIds(const std::vector<uint8_t>& imd) {
  std::vector<std::pair<std::pair<int, int>, std::vector<int>>> tracks;
  RewriteImd(imd, [&](const ImdSector& s) {
    if (tracks.empty() || tracks.back().first != std::pair{s.cylinder, s.head})
      tracks.push_back({{s.cylinder, s.head}, {}});
    tracks.back().second.push_back(s.sector);
    return int(s.type);
  });
  return tracks;
}

}  // namespace tsvr::test
