// SPDX-License-Identifier: MIT
// The generic boot sector: written when no original boot sector can be put back.
#pragma once

#include <cstdint>
#include <span>

namespace tsvr {

// The constant 512-byte image: the 1.44 MB parameter block, and boot code that prints
// "Not a bootable disk. Replace and press any key to reboot.", waits for a key and
// starts the boot sequence again.
std::span<const uint8_t, 512> GenericBootSector();

}  // namespace tsvr
