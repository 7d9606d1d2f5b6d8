// SPDX-License-Identifier: MIT
// One diskette: its sectors, wherever they are kept (a file, a device, a container).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bios_status.h"
#include "platform/floppy_geometry.h"

namespace tsvr {

// What reading a run of sectors gave: all of them, or the first one that failed. A
// container may keep a sector the imager could not read (a data error) or leave it out
// altogether (not found), as a real diskette may have a bad CRC or a missing ID.
enum class SectorRead : uint8_t { Good, DataError, NotFound };

class DisketteMedium {
 public:
  virtual ~DisketteMedium() = default;
  virtual const Geometry& geometry() const = 0;
  virtual bool writeProtected() const = 0;
  // False on an I/O error of the medium itself.
  virtual bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) = 0;
  virtual bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t bytes) = 0;
  virtual void Flush() {}
  // The BIOS status a drive would give for the last ReadAt or WriteAt that failed:
  // 10h (the sector could not be transferred) unless the medium knows better.
  virtual uint8_t FailureStatus() const { return bios::kCrcError; }
  // The read as the drive sees it; a medium that knows its bad and missing sectors says
  // which, any other tells only whether the read worked.
  virtual SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) {
    return ReadAt(offset, buffer, bytes) ? SectorRead::Good : SectorRead::DataError;
  }
  // The same for a write: a sector with no ID cannot be found to be written.
  virtual SectorRead WriteSectors(uint64_t offset, const uint8_t* buffer, size_t bytes) {
    return WriteAt(offset, buffer, bytes) ? SectorRead::Good : SectorRead::DataError;
  }
  // Opens the diskette afresh for writing, as moving its write-protect tab lets a drive
  // write it: true when it may be written now. A medium that cannot look again stays
  // as it was opened.
  virtual bool ReopenForWriting() { return !writeProtected(); }
  // Why no key at a write-protect prompt can ever make this diskette writable (it is of
  // a kind never written back, or the run may not write), as one line; empty when a
  // key may.
  virtual std::string NeverWritableReason() const { return {}; }
};

}  // namespace tsvr
