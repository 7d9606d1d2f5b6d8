// SPDX-License-Identifier: MIT
// The address of a sector as the BIOS takes it.
#pragma once

namespace tsvr {

struct Chs {
  int cylinder = 0;
  int head = 0;
  int sector = 1;
};

}  // namespace tsvr
