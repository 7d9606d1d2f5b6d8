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
