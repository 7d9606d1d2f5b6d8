// The one voice of the stages: what happens on the diskette travels as values, and each
// program shows it its own way. The disinfector prints the transcript and asks the
// keys; the triage fills its record and answers as a read-only pass must.
#pragma once

#include "run/chs.h"

namespace tsvr {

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

  // Question `dialogueCode` (one of dialogue::) and its answer.
  virtual int Ask(int dialogueCode) = 0;

  // The run is over with `exitCode`. The disinfector ends the process here; the triage
  // notes the outcome and returns, and the stage that ended the run returns then.
  virtual void End(int exitCode) = 0;
};

}  // namespace tsvr
