// SPDX-License-Identifier: MIT
// A hard disk: a run of 512-byte sectors read on demand, wherever they are kept; the
// raw file (a dd image, a fixed VHD) that holds one; and the test that tells, from its
// contents alone, that a raw file is a partitioned hard disk and not a diskette.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/medium.h"

namespace tsvr {

inline constexpr uint32_t kHardDiskSectorBytes = 512;

// A hard disk's sectors, read a range at a time. A reader may live in another process
// (a decoder for a container a library parses), so every read is one request for a
// range of at most kMaxSectorsPerRead sectors into the caller's buffer, and every
// failure comes back as a value; nothing is thrown, nothing is kept between reads.
class HardDiskImage {
 public:
  // The largest range one Read may ask for (64 KB): what a decoder hands back at once.
  static constexpr uint32_t kMaxSectorsPerRead = 128;

  virtual ~HardDiskImage() = default;
  // The sectors of the disk.
  virtual uint64_t sectorCount() const = 0;
  // The kind as messages name it ("raw", "fixed VHD").
  virtual std::string_view kindName() const = 0;
  // Reads sectors [first, first + count) into `buffer` (count * 512 bytes), count at
  // most kMaxSectorsPerRead: Good, or what the first sector that failed gave. A range
  // reaching past the disk's end is NotFound and reads nothing.
  virtual SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) = 0;
  // The first sector at or after `from` that may hold anything but zeros (a raw file's
  // holes, a container's unallocated blocks read as zeros), or sectorCount() when none
  // does. A reader that cannot tell gives `from`.
  virtual uint64_t NextDataSector(uint64_t from) { return from; }
  // The bytes the file keeps behind the disk's last sector (a fixed VHD's footer, the
  // odd bytes of a dump), which a copy of the file in its own kind keeps as they are.
  virtual std::vector<uint8_t> Trailer() { return {}; }
  // Why every read fails from now on (the decoder of a container gave up on it), or "".
  virtual std::string Failure() const { return {}; }
  // Why no copy of the disk is made (it would have to read too much to know where its
  // data is, or cannot be read again), or "" when one may be.
  virtual std::string WhyNoCopy() const { return {}; }
};

// One entry of a partition table (the master boot record's or an extended boot
// record's), as its 16 bytes at 1BEh + 16 * index say. CHS fields are in INT 13h form:
// the head byte, and the CX word (cylinder low in the high byte, cylinder bits 8..9 and
// the 1-based sector in the low byte).
struct PartitionEntry {
  uint8_t bootIndicator = 0;  // 80h active, 00h not
  uint8_t startHead = 0;
  uint16_t startCx = 0;
  uint8_t type = 0;           // 00h: the entry is unused
  uint8_t endHead = 0;
  uint16_t endCx = 0;
  uint32_t firstLba = 0;      // relative to the table's base (see the walk)
  uint32_t sectors = 0;

  bool used() const { return type != 0; }
};

inline constexpr size_t kPartitionTableOffset = 0x1BE;
inline constexpr size_t kPartitionEntryBytes = 16;
inline constexpr int kPartitionEntries = 4;

// Entry `index` (0..3) of the table in `sector`.
PartitionEntry ReadPartitionEntry(std::span<const uint8_t, 512> sector, int index);

// Types that hold a chain of extended boot records: DOS's 05h, Windows' 0Fh (LBA),
// Linux's 85h.
bool IsExtendedType(uint8_t type);

// Type EEh, the single entry with which a GUID partition table protects its disk.
inline constexpr uint8_t kGptProtectiveType = 0xEE;

// Whether sector 0 of a disk of `sectors` sectors is a master boot record with a
// partition table consistent with the disk: it ends 55 AA; every boot indicator is 00h
// or 80h; at least one entry is used; every used entry starts after sector 0, holds at
// least one sector and ends inside the disk (a protective GPT entry may claim the
// largest size the entry can hold); no two used entries overlap; and the sector is no
// FAT boot sector of a volume that starts at sector 0 (a diskette, or a disk formatted
// whole: mformat, for one, writes an entry describing the diskette itself). Gives the
// reason when it is not one.
std::optional<std::string> WhyNotPartitioned(std::span<const uint8_t, 512> sector, uint64_t sectors);

// Whether a disk whose sector 0 is `sector` and that holds `sectors` sectors is a hard
// disk: WhyNotPartitioned finds nothing, or the disk is one cut short (a dump that
// stopped early): its table would be consistent with a larger disk, and its first
// partition starts inside it. `cutShort` says which. Else the reason.
std::optional<std::string> WhyNoHardDisk(std::span<const uint8_t, 512> sector, uint64_t sectors,
                                         bool* cutShort = nullptr);

// Whether `sector` carries the parameter block of a FAT volume: 512 to 4096 bytes per
// sector, a power of two of sectors per cluster, at least one reserved sector, one or
// two FATs of some length, a total of sectors and a media byte of F0h or F8h..FFh.
bool HasFatParameterBlock(std::span<const uint8_t, 512> sector);

// How a raw file of `fileBytes` bytes lays out a hard disk, when it is one.
struct RawDiskLayout {
  uint64_t sectors = 0;       // the disk's
  uint32_t trailerBytes = 0;  // behind the last sector: the VHD footer, odd bytes
  bool fixedVhd = false;      // the last 512 bytes are a fixed VHD's "conectix" footer
  bool cutShort = false;      // the file ends before its partitions do
};

// The layout of a raw file whose first sector is `first` and whose last 512 bytes are
// `last` (the same sector for a one-sector file), or the reason it holds no hard disk:
// the disk is the file (less a fixed VHD's footer, whose size it then must state), and
// WhyNoHardDisk must find nothing.
std::variant<RawDiskLayout, std::string> RawHardDiskLayout(std::span<const uint8_t, 512> first,
                                                           std::span<const uint8_t, 512> last,
                                                           uint64_t fileBytes);

// A hard disk kept as a raw file: read with pread, never written; a hole of a sparse
// file is skipped by NextDataSector without being read.
class RawHardDisk : public HardDiskImage {
 public:
  // Takes `fd` (open for reading; closed with the object) with its layout.
  RawHardDisk(int fd, RawDiskLayout layout);
  ~RawHardDisk() override;
  RawHardDisk(const RawHardDisk&) = delete;
  RawHardDisk& operator=(const RawHardDisk&) = delete;

  uint64_t sectorCount() const override { return layout_.sectors; }
  std::string_view kindName() const override { return layout_.fixedVhd ? "fixed VHD" : "raw"; }
  SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) override;
  uint64_t NextDataSector(uint64_t from) override;
  std::vector<uint8_t> Trailer() override;
  const RawDiskLayout& layout() const { return layout_; }
  // The first sectors as the opener already read them (the whole sectors of `bytes`),
  // to be given again without a read.
  void KnowFirstSectors(std::span<const uint8_t> bytes);

 private:
  int fd_;
  RawDiskLayout layout_;
  std::vector<uint8_t> first_;  // sectors 0, 1, ... as already read
};

// Opens `path` for reading as a raw hard disk (a dd image or a fixed VHD), when its
// contents say it holds one; else the reason (an open or read error with the system's
// words, or what RawHardDiskLayout found).
std::variant<std::unique_ptr<RawHardDisk>, std::string> OpenRawHardDisk(const std::string& path);

}  // namespace tsvr
