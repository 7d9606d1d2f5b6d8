// SPDX-License-Identifier: MIT
// Host entry: turns the Linux command line into a run of the disinfector.
#pragma once

namespace tsvr {
int HostMain(int argc, char** argv);
}
