// SPDX-License-Identifier: MIT
// One run of the disinfector: owns the run's state, shows what the stages report as
// its transcript on the console, asks the questions and waits for the keys.
#pragma once

#include <string_view>

#include "run/run.h"
#include "run/transcript.h"

namespace tsvr {

class Disinfector : public Transcript {
 public:
  explicit Disinfector(Machine machine) : Transcript(machine.console), run_(machine, *this) {}

  // Start-up with the raw DOS command tail; never returns.
  [[noreturn]] void Start(std::string_view commandTail);

  // In yellow "Drive not ready...", the prompt in white, then keys until ENTER (true)
  // or ESC (false, after "Program aborted!").
  bool DriveNotReady(int drive) override;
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
