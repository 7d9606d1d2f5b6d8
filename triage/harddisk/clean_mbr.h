// SPDX-License-Identifier: MIT
// Tessivar's own master boot record, for a cured disk whose record a virus took
// without leaving a copy: boots the active partition as DOS's record does.
#pragma once

#include <cstdint>
#include <span>

#include "run/disk_state.h"
#include "triage/harddisk/mbr_layout.h"  // generated from mbr_layout.inc: the offsets below

namespace tsvr {

// The record as built: code and messages in [0, kMbrCodeEnd), zeros where the disk
// signature and the partition table go, 55 AA.
std::span<const uint8_t, 512> CleanMbrImage();

// The record for a disk whose sector 0 is `diskMbr`: the code as built, the disk's own
// bytes [kMbrDiskSignature, kMbrBootSignature) (its disk signature and its partition
// table) byte for byte, and 55 AA.
Sector CleanMbrFor(std::span<const uint8_t, 512> diskMbr);

// Whether the sector carries this record's code: its bytes [0, kMbrCodeEnd) are ours.
bool IsCleanMbrCode(std::span<const uint8_t, 512> sector);

}  // namespace tsvr
