// SPDX-License-Identifier: MIT
// Hard disks for the tests.
#include "tests/triage/harddisk/hard_disk_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr::test {
namespace {

// Builds partitioned FAT disk images with command-line tools, reads their tables back, and plants
// infections by rewriting single sectors in place; a disk held in memory serves reads with chosen
// faults. MakeDisk comes first, and Partitions then gives the start and size that FsckClean and
// InfectPartitionAsForm need. Paths reach the shell in single quotes, so they must not contain
// one.
std::string Q(const std::string& s) { return "'" + s + "'"; }

uint32_t Get16(const Sector& s, size_t at) { return uint32_t(s[at] | s[at + 1] << 8); }
// Little-endian, low word first. Get16 returns an unsigned value, so the shift by 16 cannot run
// into a sign bit.
uint32_t Get32(const Sector& s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

// Output of a shell command line, and whether it succeeded.
bool Capture(const std::string& command, std::string* out) {
  TempDir dir;
  // Error output is captured too, so a warning from sfdisk would end up in the text that
  // Partitions parses and make it return an empty map.
  const int rc = Shell(command + " >" + Q(dir.File("out")) + " 2>&1");
  const std::vector<uint8_t> bytes = ReadFile(dir.File("out"));
  if (out) out->assign(bytes.begin(), bytes.end());
  return rc == 0;
}

}  // namespace

SectorRead MemoryHardDisk::Read(uint64_t first, uint32_t count, uint8_t* buffer) {
  // Counts refused and failing reads as well as good ones.
  ++reads;
  if (count > kMaxSectorsPerRead || first + count > sectorCount()) return SectorRead::NotFound;
  // The lowest faulty sector decides the result: with faults at 5 and 7, a read of 4 to 8 returns
  // the one for 5. The buffer is then left untouched.
  for (uint64_t lba = first; lba < first + count; ++lba)
    if (auto f = faults.find(lba); f != faults.end()) return f->second;
  std::memcpy(buffer, bytes.data() + first * 512, size_t(count) * 512);
  return SectorRead::Good;
}

bool MakeDisk(const std::string& path, uint64_t bytes, const std::vector<std::string>& sfdisk,
              const std::map<int, int>& fat) {
  // The doubled backslash leaves \n for the shell's printf to expand. The script is printf's
  // format string, so a partition line must not hold a percent sign or a single quote.
  std::string script = "label: dos\\nlabel-id: 0x5eed0001\\n";
  for (const std::string& line : sfdisk) script += line + "\\n";
  // Removing the file first makes truncate start from nothing, so the new disk reads as zeros
  // outside what the tools write.
  if (Shell("rm -f " + Q(path) + " && truncate -s " + std::to_string(bytes) + " " + Q(path)) != 0 ||
      Shell("printf '" + script + "' | sfdisk -q " + Q(path) + " >/dev/null") != 0)
    return false;
  const auto parts = Partitions(path);
  for (const auto& [number, bits] : fat) {
    const auto p = parts.find(number);
    if (p == parts.end()) return false;
    // mkfs.fat counts blocks of 1024 bytes, the table sectors of 512.
    const std::string size = std::to_string(p->second.size / 2);
    // The smallest clusters the FAT's size allows, so that small partitions still make
    // FAT16 and FAT32 (FAT12 takes what mkfs.fat picks).
    uint64_t perCluster = 1;
    while (bits == 16 && p->second.size / perCluster >= 65500) perCluster *= 2;
    const std::string options = "-F " + std::to_string(bits) + (bits == 12 ? "" : " -s " + std::to_string(perCluster)) + " ";
    if (Shell("mkfs.fat --offset " + std::to_string(p->second.start) + " " + options + "-i 5EED000" +
              std::to_string(number) + " " + Q(path) + " " + size + " >/dev/null 2>&1") != 0)
      return false;
  }
  return true;
}

std::map<int, DiskPartition> Partitions(const std::string& path) {
  std::string out;
  std::map<int, DiskPartition> parts;
  if (!Capture("sfdisk --json " + Q(path), &out)) return parts;
  const auto json = nlohmann::json::parse(out, nullptr, false);
  if (json.is_discarded()) return parts;
  for (const auto& p : json["partitiontable"]["partitions"]) {
    const std::string node = p["node"];
    DiskPartition d;
    // sfdisk names a partition by the path and its number, so disk.img1 leaves "1". The path must
    // not end in a digit: sfdisk then puts a p before the number, and stoi throws.
    d.number = std::stoi(node.substr(path.size()));
    d.start = p["start"];
    d.size = p["size"];
    d.type = std::stoi(p["type"].get<std::string>(), nullptr, 16);
    parts[d.number] = d;
  }
  return parts;
}

bool FsckClean(const std::string& path, const DiskPartition& p, std::string* output) {
  TempDir dir;
  const std::string part = dir.File("part.img");
  // Works on a copy of the partition alone, as fsck.fat expects the file system at the start of
  // its file.
  if (Shell("dd if=" + Q(path) + " of=" + Q(part) + " bs=512 skip=" + std::to_string(p.start) +
            " count=" + std::to_string(p.size) + " status=none") != 0)
    return false;
  return Capture("fsck.fat -n " + Q(part), output);
}

Sector ReadSectorAt(const std::string& path, uint64_t lba) {
  Sector s{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A failed or short read gives zeros, which a caller cannot tell from a blank sector.
    if (pread(fd, s.data(), 512, off_t(lba * 512)) != 512) s.fill(0);
    close(fd);
  }
  return s;
}

void WriteSectorAt(const std::string& path, uint64_t lba, const Sector& sector) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (pwrite(fd, sector.data(), 512, off_t(lba * 512)) != 512) std::perror("pwrite");
  close(fd);
}

