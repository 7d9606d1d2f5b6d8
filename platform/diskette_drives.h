// SPDX-License-Identifier: MIT
// Drives A: and B: as the BIOS disk service sees them, each holding a box of diskettes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/medium.h"
#include "platform/bios_disk.h"
#include "platform/bios_status.h"
#include "platform/floppy_geometry.h"

namespace tsvr {

// Taking one diskette out of a drive and putting the next one in.
class DisketteBox {
 public:
  virtual ~DisketteBox() = default;
  virtual void NextDiskette(uint8_t drive) = 0;
  // The diskette in the drive opened afresh for writing (its tab moved); true when it
  // may be written now.
  virtual bool ReopenForWriting(uint8_t drive) = 0;
  // Why no key can ever make the diskette in the drive writable, or empty.
  virtual std::string NeverWritableReason(uint8_t drive) = 0;
};

// The BIOS rules over media: a CHS outside the geometry gives 04h, an I/O error 10h
// (or the status the medium gives for it), an empty drive 80h, a write to a
// write-protected diskette 03h, and the first transfer after a diskette was put in
// gives 06h once, as a drive's change line does.
class DisketteDrives : public BiosDisk, public DisketteBox {
 public:
  // Adds a diskette to the drive's box; the first one added is in the drive at start.
  void AddDiskette(uint8_t drive, std::unique_ptr<DisketteMedium> medium);
  // The diskette now in the drive, or null when the drive is empty.
  DisketteMedium* Current(uint8_t drive);
  void NextDiskette(uint8_t drive) override;
  bool ReopenForWriting(uint8_t drive) override;
  std::string NeverWritableReason(uint8_t drive) override;
  void FlushAll();

  void Reset(uint8_t drive) override;
  uint8_t Read(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count, uint8_t* buffer) override;
  uint8_t Write(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                const uint8_t* buffer) override;
  std::optional<Geometry> DriveGeometry(uint8_t drive) override;

 protected:
  // The common path of a read or write, after the change line; a fake adds faults here.
  virtual uint8_t Transfer(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count, uint8_t* buffer,
                           bool write);
  // Marks the drive's diskette as just put in (the next transfer gives 06h).
  void MarkChanged(uint8_t drive);

 private:
  struct Drive {
    std::vector<std::unique_ptr<DisketteMedium>> box;
    size_t current = 0;  // == box.size() once the box is used up: empty drive
    bool changed = false;
  };
  Drive* DriveOf(uint8_t drive);
  std::array<Drive, 2> drives_;
};

}  // namespace tsvr
