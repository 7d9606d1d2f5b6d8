// SPDX-License-Identifier: MIT
// Disinfection: what the search found and what the replacement did.
#pragma once

#include "run/chs.h"

namespace tsvr {

struct CureState {
  int VirusNotRemoved = 0;
  int BootSectorReplaced = 0;
  int OriginalFound = 0;
  int OriginalPutBack = 0;  // the replacement written was the original, not the generic image
  Chs originalLocation;  // OriginalLocation: the last sector the search read
};

}  // namespace tsvr