// A keptAt of 0 stores no copy of the original, so only the returned sector still holds it.
Sector InfectMbr(const std::string& path, int virusIndex, uint64_t keptAt, ScrambleScheme scheme) {
  const Sector original = ReadSectorAt(path, 0);
  if (keptAt != 0) WriteSectorAt(path, keptAt, Scramble(original, scheme));
  WriteSectorAt(path, 0, Infect(original, virusIndex));
  return original;
}

KeptOriginal InfectPartitionAsForm(const std::string& path, const DiskPartition& p, ScrambleScheme scheme) {
  const Sector boot = ReadSectorAt(path, p.start);
  // Sizes come from the boot sector's own fields. The 16-bit FAT size is zero on FAT32, so the
  // partition must be FAT12 or FAT16.
  const uint32_t perCluster = boot[13], reserved = Get16(boot, 14), fats = boot[16];
  const uint32_t perFat = Get16(boot, 22), rootSectors = (Get16(boot, 17) * 32 + 511) / 512;
  const uint32_t total = Get16(boot, 19) ? Get16(boot, 19) : Get32(boot, 32);
  const uint32_t dataStart = reserved + fats * perFat + rootSectors;
  // Clusters are numbered from 2. With 2880 sectors, data from 33 and one sector per cluster there
  // are 2847 clusters, and the last is 2848.
  const uint32_t clusters = (total - dataStart) / perCluster, last = clusters + 1;
  const bool fat12 = clusters < 4085;
  // The last cluster is marked bad in each FAT, so that the copies still agree.
  for (uint32_t copy = 0; copy < fats; ++copy) {
    const uint64_t fatStart = p.start + reserved + copy * perFat;
    const uint64_t at = fat12 ? last + last / 2 : uint64_t(last) * 2;
    Sector s = ReadSectorAt(path, fatStart + at / 512);
    // A FAT12 entry can straddle two sectors: entry 341 starts at byte 511.
    Sector next = ReadSectorAt(path, fatStart + at / 512 + 1);
    auto byte = [&](uint64_t i) -> uint8_t& { return i < 512 ? s[size_t(i)] : next[size_t(i - 512)]; };
    const uint64_t o = at % 512;
    if (!fat12) {
      byte(o) = 0xF7, byte(o + 1) = 0xFF;
    } else if (last & 1) {
      // An odd entry shares its first byte with the entry before it, an even one its second byte
      // with the entry after, so the neighbour's half is kept while FF7 is stored.
      byte(o) = uint8_t((byte(o) & 0x0F) | 0x70), byte(o + 1) = 0xFF;
    } else {
      byte(o) = 0xF7, byte(o + 1) = uint8_t((byte(o + 1) & 0xF0) | 0x0F);
    }
    WriteSectorAt(path, fatStart + at / 512, s);
    WriteSectorAt(path, fatStart + at / 512 + 1, next);
  }
  // In the example above this is 33 + 2846 = 2879, the partition's last sector.
  KeptOriginal kept{p.start + dataStart + uint64_t(last - 2) * perCluster, boot};
  WriteSectorAt(path, kept.lba, Scramble(boot, scheme));
  WriteSectorAt(path, p.start, Infect(boot, kFormA));
  return kept;
}

bool Have(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

}  // namespace tsvr::test
