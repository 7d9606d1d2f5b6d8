// SPDX-License-Identifier: MIT
// The disinfector's transcript: what the stages report as it reads on the console, in
// the program's lines and colours. The questions, the waits for a diskette and the end
// of the run are left to the program that owns the keyboard and the process.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "run/reporter.h"
#include "run/status.h"

namespace tsvr {

// An integer in the console's integer format: a leading blank (or the minus sign) and
// a trailing blank.
std::string IntegerText(long value);

// The message of a BIOS status ("Undefined Error" for one not in the table).
std::string_view DiskErrorMessage(int status);

// The message and address of a disk error, as its line shows them after "Error: ":
// "Sector Not Found  at CHS  0 , 0 , 5 ".
std::string DiskErrorText(int status, Chs chs);

class Transcript : public Reporter {
 public:
  explicit Transcript(Console& console) : console_(console) {}

  // In red, "Error: " and the message and address of the disk error (the colour stays).
  void DiskError(int status, Chs chs) override;
  // In yellow "Disk was removed. Restarting scan....".
  void DisketteChanged() override;
  // In yellow "Too many bad sectors. Search terminated!".
  void TooManyBadSectors() override;
  // The line of the outcome, in its colour.
  void Report(Outcome outcome) override;
  // In yellow "Boot sector is infected! Flags: " (class 1) or "Boot sector is infected
  // or corrupted! Flags: ", the report text between red brackets, then white.
  void Infected(int diskClass, std::string_view reportText) override;
  // In white "Known boot code: NAME." or "Known boot code: NAME (its heuristic flags St
  // are its own).".
  void KnownBootCode(std::string_view name, std::string_view flagsText) override;
  // In white "Original boot sector found."; or "Relocated boot sector is infected! " in
  // yellow with its report in red brackets, or in yellow "Original boot sector not
  // found!", and then in white "Disinfection can proceed with a generic boot sector.".
  void SearchOutcome(bool found, bool relocatedInfected,
                     std::string_view relocatedReport) override;

 private:
  void Line(int foreground, std::string_view text);
  void Line(std::string_view text);
  void BracketedReport(std::string_view reportText);

  Console& console_;
};

}  // namespace tsvr
