// SPDX-License-Identifier: MIT
// The disinfector's lines and colours for what the stages report.
#include "run/transcript.h"

#include <array>
#include <string>
#include <utility>

namespace tsvr {
namespace {

// DiskErrorMessage searches this table from the top, so the order of the rows is free. The
// declared size must follow the number of rows: with a size too large, the spare elements would be
// code 0 with an empty text, and status 0 would match one of them instead of falling through to
// the default text.
constexpr std::array<std::pair<int, std::string_view>, 21> kDiskErrorMessages{{
    {0x01, "Invalid Command"},
    {0x02, "Address Mark not found"},
    {0x03, "Write Protect Error"},
    {0x04, "Sector Not Found"},
    {0x05, "Reset Failed"},
    {0x06, "Disk Removed"},
    {0x07, "Bad Parameter Table"},
    {0x08, "DMA Overrun"},
    {0x09, "DMA Crossed 64K Boundry"},
    {0x0A, "Bad Sector Flag"},
    {0x0B, "Bad Track Flag"},
    {0x0C, "Media Type Not Found"},
    {0x10, "Uncorrectable CRC or ECC Error"},
    {0x11, "ECC Corrected Data Error"},
    {0x20, "Disk Controller Failure"},
    {0x40, "Seek Failure"},
    {0x80, "Drive Timed Out"},
    {0xAA, "Drive Not Ready"},
    {0xCC, "Write Fault Error"},
    {0xE0, "Status Register Error"},
    {0xFF, "Sense Operation Failed"},
}};

// The line each outcome shows, and whether white follows for the text after it.
struct OutcomeLine {
  Outcome outcome;
  int color;
  const char* text;
  // When false, the line's own colour stays set on the console, and text written next without a
  // colour appears in it.
  bool whiteAfter;
};

// Report takes the first row that matches, so each outcome has one row here. An outcome without a
// row would print nothing and raise no error; a new Outcome value therefore needs its row too.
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
    {Outcome::NoParameterBlock, color::kWhite, "No parameter block: a DOS 1.x diskette.", false},
    {Outcome::BlankDiskette, color::kYellow, "Disk is blank: no boot sector, no FAT.", true},
    {Outcome::KnownCodeNotReplaced, color::kYellow, "Known boot code is never replaced.", true},
};

// "[report]" in red, then white for what follows.

}  // namespace

// The first character is the place of the sign, a minus or a blank, and a blank always follows the
// digits: 5 gives " 5 " and -5 gives "-5 ".
std::string IntegerText(long value) {
  return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ";
}

// The view returned points into a string literal, so it stays valid for the whole run and callers
// may keep it.
std::string_view DiskErrorMessage(int status) {
  for (const auto& [code, text] : kDiskErrorMessages)
    if (code == status) return text;
  // Reached by every code without a row, status 0 and 0x0D among them.
  return "Undefined Error";
}

// The blanks of IntegerText stay around each number: status 0x04 at cylinder 0, head 1, sector 3
// gives "Sector Not Found  at CHS  0 , 1 , 3 ", with a blank at the end.
std::string DiskErrorText(int status, Chs chs) {
  // Two blanks between the message and "at CHS": the line as operators have always
  // seen it, and as scripts that read it expect.
  return std::string(DiskErrorMessage(status)) + "  at CHS " + IntegerText(chs.cylinder) + "," +
         IntegerText(chs.head) + "," + IntegerText(chs.sector);
}

// The colour is set before the text and not restored afterwards; a caller that wants another
// colour next must set it.
void Transcript::Line(int foreground, std::string_view text) {
  console_.SetColor(foreground);
  Line(text);
}

// Writes in whatever colour the console has at the moment, and also ends a line that an earlier
// Write began.
void Transcript::Line(std::string_view text) {
  console_.Write(text);
  console_.EndLine();
}

// Closes the line its callers began with a Write in yellow, so the report follows their text on
// the same line. An empty report still shows as "[]".
void Transcript::BracketedReport(std::string_view reportText) {
  Line(color::kLightRed, "[" + std::string(reportText) + "]");
  console_.SetColor(color::kWhite);
}

void Transcript::DiskError(int status, Chs chs) {
  Line(color::kLightRed, "Error: " + DiskErrorText(status, chs));
}

void Transcript::DisketteChanged() { Line(color::kYellow, "Disk was removed. Restarting scan...."); }

void Transcript::TooManyBadSectors() {
  Line(color::kYellow, "Too many bad sectors. Search terminated!");
}

void Transcript::Report(Outcome outcome) {
  for (const OutcomeLine& line : kOutcomeLines) {
    if (line.outcome != outcome) continue;
    // This has to come before the row's colour is set, or the blank line would take the warning's
    // yellow.
    if (outcome == Outcome::FatsMayBeDamaged) Line(" ");
    Line(line.color, line.text);
    if (line.whiteAfter) console_.SetColor(color::kWhite);
    return;
  }
}

void Transcript::Infected(int diskClass, std::string_view reportText) {
  console_.SetColor(color::kYellow);
  // Only a standard diskette gets the definite wording. For any other class the parameter block or
  // the signature is wrong as well, so corruption is named as a possible cause.
  console_.Write(diskClass == disk_class::kStandard ? "Boot sector is infected! Flags: "
                                                    : "Boot sector is infected or corrupted! Flags: ");
  BracketedReport(reportText);
}

void Transcript::KnownBootCode(std::string_view name, std::string_view flagsText) {
  std::string line = "Known boot code: " + std::string(name);
  // The full stop is added after this optional part, so both forms end alike: name "X" with flags
  // "AB" gives "Known boot code: X (its heuristic flags AB are its own).", and without flags
  // "Known boot code: X."
  if (!flagsText.empty()) line += " (its heuristic flags " + std::string(flagsText) + " are its own)";
  Line(color::kWhite, line + ".");
}

void Transcript::SearchOutcome(bool found, bool relocatedInfected,
                               std::string_view relocatedReport) {
  // A found original settles the matter: relocatedInfected and its report are ignored, and the
  // closing line about the generic boot sector is skipped.
  if (found) return Line(color::kWhite, "Original boot sector found.");
  if (relocatedInfected) {
    console_.SetColor(color::kYellow);
    console_.Write("Relocated boot sector is infected! ");
    BracketedReport(relocatedReport);
  } else {
    Line(color::kYellow, "Original boot sector not found!");
  }
  // Follows both ways of not finding a usable original, the infected copy and none at all.
  Line(color::kWhite, "Disinfection can proceed with a generic boot sector.");
}

}  // namespace tsvr
