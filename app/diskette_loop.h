// SPDX-License-Identifier: MIT
// The diskette loop: one pass per diskette, from the prompt to "Processing of this
// disk is complete.".
#pragma once

#include "run/run.h"

namespace tsvr {

// One pass over the diskette in the drive. Returns at a restart (RestartScan) or
// at the end of the diskette; ends the run through the reporter when it is over.
void DisketteLoopPass(Run& run);

// Passes for ever: the run ends inside them, when the reporter ends the process.
[[noreturn]] void DisketteLoop(Run& run);

}  // namespace tsvr
