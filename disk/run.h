// The state of one run of the disinfector, grouped by the subsystem that owns it, and
// the services of the run control that every stage may call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/console.h"
#include "platform/diskette_drives.h"
#include "platform/dos_services.h"
#include "platform/keyboard.h"

namespace tsvr {

using Sector = std::array<uint8_t, 512>;

// The PC and DOS as the program sees them.
struct Machine {
  BiosDisk& bios;
  DosServices& dos;
  Console& console;
  Keyboard& keyboard;
  DisketteBox* box = nullptr;  // takes one diskette out and puts the next in, if any
};

// Foreground colours of the 16-colour palette (on black).
namespace color {
constexpr int kGrey = 7, kLightGreen = 10, kLightCyan = 11, kLightRed = 12;
constexpr int kLightMagenta = 13, kYellow = 14, kWhite = 15;
}  // namespace color

// A key as ReadKey gives it: keyCode 0 for a printable key (then keyText holds it),
// the control code, the scan code of an extended key, or 68 for ESC.
struct KeyAnswer {
  int keyCode = 0;
  std::string keyText;
};
constexpr int kEscKeyCode = 68;
constexpr int kEnterKeyCode = 13;

// The run control's procedures that the stages below it call back into.
class Operator {
 public:
  virtual ~Operator() = default;
  virtual KeyAnswer ReadKey() = 0;
  [[noreturn]] virtual void ExitProgram(int exitCode) = 0;
  virtual int Dialogue(int dialogueCode) = 0;
};

// Run control: fixed at start-up, or surviving the start of a pass.
struct RunControl {
  int UnattendedMode = 0;
  int DriveIndex = 0;  // 0 A:, 1 B:
  int RestartScan = 0;
  int JustRescanned = 0;
};

// Diskette access: the boot sector record, the formats, the geometry and the FATs.
struct DiskState {
  Sector bootSector{};    // BootSector
  Sector repairBuffer{};  // RepairBuffer
  std::array<std::array<uint8_t, 51>, 4> standardFormats{};  // StandardFormats rows 1..4
  int diskClass = 0;        // DiskClass, 1..4
  int32_t rootDirStart = 0; // RootDirStart
  int32_t dataStart = 0;    // DataStart
  int16_t clusterCount = 0; // ClusterCount
  Sector sectorBuffer{};    // SectorBuffer, shared by the probes and the search
  std::array<uint8_t, 516> scanBuffer{};  // ScanBuffer: the sector and four zero bytes
  std::vector<uint8_t> fat1, fat2;        // the two FatCopy arrays

  int DiskErrorReported = 0;
  int FatsMayBeDamaged = 0;
  int SystemAreasCorrupted = 0;
  int DiskChangeQuiet = 0;
  int IgnoreTransferErrors = 0;
};

// CHS address of a sector.
struct Chs {
  int cylinder = 0;
  int head = 0;
  int sector = 1;
};

// Disinfection: what the search found and what the replacement did.
struct CureState {
  int VirusNotRemoved = 0;
  int BootSectorReplaced = 0;
  int OriginalFound = 0;
  int OriginalPutBack = 0;  // the replacement written was the original, not the generic image
  Chs originalLocation;  // OriginalLocation: the last sector the search read
};

// Detection: the report text of the last scan.
struct ScanState {
  std::string flagsText;  // FlagsText, as the last scan left it
};

struct Run {
  Run(Machine m, Operator& o) : machine(m), op(&o) {}

  Machine machine;
  Operator* op;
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

// An integer in the console's integer format: a leading blank (or the minus sign) and
// a trailing blank.
std::string IntegerText(long value);

}  // namespace tsvr
