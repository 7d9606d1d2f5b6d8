// SPDX-License-Identifier: MIT
// The exit codes of the two programs, each named once. The disinfector's own codes
// (0 to 5) tell an unattended caller the outcome; the host's are the sysexits values
// for what goes wrong before a run starts. Plain enums: they go to the process as ints.
#pragma once

namespace tsvr {

enum ExitCode : int {
  kExitDone = 0,           // the diskette was processed, or /H
  kExitAborted = 1,        // ESC at a prompt, or the input ended
  kExitVirusRemains = 2,   // unattended: the infection found was not removed
  kExitVirusInMemory = 3,  // a probable virus in memory
  kExitDiskErrors = 4,     // a disk error was reported, the FATs may be damaged, or unreadable
  kExitNotRepaired = 5,    // unattended: a damaged boot sector was not repaired
  kExitUsage = 64,         // a bad host option, a geometry that does not fit, an image twice
  kExitNoInput = 66,       // an image that does not exist, cannot be opened or has no geometry
  kExitBusy = 75,          // an image held by another tsvr
};

// tsvr-scan: an error wins over an infection.
enum TriageExitCode : int {
  kTriageNothingFound = 0,
  kTriageInfection = 1,
  kTriageError = 2,
};

}  // namespace tsvr
