// The operator dialogue: the fixed messages and questions, and single-key answers.
#pragma once

#include "disk/run.h"

namespace tsvr {

// Dialogue codes.
namespace dialogue {
constexpr int kInsertDiskette = 1;  // 0; ESC ends the run with 1
constexpr int kUnreadable = 2;      // 0
constexpr int kRepair = 3;          // 1 repaired, 0 write failed, 2 declined, 3 corrupted
constexpr int kMemoryOk = 4;        // 0
constexpr int kNotInfected = 6;     // 0
constexpr int kInstallGuard = 7;    // 1 install, 0 not
constexpr int kGuardFound = 8;      // 1 refresh, 2 remove, 0 ignore
}  // namespace dialogue

// The next key: keyCode 0 and keyText for 32..127, 68 for ESC, the scan code of an
// extended key, else the character's code. At the end of input it says so on stderr
// and ends the run with 1: a closed input never answers a question. Unattended, where
// the exit code tells the outcome, an ended input answers ESC instead (a declined
// repair, an aborted write), after the same line on stderr.
KeyAnswer ReadKey(Run& run);

// Shows dialogue `code` and gives its result. Answering the diskette prompt after the
// first time takes the diskette out of the drive and puts the next one in.
int Dialogue(Run& run, int code, int& promptsAnswered);

}  // namespace tsvr
