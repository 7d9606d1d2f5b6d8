// The Operator services of a run, handed to every stage.
#include "app/disinfector.h"

#include "app/dialogue.h"
#include "app/start_up.h"

namespace tsvr {

void Disinfector::Start(std::string_view commandTail) { StartUp(run_, commandTail); }

KeyAnswer Disinfector::ReadKey() { return tsvr::ReadKey(run_); }

void Disinfector::ExitProgram(int exitCode) { tsvr::ExitProgram(run_, exitCode); }

int Disinfector::Dialogue(int dialogueCode) {
  return tsvr::Dialogue(run_, dialogueCode, promptsAnswered_);
}

}  // namespace tsvr
