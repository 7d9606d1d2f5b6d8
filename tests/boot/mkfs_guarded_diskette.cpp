// SPDX-License-Identifier: MIT
// The hand-guarded mkfs.fat diskette of the real-BIOS boots.
#include "tests/boot/mkfs_guarded_diskette.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "guard/boot/boot_images.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

// Reads a little-endian field; the caller makes sure that at + 1 is inside the buffer.
uint16_t Read16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

// A file that cannot be opened gives an empty vector, not an error, so callers check the size.
std::vector<uint8_t> ReadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool MakeGuardedMkfsDiskette(const std::string& path, uint32_t* start, std::string* error) {
  const std::string mkfs = "mkfs.fat -C -F 12 -i 2A2A2A2A " + path + " 1440 >/dev/null";
  if (std::system(mkfs.c_str()) != 0) {
    *error = "mkfs.fat (dosfstools) is needed";
    return false;
  }
  std::vector<uint8_t> disk = ReadImage(path);
  // Demands exactly 1,474,560 bytes, which also rules out a failed read before the fixed offsets
  // below are used.
  if (disk.size() != 1440u * 1024) {
    *error = "mkfs.fat made " + std::to_string(disk.size()) + " bytes";
    return false;
  }
  // Reserved sectors, the FATs, the root directory.
  *start = Read16(disk, 14) + disk[16] * Read16(disk, 22) + Read16(disk, 17) / 16u;
  std::vector<uint8_t> loader(LoaderImage().begin(), LoaderImage().end());
  // The loader takes over the parameter block mkfs.fat wrote, so boot sector and file system agree
  // on the geometry.
  std::copy_n(disk.begin() + kLoaderParamBlock, kLoaderParamBlockSize,
              loader.begin() + kLoaderParamBlock);
  // The start sector is stored low byte first, as in the installed loader.
  loader[kLoaderGuardStartSector] = static_cast<uint8_t>(*start);
  loader[kLoaderGuardStartSector + 1] = static_cast<uint8_t>(*start >> 8);
  auto file = disk.begin() + *start * 512;
  std::ranges::copy(ResidentImage(), file);
  // Saves mkfs.fat's boot sector while it is still in sector 0; the last copy below overwrites it,
  // so this order must stay.
  std::copy_n(disk.begin(), 512, file + kGuardSavedBootSector * 512);
  std::ranges::copy(loader, file + kGuardLoaderCopySector * 512);
  std::ranges::copy(loader, disk.begin());
  // Replaces the whole file at the same path; until here the changes exist only in memory.
  WriteImage(path, disk);
  return true;
}

}  // namespace tsvr::test
