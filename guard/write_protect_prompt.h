// SPDX-License-Identifier: MIT
// A write of the boot guard stage that waits for the operator while the diskette is
// write-protected or out of the drive.
#pragma once

#include "run/run.h"

namespace tsvr {

// WriteWithPrompt's answer when the operator gave up at the prompt.
constexpr int kWriteAborted = -1;

// Writes one sector at `chs`. While the status is 03h (write-protected) or 06h (the
// diskette was taken out), asks the operator (dialogue::kGuardWriteProtected; the
// disinfector shows "Disk is write protected or" / "has been removed from the drive!"
// in red and "Please correct," / "then press any key to continue," / "or press ESC to
// abort ." in white, and reads a key; ESC prints "Driver installation aborted!" in
// yellow). Giving up gives kWriteAborted; otherwise it writes again. Any other status
// is the answer (0 when done).
int WriteWithPrompt(Run& run, Chs chs, uint8_t* sector);

}  // namespace tsvr
