// SPDX-License-Identifier: MIT
// What a file holds, told by its first bytes: a plain run of sectors, a diskette
// container, an archive, a compressed stream, or a flux recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsvr {

enum class ImageKind {
  Raw,        // no known magic: sectors one after the other (or not a diskette at all)
  ImageDisk,  // "IMD " and a comment ended by 1Ah, then one header per track
  TeleDisk,   // "TD" (plain) or "td" (advanced compression)
  CopyQM,     // "CQ" 14h
  Ewf,        // "EVF" 09 0D 0A FF 00: a forensic image, possibly in segments
  Zip,        // "PK" 03 04 (also an .imz, a zipped diskette)
  SevenZip,   // "7z" BC AF 27 1C
  Tar,        // "ustar" at byte 257
  Gzip,       // 1F 8B
  Bzip2,      // "BZh"
  Xz,         // FD "7zXZ" 00
  Flux,       // a flux or bitcell recording: not sectors yet
  // Hard disks of virtual machines, read through their libraries in the decoder:
  Vhd,        // "conectix" at 0: a dynamic or differencing VHD; "vhdxfile": VHDX
  Vmdk,       // "KDMV": a sparse extent; "# Disk DescriptorFile": a descriptor naming its extents
  Qcow,       // "QFI" FBh: qcow2 (or the first qcow)
};

// The bytes a sniff looks at: a tar header's magic ends at 263.
constexpr size_t kSniffBytes = 512;

struct Sniffed {
  ImageKind kind = ImageKind::Raw;
  std::string name;  // the format's name for messages ("ImageDisk", "HFE flux image", ...)
};

// The kind of data that begins with `head` (the first min(size, kSniffBytes) bytes).
Sniffed SniffImage(const uint8_t* head, size_t size);

// Whether the kind is an archive or a compressed stream, read through the archive reader.
bool IsArchive(ImageKind kind);

// Whether the kind is a virtual machine's hard disk (VHD, VMDK, qcow2), never a diskette.
bool IsVirtualDisk(ImageKind kind);

// Whether `head` is text (printable characters, tabs and line ends only, mostly
// ASCII), which no diskette's boot sector is: its first bytes are a jump instruction.
bool LooksLikeText(const uint8_t* head, size_t size);

}  // namespace tsvr
