// The boot guard stage of a pass: install, refresh or remove the boot guard.
#pragma once

#include "disk/run.h"

namespace tsvr {

// Offers the boot guard; may set RestartScan.
void InstallBootGuard(Run& run);

}  // namespace tsvr
