// SPDX-License-Identifier: MIT
// One run: the machine, the state grouped by the subsystem that owns it, and the
// reporting interface that every stage speaks through.
#pragma once

#include <string>
#include <string_view>

#include "platform/bios_disk.h"
#include "platform/console.h"
#include "platform/diskette_drives.h"
#include "platform/dos_services.h"
#include "platform/exit_code.h"
#include "platform/keyboard.h"
#include "run/chs.h"
#include "run/cure_state.h"
#include "run/disk_state.h"
#include "run/reporter.h"
#include "run/run_control.h"
#include "run/scan_state.h"
#include "run/status.h"

namespace tsvr {

// The PC and DOS as the program sees them.
struct Machine {
  BiosDisk& bios;
  DosServices& dos;
  Console& console;
  Keyboard& keyboard;
  DisketteBox* box = nullptr;  // takes one diskette out and puts the next in, if any
};

struct Run {
  Run(Machine m, Reporter& r) : machine(m), report(&r) {}

  Machine machine;
  Reporter* report;
  RunControl control;
  DiskState disk;
  ScanState scan;
  CureState cure;

  // Console output in the program's habits: a colour, a text, a whole line.
  void Color(int foreground) { machine.console.SetColor(foreground); }
  void Text(std::string_view text) { machine.console.Write(text); }
  void Line(std::string_view text) {
    machine.console.Write(text);
    machine.console.EndLine();
  }
  void Line(int foreground, std::string_view text) {
    Color(foreground);
    Line(text);
  }
};

// Ends the run with `exitCode` through the reporter. The disinfector does not come back;
// where a triage does, `ended` stops the loops of the stages and they return.
inline void EndRun(Run& run, int exitCode) {
  run.control.ended = true;
  run.report->End(exitCode);
}

}  // namespace tsvr
