// SPDX-License-Identifier: MIT
// The operator dialogue: the fixed messages and questions, and single-key answers.
#pragma once

#include "run/run.h"

namespace tsvr {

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
