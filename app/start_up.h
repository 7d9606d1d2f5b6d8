// SPDX-License-Identifier: MIT
// Start-up, the command tail, drive selection, and the two ways the process ends.
#pragma once

#include <string>
#include <string_view>

#include "run/product.h"
#include "run/run.h"

namespace tsvr {

// The command tail as the program sees it: leading blanks skipped, a-z upper-cased,
// ending before a carriage return or NUL; trailing blanks stay.
std::string CommandTailOf(std::string_view raw);

// Unattended when the tail holds "AVD" anywhere.
bool IsUnattended(std::string_view tail);

// 1 (B:) when the tail ends in "B:", else 0; ends the run through ClearAndEnd when it
// ends in "/H".
int SelectDrive(Run& run, std::string_view tail);

void ShowBanner(Run& run);

// Grey, a cleared screen, exit code 0; no disk reset.
[[noreturn]] void ClearAndEnd(Run& run);

// Disk reset, grey, cursor visible, the code made 4 when a disk error was reported or
// the FATs may be damaged, then the end of the process with that code.
[[noreturn]] void ExitProgram(Run& run, int exitCode);

// The whole run: banner, command tail, memory survey, "Memory is OK...", the drive,
// then the diskette loop. Never returns.
[[noreturn]] void StartUp(Run& run, std::string_view rawTail);

}  // namespace tsvr
