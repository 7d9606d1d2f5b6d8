// The disinfector's voice: the transcript of what the stages report, and its keys.
#include "app/disinfector.h"

#include <string>

#include "app/dialogue.h"
#include "app/start_up.h"
#include "disk/transfer.h"

namespace tsvr {

void Disinfector::Start(std::string_view commandTail) { StartUp(run_, commandTail); }

void Disinfector::DiskError(int status, Chs chs) {
  run_.Color(color::kLightRed);
  run_.Line("Error: " + DiskErrorText(status, chs));
}

bool Disinfector::DriveNotReady(int drive) {
  run_.Line(color::kYellow, "Drive not ready...");
  run_.Color(color::kWhite);
  run_.Text("Please insert diskette into drive ");
  run_.Text(std::string(1, char('A' + drive)));
  run_.Line(":");
  run_.Line("Press ENTER to continue or ESC to abort...");
  for (;;) {
    const int code = ReadKey(run_).keyCode;
    if (code == kEnterKeyCode) return true;
    if (code == kEscKeyCode) break;
  }
  run_.Line("Program aborted!");
  run_.Color(color::kGrey);
  return false;
}

void Disinfector::DisketteChanged() {
  run_.Line(color::kYellow, "Disk was removed. Restarting scan....");
}

void Disinfector::TooManyBadSectors() {
  run_.Line(color::kYellow, "Too many bad sectors. Search terminated!");
}

int Disinfector::Ask(int dialogueCode) {
  return tsvr::Dialogue(run_, dialogueCode, promptsAnswered_);
}

void Disinfector::End(int exitCode) { tsvr::ExitProgram(run_, exitCode); }

}  // namespace tsvr
