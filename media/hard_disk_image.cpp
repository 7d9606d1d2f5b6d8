// SPDX-License-Identifier: MIT
// Hard disks kept as raw files, and the partition table test that tells one from a diskette.
#include "media/hard_disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tsvr {
namespace {

// Decides from sector 0 and a possible footer whether a raw file is a partitioned hard disk, and
// serves its sectors if so. OpenRawHardDisk reads the first and last 512 bytes and passes them to
// RawHardDiskLayout, which sets the trailer apart and asks WhyNoHardDisk about the rest; that runs
// WhyNotPartitioned, and runs it again with a larger size if an entry ends beyond the disk. These
// tests return a reason, or nullopt for success, so a value means no. The layout then bounds what
// RawHardDisk reads.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a top byte of 80h or more shifted by 24 would not
// fit a signed int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

bool Signed(std::span<const uint8_t, 512> sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// The entry's sectors as they lie on a disk of `sectors` sectors: a protective GPT entry
// of a disk larger than 32 bits of sectors says FFFFFFFFh and means "to the end".
uint64_t EndOf(const PartitionEntry& e, uint64_t sectors) {
  // Added in 64 bits, as start and length may each fill 32 bits and their sum would wrap.
  const uint64_t end = uint64_t(e.firstLba) + e.sectors;
  if (e.type == kGptProtectiveType && e.sectors == 0xFFFFFFFF) return std::min(end, sectors);
  return end;
}

std::optional<std::string> WhyEntryDoesNotFit(const PartitionEntry& e, int index, uint64_t sectors) {
  const std::string which = "partition entry " + std::to_string(index + 1);
  if (e.firstLba == 0) return which + " starts at sector 0";
  if (e.sectors == 0) return which + " holds no sector";
  // WhyNoHardDisk searches for the words "ends beyond the disk" to recognise a disk cut short, so
  // the two texts must change together.
  if (EndOf(e, sectors) > sectors) return which + " ends beyond the disk";
  return std::nullopt;
}

// Sector 0 as the FAT boot sector of a volume that begins there.
bool IsVolumeAtSectorZero(std::span<const uint8_t, 512> sector, uint64_t sectors) {
  if (!HasFatParameterBlock(sector)) return false;
  const uint16_t total16 = Le16(&sector[19]);
  const uint64_t total = total16 ? total16 : Le32(&sector[32]);
  return total <= sectors;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads all of [offset, offset + bytes): Good, NotFound when the file ends first,
// DataError on an error of the file.
SectorRead ReadFully(int fd, uint8_t* buffer, size_t bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes) {
    // pread may give fewer bytes than asked, so the loop goes on from what is done; it leaves the
    // file position alone.
    const ssize_t n = pread(fd, buffer + done, bytes - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SectorRead::DataError;
    if (n == 0) return SectorRead::NotFound;
    done += size_t(n);
  }
  return SectorRead::Good;
}

}  // namespace

// The index is not checked and must be 0 to 3: entry 3 begins at 1EEh and ends at 1FEh, right
// where the 55 AA signature starts.
PartitionEntry ReadPartitionEntry(std::span<const uint8_t, 512> sector, int index) {
  const uint8_t* p = sector.data() + kPartitionTableOffset + kPartitionEntryBytes * size_t(index);
  return {p[0], p[1], Le16(p + 2), p[4], p[5], Le16(p + 6), Le32(p + 8), Le32(p + 12)};
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool HasFatParameterBlock(std::span<const uint8_t, 512> s) {
  const uint16_t bytesPerSector = Le16(&s[11]);
  const uint8_t perCluster = s[13];
  const uint16_t reserved = Le16(&s[14]);
  const uint8_t fats = s[16];
  // A zero in the 16-bit field means that the 32-bit one holds the value, here and for the total.
  // A 1.44 MB diskette has 9 sectors per FAT and 2880 in all, both in the short fields.
  const uint32_t perFat = Le16(&s[22]) ? Le16(&s[22]) : Le32(&s[36]);
  const uint32_t total = Le16(&s[19]) ? Le16(&s[19]) : Le32(&s[32]);
  const uint8_t media = s[21];
  return bytesPerSector >= 512 && bytesPerSector <= 4096 && std::has_single_bit(bytesPerSector) &&
         perCluster != 0 && std::has_single_bit(perCluster) && reserved >= 1 && (fats == 1 || fats == 2) &&
         perFat != 0 && total != 0 && (media == 0xF0 || media >= 0xF8);
}

std::optional<std::string> WhyNotPartitioned(std::span<const uint8_t, 512> sector, uint64_t sectors) {
  if (!Signed(sector)) return "sector 0 does not end 55 AA";
  std::array<PartitionEntry, kPartitionEntries> entries;
  int used = 0;
  for (int i = 0; i < kPartitionEntries; ++i) {
    entries[size_t(i)] = ReadPartitionEntry(sector, i);
    const PartitionEntry& e = entries[size_t(i)];
    // Checked on unused entries too, so that stray bytes in an otherwise empty entry still rule
    // the table out.
    if (e.bootIndicator != 0x00 && e.bootIndicator != 0x80)
      return "partition entry " + std::to_string(i + 1) + " has a boot indicator of neither 00h nor 80h";
    if (!e.used()) continue;
    ++used;
    if (auto why = WhyEntryDoesNotFit(e, i, sectors)) return why;
  }
  if (used == 0) return "sector 0 holds no partition entry";
  for (int i = 0; i < kPartitionEntries; ++i)
    for (int j = i + 1; j < kPartitionEntries; ++j) {
      const PartitionEntry &a = entries[size_t(i)], &b = entries[size_t(j)];
      // The ranges exclude their ends, so neighbours may touch: 63 to 1063 and 1063 to 2063 do not
      // overlap, because 1063 < 1063 is false.
      if (a.used() && b.used() && a.firstLba < EndOf(b, sectors) && b.firstLba < EndOf(a, sectors))
        return "partition entries " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " overlap";
    }
  if (IsVolumeAtSectorZero(sector, sectors)) return "sector 0 is the boot sector of a FAT volume";
  return std::nullopt;
}

std::optional<std::string> WhyNoHardDisk(std::span<const uint8_t, 512> sector, uint64_t sectors, bool* cutShort) {
  if (cutShort) *cutShort = false;
  auto why = WhyNotPartitioned(sector, sectors);
  // Any other reason is final. This one may hide later ones, because the first test stops at the
  // first bad entry; hence the second run below with a size that no entry can exceed.
  if (!why || why->find("ends beyond the disk") == std::string::npos) return why;
  // The largest disk a table can describe: 32 bits of start and of length.
  if (WhyNotPartitioned(sector, uint64_t{1} << 33)) return why;
  uint64_t first = UINT64_MAX;
  for (int i = 0; i < kPartitionEntries; ++i)
    if (const PartitionEntry e = ReadPartitionEntry(sector, i); e.used()) first = std::min<uint64_t>(first, e.firstLba);
  // On a dump of 1000 sectors, a partition of 4000 starting at 63 makes a disk cut short, while
  // one starting at 2048 leaves nothing to read and keeps the reason.
  if (first >= sectors) return why;
  if (cutShort) *cutShort = true;
  return std::nullopt;
}

std::variant<RawDiskLayout, std::string> RawHardDiskLayout(std::span<const uint8_t, 512> first,
                                                           std::span<const uint8_t, 512> last,
                                                           uint64_t fileBytes) {
  RawDiskLayout layout;
  // A fixed VHD is the disk's sectors followed by a footer: "conectix", disk type 2
  // (big-endian, at 60) and the disk's size in bytes (at 48).
  if (fileBytes >= 2 * kHardDiskSectorBytes && std::memcmp(last.data(), "conectix", 8) == 0 &&
      Be32(&last[60]) == 2) {
    // The footer must account for the file exactly: a disk of 10485760 bytes needs a file of
    // 10486272.
    const uint64_t size = Be64(&last[48]);
    if (size + kHardDiskSectorBytes != fileBytes || size % kHardDiskSectorBytes != 0)
      return "its fixed VHD footer gives a size of " + std::to_string(size) + " bytes for a file of " +
             std::to_string(fileBytes);
    layout.fixedVhd = true;
    layout.trailerBytes = kHardDiskSectorBytes;
  } else {
    // A file of 1000700 bytes gives 1954 sectors and a trailer of 252 bytes.
    layout.trailerBytes = uint32_t(fileBytes % kHardDiskSectorBytes);
  }
  layout.sectors = (fileBytes - layout.trailerBytes) / kHardDiskSectorBytes;
  if (layout.sectors < 2) return "it holds fewer than two sectors";
  if (auto why = WhyNoHardDisk(first, layout.sectors, &layout.cutShort)) return *why;
  return layout;
}

RawHardDisk::RawHardDisk(int fd, RawDiskLayout layout) : fd_(fd), layout_(layout) {}

RawHardDisk::~RawHardDisk() {
  if (fd_ >= 0) close(fd_);
}

void RawHardDisk::KnowFirstSectors(std::span<const uint8_t> bytes) {
  // Rounds down to whole sectors and stops at the disk's end, so trailer bytes are not served as
  // sectors: 1300 bytes leave 2 sectors known.
  const uint64_t sectors = std::min<uint64_t>(bytes.size() / kHardDiskSectorBytes, layout_.sectors);
  first_.assign(bytes.begin(), bytes.begin() + long(sectors * kHardDiskSectorBytes));
}

SectorRead RawHardDisk::Read(uint64_t first, uint32_t count, uint8_t* buffer) {
  // The count is compared with what is left after `first`, so no sum can wrap; the test before it
  // keeps that subtraction from going below zero.
  if (count > kMaxSectorsPerRead || first > layout_.sectors || count > layout_.sectors - first)
    return SectorRead::NotFound;
  // A range that lies partly beyond the known sectors is read from the file as a whole.
  if ((first + count) * kHardDiskSectorBytes <= first_.size()) {
    std::copy_n(first_.begin() + long(first * kHardDiskSectorBytes), size_t(count) * kHardDiskSectorBytes, buffer);
    return SectorRead::Good;
  }
  // A file that shrank since it was opened lost its last sectors: they are not there.
  return ReadFully(fd_, buffer, size_t(count) * kHardDiskSectorBytes, first * kHardDiskSectorBytes);
}

uint64_t RawHardDisk::NextDataSector(uint64_t from) {
  if (from >= layout_.sectors) return layout_.sectors;
  if ((from + 1) * kHardDiskSectorBytes <= first_.size()) return from;  // read already: data
  // Moving the file position does no harm, as the reads here use pread.
  const off_t data = lseek(fd_, off_t(from * kHardDiskSectorBytes), SEEK_DATA);
  if (data < 0) return errno == ENXIO ? layout_.sectors : from;  // ENXIO: only a hole is left
  // Data may begin inside a sector, so the offset is rounded down: byte 5000 gives sector 9. The
  // minimum covers data found in the trailer alone, which is past the disk.
  return std::min<uint64_t>(uint64_t(data) / kHardDiskSectorBytes, layout_.sectors);
}

std::vector<uint8_t> RawHardDisk::Trailer() {
  std::vector<uint8_t> bytes(layout_.trailerBytes);
  // A trailer that cannot be read in full comes back empty, the same as no trailer.
  if (!bytes.empty() &&
      ReadFully(fd_, bytes.data(), bytes.size(), layout_.sectors * kHardDiskSectorBytes) != SectorRead::Good)
    bytes.clear();
  return bytes;
}

std::variant<std::unique_ptr<RawHardDisk>, std::string> OpenRawHardDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SystemError(path);
  struct stat st;
  std::array<uint8_t, 512> first{}, last{};
  std::string error;
  if (fstat(fd, &st) != 0)
    error = SystemError(path);
  else if (!S_ISREG(st.st_mode))
    error = path + ": not a regular file";
  else if (uint64_t(st.st_size) < kHardDiskSectorBytes)
    error = path + ": too short for a hard disk";
  else if (ReadFully(fd, first.data(), 512, 0) != SectorRead::Good ||
           ReadFully(fd, last.data(), 512, uint64_t(st.st_size) - 512) != SectorRead::Good)
    error = path + ": its first and last sectors cannot be read";
  if (error.empty()) {
    auto layout = RawHardDiskLayout(first, last, uint64_t(st.st_size));
    // From here the disk object owns the descriptor and closes it; the failures after a successful
    // open all reach the close below instead.
    if (auto* l = std::get_if<RawDiskLayout>(&layout)) return std::make_unique<RawHardDisk>(fd, *l);
    error = path + ": no hard disk: " + std::get<std::string>(layout);
  }
  close(fd);
  return error;
}

}  // namespace tsvr
