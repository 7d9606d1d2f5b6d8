// SPDX-License-Identifier: MIT
// The one voice of the stages: what happens on the diskette travels as values, and each
// program shows it its own way. The disinfector prints the transcript and asks the
// keys; the triage fills its record and answers as a read-only pass must.
#pragma once

#include <string_view>

#include "run/chs.h"

namespace tsvr {

// What a stage concluded, as the reporter hears it.
enum class Outcome {
  SearchStarted,         // the search for the moved original begins
  VirusRemoved,          // a clean boot sector is on the diskette in place of the infected one
  DisinfectionFailed,    // a write of the clean boot sector failed (it may be tried again)
  VirusNotRemoved,       // the infection stays: the disinfection was declined or failed
  SystemAreasCorrupted,  // the FAT is too large to hold: the system areas are unusable
  RepairWriteProtected,  // the rebuilt boot sector could not go out: write protection
  Repaired,              // the rebuilt boot sector is on the diskette and passes as standard
  RepairFailed,          // the rebuilt boot sector went out but does not pass as standard
  NotRepaired,           // the repair was declined
  FatsMayBeDamaged,      // the format was only probed: the FATs may be damaged
  DisketteDone,          // the pass over the diskette is complete
  Rescanning,            // the boot guard stage changed the diskette: it is scanned again
  // The boot guard stage.
  GuardInstalled,
  GuardRefreshed,
  GuardRemoved,
  GuardNotInstalled,         // the installation went wrong and was taken back
  GuardNotRefreshed,
  SavedBootSectorUnreadable, // the boot sector the guard kept cannot be read
  GuardNotRemoved,
  GuardInstallationAborted,  // a sector of the stage could not be read or written
  NoRoomForGuard,            // no free run of clusters large enough
  GuardCannotBeInstalled,    // the cluster size does not suit the guard file
  OrphanLoader,              // the boot sector is the loader, but its file is gone
  OldOriginalFound,          // the old guard file still keeps the original boot sector
  OldOriginalNotFound,       // ... it does not
  GenericSavedInstead,       // the generic boot sector is kept in the original's place
  // The diskette and its boot code.
  NoParameterBlock,          // standard, but its boot sector has no parameter block (DOS 1.x)
  BlankDiskette,             // no boot sector and no FAT: nothing was ever written there
  KnownCodeNotReplaced,      // a signature in known boot code: the code stays
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // A transfer failed for good with BIOS `status` at `chs` (never 03h or 06h: the
  // stages that meet those handle them themselves).
  virtual void DiskError(int status, Chs chs) = 0;

  // `drive` is empty or not ready. True once someone has seen to it; false when the
  // run is to end (the caller then ends it with kExitAborted).
  virtual bool DriveNotReady(int drive) = 0;

  // A diskette was put in during a pass: the pass starts again.
  virtual void DisketteChanged() = 0;

  // The search of the system area met too many unreadable sectors and stopped.
  virtual void TooManyBadSectors() = 0;

  // What a stage concluded.
  virtual void Report(Outcome outcome) = 0;

  // The scan found the boot sector infected: the class of the diskette and the scan's
  // report text (trailing blanks removed).
  virtual void Infected(int diskClass, std::string_view reportText) = 0;

  // The boot sector carries the code of the tool `name`; `flagsText` the heuristic flags
  // the scan raised on it and that were set aside as the tool's own, or empty.
  virtual void KnownBootCode(std::string_view /*name*/, std::string_view /*flagsText*/) {}

  // Where the search left the original: found; or not, and then the report text of the
  // first infected copy of a boot sector it met, if `relocatedInfected`.
  virtual void SearchOutcome(bool found, bool relocatedInfected,
                             std::string_view relocatedReport) = 0;

  // Question `dialogueCode` (one of dialogue::) and its answer.
  virtual int Ask(int dialogueCode) = 0;

  // The run is over with `exitCode`. The disinfector ends the process here; the triage
  // notes the outcome and returns, and the stage that ended the run returns then.
  virtual void End(int exitCode) = 0;
};

}  // namespace tsvr
