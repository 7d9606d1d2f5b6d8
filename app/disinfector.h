// One run of the disinfector: owns the run's state, shows what the stages report as
// the transcript on the console, and asks the keys.
#pragma once

#include <string_view>

#include "run/run.h"

namespace tsvr {

class Disinfector : public Reporter {
 public:
  explicit Disinfector(Machine machine) : run_(machine, *this) {}

  // Start-up with the raw DOS command tail; never returns.
  [[noreturn]] void Start(std::string_view commandTail);

  // In red, "Error: " and the message and address of the disk error.
  void DiskError(int status, Chs chs) override;
  // In yellow "Drive not ready...", the prompt in white, then keys until ENTER (true)
  // or ESC (false, after "Program aborted!").
  bool DriveNotReady(int drive) override;
  // In yellow "Disk was removed. Restarting scan....".
  void DisketteChanged() override;
  // In yellow "Too many bad sectors. Search terminated!".
  void TooManyBadSectors() override;
  // The line of the outcome, in its colour.
  void Report(Outcome outcome) override;
  // In yellow "Boot sector is infected! Flags: " (class 1) or "Boot sector is infected
  // or corrupted! Flags: ", the report text between red brackets, then white.
  void Infected(int diskClass, std::string_view reportText) override;
  // In white "Original boot sector found."; or "Relocated boot sector is infected! " in
  // yellow with its report in red brackets, or in yellow "Original boot sector not
  // found!", and then in white "Disinfection can proceed with a generic boot sector.".
  void SearchOutcome(bool found, bool relocatedInfected,
                     std::string_view relocatedReport) override;
  // The dialogue of the code, with its answer.
  int Ask(int dialogueCode) override;
  // Ends the process through ExitProgram; never returns.
  [[noreturn]] void End(int exitCode) override;

  Run& run() { return run_; }

 private:
  Run run_;
  int promptsAnswered_ = 0;
};

}  // namespace tsvr
