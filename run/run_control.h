// SPDX-License-Identifier: MIT
// Run control: fixed at start-up, or surviving the start of a pass.
#pragma once

#include "run/status.h"

namespace tsvr {

struct RunControl {
  Attendance UnattendedMode = Attendance::Attended;
  int DriveIndex = 0;  // 0 A:, 1 B:
  int RestartScan = 0;
  int JustRescanned = 0;
  bool ended = false;  // the stages ended the run (a triage comes back from that)

  bool Unattended() const { return UnattendedMode == Attendance::Unattended; }
};

}  // namespace tsvr
