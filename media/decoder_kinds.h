// SPDX-License-Identifier: MIT
// The decoders a session may be opened with, and what their numbers mean. The program
// side (libdsk_image.cpp, ewf_image.cpp) and the decoder side (media/decoder/) agree on
// this page only.
#pragma once

#include <cstdint>

namespace tsvr::decoder {

enum class Kind : uint32_t {
  // A TeleDisk or CopyQM file (input 0) read through libdsk.
  //   Open numbers: {ImageKind}. Opened numbers: {cylinders, heads, sectors per track,
  //   data rate, recording mode}, text: the file's comment. Read: its 512-byte sectors
  //   in CHS order.
  LibdskRead = 1,
  // A diskette written as a new ImageDisk or CopyQM file into input 0 (a file of the
  // program's own, open for writing).
  //   Open numbers: {ImageKind, cylinders, heads, sectors per track, data rate, recording
  //   mode}, payload: a state byte per sector, the sectors, then the comment.
  //   Opened numbers: {}.
  LibdskWrite = 2,
  // An EWF image: its segment files in their order (inputs 0, 1, ...).
  //   Open numbers: {}. Opened numbers: {media bytes, bytes per sector}. Read: any range
  //   of its 512-byte sectors, each kept, or a data error where the imager could not
  //   read it or its chunk's checksum fails.
  EwfRead = 3,
  // A hard disk of a virtual machine, read a range of its 512-byte sectors at a time:
  //   VhdiRead: a VHD or VHDX file (input 0) through libvhdi;
  //   QcowRead: a qcow2 file (input 0) through libqcow;
  //   VmdkRead: a VMDK through libvmdk, its descriptor (or sparse extent with the
  //     descriptor inside) as input 0 and its extent files as inputs 1, 2, ...;
  //     payload: for each extent, the number of its input in a byte (0 for a sparse
  //     file whose own descriptor names it) and its file name as the descriptor gives
  //     it, ended by a NUL.
  //   Open numbers: {}. Opened numbers: {media bytes}; text: what the file says it is
  //   ("dynamic", "differencing", ...). Read: any range, each sector kept (a data error
  //   where the library cannot read it).
  VhdiRead = 4,
  VmdkRead = 5,
  QcowRead = 6,
};

// How a sector came through, as a session sends it: SectorRead's values.
constexpr uint8_t kStateGood = 0, kStateDataError = 1, kStateNotFound = 2;

}  // namespace tsvr::decoder
