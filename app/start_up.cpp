// SPDX-License-Identifier: MIT
// Start-up and exit.
#include "app/start_up.h"

#include <cstdlib>

#include "app/dialogue.h"
#include "app/diskette_loop.h"
#include "app/memory_survey.h"
#include "scan/virus_table.h"

namespace tsvr {

std::string CommandTailOf(std::string_view raw) {
  std::string tail;
  // For an empty or all-blank tail this yields npos, which is never below size(), so the loop is
  // skipped and the result is empty.
  size_t i = raw.find_first_not_of(' ');
  for (; i < raw.size() && raw[i] != '\r' && raw[i] != '\0'; ++i)
    tail.push_back(raw[i] >= 'a' && raw[i] <= 'z' ? char(raw[i] - 'a' + 'A') : raw[i]);
  return tail;
}

// The search is case-sensitive, so it relies on CommandTailOf having upper-cased the tail.
bool IsUnattended(std::string_view tail) { return tail.find("AVD") != std::string_view::npos; }

int SelectDrive(Run& run, std::string_view tail) {
  // A tail under two characters is taken whole, because size() - 2 would wrap around. Trailing
  // blanks count: "B: " leaves ": " and so selects drive 0.
  const std::string_view last = tail.size() >= 2 ? tail.substr(tail.size() - 2) : tail;
  const int drive = last == "B:" ? 1 : 0;
  if (last == "/H") ClearAndEnd(run);
  return drive;
}

void ShowBanner(Run& run) {
  run.Line(color::kLightCyan, kProductLine);
  run.Line("Boot sector virus scanner and disinfector for diskettes and their images");
  run.Line(color::kWhite, "Documentation and bug reports: see the README that came with it.");
  run.Line(" ");
}

void ClearAndEnd(Run& run) {
  run.Color(color::kGrey);
  run.machine.console.ClearScreen();
  run.machine.console.Flush();
  run.machine.dos.Exit(kExitDone);
  std::abort();  // Exit does not come back
}

void ExitProgram(Run& run, int exitCode) {
  run.machine.dos.DiskReset();
  run.Color(color::kGrey);
  run.machine.console.ShowCursor();
  // Either condition overrides whatever code the caller passed.
  if (IsSet(run.disk.DiskErrorReported) || IsSet(run.disk.FatsMayBeDamaged)) exitCode = kExitDiskErrors;
  run.machine.console.Flush();
  run.machine.dos.Exit(exitCode);
  std::abort();  // Exit does not come back
}

void StartUp(Run& run, std::string_view rawTail) {
  InitVirusTable();
  ShowBanner(run);
  const std::string tail = CommandTailOf(rawTail);
  if (IsUnattended(tail)) run.control.UnattendedMode = Attendance::Unattended;
  SurveyMemory(run.machine.dos);  // its values are not consulted
  run.report->Ask(dialogue::kMemoryOk);
  // With "/H" the run ends here, after the banner and the memory message but before the diskette
  // loop.
  run.control.DriveIndex = SelectDrive(run, tail);
  // This call must not come back: returning from a [[noreturn]] function is undefined behaviour.
  DisketteLoop(run);
}

}  // namespace tsvr
