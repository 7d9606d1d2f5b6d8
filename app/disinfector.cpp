// SPDX-License-Identifier: MIT
// The disinfector's questions, waits and end of the run.
#include "app/disinfector.h"

#include <string>

#include "app/dialogue.h"
#include "app/start_up.h"

namespace tsvr {

// Answers what the run's stages ask for by passing the one Run it owns to StartUp, Dialogue,
// ReadKey and ExitProgram.
void Disinfector::Start(std::string_view commandTail) { StartUp(run_, commandTail); }

bool Disinfector::DriveNotReady(int drive) {
  run_.Line(color::kYellow, "Drive not ready...");
  run_.Color(color::kWhite);
  run_.Text("Please insert diskette into drive ");
  run_.Text(std::string(1, char('A' + drive)));
  run_.Line(":");
  run_.Line("Press ENTER to continue or ESC to abort...");
  // Other keys are ignored. A closed input cannot spin here: ReadKey answers ESC when unattended
  // and otherwise ends the run.
  for (;;) {
    const int code = ReadKey(run_).keyCode;
    if (code == kEnterKeyCode) return true;
    if (code == kEscKeyCode) break;
  }
  run_.Line("Program aborted!");
  run_.Color(color::kGrey);
  return false;
}

int Disinfector::Ask(int dialogueCode) {
  // The counter goes by reference, so it lasts across prompts.
  return tsvr::Dialogue(run_, dialogueCode, promptsAnswered_);
}

void Disinfector::End(int exitCode) { tsvr::ExitProgram(run_, exitCode); }

}  // namespace tsvr
