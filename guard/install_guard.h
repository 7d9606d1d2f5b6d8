// SPDX-License-Identifier: MIT
// The boot guard stage of a pass: install, refresh or remove the boot guard.
#pragma once

#include "run/run.h"

namespace tsvr {

// The last stage of a pass. Reads both FAT copies and the root directory, then:
// - a diskette whose clusters hold neither one nor two sectors: "Tessivar driver
//   cannot be installed on this disk!" in yellow, nothing read or written;
// - no free run of eight sectors and no guard file: "No room to install Tessivar
//   driver!" in yellow; no free or deleted entry and no guard file: nothing;
// - otherwise asks (dialogue code 7 without the guard file, 8 with it) and, unless
//   the answer is no, sets RestartScan and writes the directory sector first (through
//   the write-protect prompt; ESC or a failed write ends the stage with "Driver
//   installation aborted!" and nothing else written), then
//   - install: guard file sectors 0..6 and their chain, both FAT copies, and the loader
//     as boot sector with the former boot sector kept in file sector 7;
//   - refresh: the same, with file sector 7 left as it is;
//   - remove: RemoveBootGuard.
// Each ends with its green line, or a red one when the boot sector was not written (a
// failed installation takes its directory entry and chain back off the diskette).
// A root directory that cannot be read whole is never written: "Driver installation
// aborted!".
void InstallBootGuard(Run& run);

}  // namespace tsvr
