// SPDX-License-Identifier: MIT
// Dialogue and ReadKey.
#include "app/dialogue.h"

#include <cctype>
#include <string>

#include "app/start_up.h"

namespace tsvr {
namespace {

constexpr int kEscCharacter = 27;

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Waits until the upper-cased key text is one of `answers`; other keys are ignored.
char WaitForOneOf(Run& run, std::string_view answers) {
  for (;;) {
    const std::string key = Upper(ReadKey(run).keyText);
    if (key.size() == 1 && answers.find(key[0]) != std::string_view::npos) return key[0];
  }
}

void InsertDiskette(Run& run, int& promptsAnswered) {
  run.Line(" ");
  run.Text("Please insert disk to process in drive ");
  run.Text(std::string(1, char('A' + run.control.DriveIndex)));
  run.Line(":");
  run.Line("Press ENTER to continue or ESC to abort. ");
  if (ReadKey(run).keyCode == kEscKeyCode) {
    run.Color(color::kGrey);
    ExitProgram(run, kExitAborted);
  }
  // The diskettes of a box go into the drive one after another.
  if (promptsAnswered++ > 0 && run.machine.box)
    run.machine.box->NextDiskette(uint8_t(run.control.DriveIndex));
}

int Repair(Run& run) {
  run.Color(color::kYellow);
  if (IsSet(run.disk.SystemAreasCorrupted)) {
    run.Line("Warning! System areas of this disk are corrupted.");
    if (run.control.Unattended()) EndRun(run, kExitNotRepaired);
    return dialogue::kRepairCorrupted;
  }
  run.Line("Boot sector is corrupted! Attempt repair? [y/n]");
  if (Upper(ReadKey(run).keyText) == "Y") return dialogue::kYes;
  run.disk.SystemAreasCorrupted = 1;
  return dialogue::kRepairDeclined;
}

// With the original found only Y or N answers; without it every key but Y declines.
int Disinfect(Run& run) {
  if (run.control.Unattended()) return dialogue::kYes;
  run.Line(color::kLightGreen, "Disinfect? [y/n]");
  run.Color(color::kWhite);
  const bool yes = IsSet(run.cure.OriginalFound) ? WaitForOneOf(run, "YN") == 'Y'
                                               : Upper(ReadKey(run).keyText) == "Y";
  return yes ? dialogue::kYes : dialogue::kNo;
}

// After a write-protect prompt's text: a key, or ESC. A key opens the diskette afresh
// for writing, as moving its tab lets a drive write it. Where no key can ever help (an
// image of a kind never written back, --read-only), that is said in one line and taken
// as ESC, without a wait.
bool KeyAfterWriteProtect(Run& run) {
  const uint8_t drive = uint8_t(run.control.DriveIndex);
  if (run.machine.box) {
    if (const std::string why = run.machine.box->NeverWritableReason(drive); !why.empty()) {
      run.Line(color::kYellow, why);
      return false;
    }
  }
  if (ReadKey(run).keyCode == kEscKeyCode) return false;
  if (run.machine.box) run.machine.box->ReopenForWriting(drive);
  return true;
}

// Asked even unattended: a replacement cannot be written without the operator.
int DisinfectWriteProtected(Run& run) {
  run.Line(color::kYellow, "Disk is write protected!");
  run.Color(color::kWhite);
  run.Line("Disable write protection,");
  run.Line("then press any key to continue,");
  run.Line("or press ESC to abort disinfection.");
  if (KeyAfterWriteProtect(run)) return dialogue::kYes;
  run.Line(color::kYellow, "Disinfection aborted!");
  return dialogue::kNo;
}

int GuardWriteProtected(Run& run) {
  run.Line(color::kLightRed, "Disk is write protected or");
  run.Line("has been removed from the drive!");
  run.Line(color::kWhite, "Please correct,");
  run.Line("then press any key to continue,");
  run.Line("or press ESC to abort .");
  if (KeyAfterWriteProtect(run)) return dialogue::kYes;
  run.Line(color::kYellow, "Driver installation aborted!");
  return dialogue::kNo;
}

int GuardFound(Run& run) {
  const std::string prompt = "Tessivar driver found - Refresh, reMove, Ignore [r/m/i]";
  run.Color(color::kLightMagenta);
  run.Text(prompt);
  // The three answer letters stand out in yellow inside the magenta prompt.
  run.Color(color::kYellow);
  run.machine.console.MoveToColumn(int(prompt.find("Refresh")));
  run.Text("R");
  run.machine.console.MoveToColumn(int(prompt.find("reMove") + 2));
  run.Text("M");
  run.machine.console.MoveToColumn(int(prompt.find("Ignore")));
  run.Line("I");
  switch (WaitForOneOf(run, "RIM")) {
    case 'R': return dialogue::kGuardRefresh;
    case 'I': return dialogue::kGuardIgnore;
    default: break;
  }
  run.Color(color::kWhite);
  run.Text("Remove Tessivar driver? ");
  run.Line(color::kLightRed, "Are you sure? [y/n]");
  return WaitForOneOf(run, "YN") == 'Y' ? dialogue::kGuardRemove : dialogue::kGuardIgnore;
}

}  // namespace

KeyAnswer ReadKey(Run& run) {
  run.machine.console.Flush();
  auto key = run.machine.keyboard.NextKey();
  if (!key && run.control.Unattended()) {
    // The caller of an unattended run reads the outcome from the exit code: an input
    // that has ended declines, as ESC does at every question unattended mode asks.
    run.machine.console.ErrorLine("end of input while waiting for a key: answered as ESC");
    return KeyAnswer{kEscKeyCode, ""};
  }
  if (!key) {
    run.machine.console.ErrorLine("end of input while waiting for a key");
    ExitProgram(run, kExitAborted);
  }
  KeyAnswer answer;
  if (key->size() >= 2) {
    answer.keyCode = static_cast<unsigned char>((*key)[1]);
    return answer;
  }
  const int c = static_cast<unsigned char>((*key)[0]);
  if (c >= 32 && c <= 127)
    answer.keyText = *key;
  else if (c == kEscCharacter)
    answer.keyCode = kEscKeyCode;
  else
    answer.keyCode = c;
  return answer;
}

int Dialogue(Run& run, int code, int& promptsAnswered) {
  run.Color(color::kWhite);
  int result = 0;
  switch (code) {
    case dialogue::kInsertDiskette: InsertDiskette(run, promptsAnswered); break;
    case dialogue::kUnreadable: run.Line(color::kYellow, "Disk damaged or not formatted!"); break;
    case dialogue::kRepair: result = Repair(run); break;
    case dialogue::kMemoryOk: run.Line(color::kLightGreen, "Memory is OK..."); break;
    case dialogue::kNotInfected:
      run.Line(color::kLightGreen, "Boot sector is not infected....");
      break;
    case dialogue::kInstallGuard:
      if (run.control.Unattended()) return dialogue::kYes;
      run.Line(color::kLightMagenta, "Install Tessivar driver? [y/n]");
      result = WaitForOneOf(run, "YN") == 'Y' ? dialogue::kYes : dialogue::kNo;
      break;
    case dialogue::kGuardFound:
      if (run.control.Unattended()) return dialogue::kGuardRefresh;
      result = GuardFound(run);
      break;
    case dialogue::kDisinfect: result = Disinfect(run); break;
    case dialogue::kDisinfectWriteProtected: result = DisinfectWriteProtected(run); break;
    case dialogue::kGuardWriteProtected: result = GuardWriteProtected(run); break;
    default: break;
  }
  run.Color(color::kWhite);
  return result;
}

}  // namespace tsvr
