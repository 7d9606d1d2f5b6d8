// One run of the disinfector: owns the run's state and answers the stages' calls
// back into the run control.
#pragma once

#include <string_view>

#include "run/run.h"

namespace tsvr {

class Disinfector : public Operator {
 public:
  explicit Disinfector(Machine machine) : run_(machine, *this) {}

  // Start-up with the raw DOS command tail; never returns.
  [[noreturn]] void Start(std::string_view commandTail);

  KeyAnswer ReadKey() override;
  [[noreturn]] void ExitProgram(int exitCode) override;
  int Dialogue(int dialogueCode) override;

  Run& run() { return run_; }

 private:
  Run run_;
  int promptsAnswered_ = 0;
};

}  // namespace tsvr
