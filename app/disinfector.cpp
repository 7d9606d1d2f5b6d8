// The disinfector's voice: the transcript of what the stages report, and its keys.
#include "app/disinfector.h"

#include <string>

#include "app/dialogue.h"
#include "app/start_up.h"
#include "disk/transfer.h"

namespace tsvr {
namespace {

// The line each outcome shows, and whether white follows for the text after it.
struct OutcomeLine {
  Outcome outcome;
  int color;
  const char* text;
  bool whiteAfter;
};

constexpr OutcomeLine kOutcomeLines[] = {
    {Outcome::SearchStarted, color::kWhite, "Searching for original boot sector.", false},
    {Outcome::VirusRemoved, color::kWhite, "Virus has been removed!", false},
    {Outcome::DisinfectionFailed, color::kYellow, "Disinfection failed!", false},
    {Outcome::VirusNotRemoved, color::kYellow, "Warning! Virus not removed.", false},
    {Outcome::SystemAreasCorrupted, color::kYellow,
     "Warning! System areas of this disk are corrupted.", true},
    // The BIOS layer says nothing of write protection; the operator must hear of it.
    {Outcome::RepairWriteProtected, color::kYellow, "Disk is write protected!", false},
    {Outcome::Repaired, color::kLightGreen, "Disk repaired!", false},
    {Outcome::RepairFailed, color::kLightRed, "Repair failed!", false},
    {Outcome::NotRepaired, color::kWhite, "Disk not repaired!", false},
    // A blank line in the colour of the moment comes first, to set the warning apart.
    {Outcome::FatsMayBeDamaged, color::kYellow, "Warning: FATs may be damaged!", true},
    {Outcome::DisketteDone, color::kLightCyan, "Processing of this disk is complete.", false},
    {Outcome::Rescanning, color::kWhite, "Rescanning...", false},
    {Outcome::GuardInstalled, color::kLightGreen, "Tessivar driver has been installed!", false},
    {Outcome::GuardRefreshed, color::kLightGreen, "Tessivar driver has been refreshed!", false},
    {Outcome::GuardRemoved, color::kLightGreen, "Tessivar driver has been removed!", false},
    {Outcome::GuardNotInstalled, color::kLightRed, "Tessivar driver has not been installed!",
     true},
    {Outcome::GuardNotRefreshed, color::kLightRed, "Tessivar driver has not been refreshed!",
     true},
    {Outcome::SavedBootSectorUnreadable, color::kLightRed, "Saved boot sector could not be read!",
     false},
    {Outcome::GuardNotRemoved, color::kLightRed, "Tessivar driver has not been removed!", true},
    {Outcome::GuardInstallationAborted, color::kYellow, "Driver installation aborted!", true},
    {Outcome::NoRoomForGuard, color::kYellow, "No room to install Tessivar driver!", true},
    {Outcome::GuardCannotBeInstalled, color::kYellow,
     "Tessivar driver cannot be installed on this disk!", true},
    {Outcome::OrphanLoader, color::kYellow,
     "Boot sector is a Tessivar loader without its driver file!", true},
    {Outcome::OldOriginalFound, color::kWhite, "Original boot sector found in the old driver file.",
     false},
    {Outcome::OldOriginalNotFound, color::kYellow, "Original boot sector not found!", true},
    {Outcome::GenericSavedInstead, color::kWhite,
     "The generic boot sector will be saved in its place.", false},
};

// "[report]" in red, then white for what follows.
void BracketedReport(Run& run, std::string_view reportText) {
  run.Color(color::kLightRed);
  run.Line("[" + std::string(reportText) + "]");
  run.Color(color::kWhite);
}

}  // namespace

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

void Disinfector::Report(Outcome outcome) {
  for (const OutcomeLine& line : kOutcomeLines) {
    if (line.outcome != outcome) continue;
    if (outcome == Outcome::FatsMayBeDamaged) run_.Line(" ");
    run_.Line(line.color, line.text);
    if (line.whiteAfter) run_.Color(color::kWhite);
    return;
  }
}

void Disinfector::Infected(int diskClass, std::string_view reportText) {
  run_.Color(color::kYellow);
  run_.Text(diskClass == disk_class::kStandard ? "Boot sector is infected! Flags: "
                                               : "Boot sector is infected or corrupted! Flags: ");
  BracketedReport(run_, reportText);
}

void Disinfector::SearchOutcome(bool found, bool relocatedInfected,
                                std::string_view relocatedReport) {
  if (found) {
    run_.Line(color::kWhite, "Original boot sector found.");
    return;
  }
  if (relocatedInfected) {
    run_.Color(color::kYellow);
    run_.Text("Relocated boot sector is infected! ");
    BracketedReport(run_, relocatedReport);
  } else {
    run_.Line(color::kYellow, "Original boot sector not found!");
  }
  run_.Line(color::kWhite, "Disinfection can proceed with a generic boot sector.");
}

int Disinfector::Ask(int dialogueCode) {
  return tsvr::Dialogue(run_, dialogueCode, promptsAnswered_);
}

void Disinfector::End(int exitCode) { tsvr::ExitProgram(run_, exitCode); }

}  // namespace tsvr
