// SPDX-License-Identifier: MIT
// The statuses the stages hand each other, each named once: the class of a diskette's
// boot sector, the dialogue codes and their answers, and whether anyone is at the
// keyboard. Named ints where they are compared in order or printed as numbers.
#pragma once

namespace tsvr {

// The boot sector of the diskette in the drive, as the classification leaves it. Every
// class below kUnreadable has a boot sector to scan.
namespace disk_class {
constexpr int kStandard = 1;       // a parameter block of a standard format, and the signature
constexpr int kBadParameters = 2;  // the signature, but a parameter block of no standard format
constexpr int kNoSignature = 3;    // no boot signature
constexpr int kUnreadable = 4;     // the boot sector cannot be read
}  // namespace disk_class

// Whether someone answers the questions (AVD on the command tail runs unattended).
enum class Attendance { Attended, Unattended };

// The dialogue codes of the run control, and their answers.
namespace dialogue {
constexpr int kInsertDiskette = 1;  // 0; ESC ends the run with 1
constexpr int kUnreadable = 2;      // 0
constexpr int kRepair = 3;          // kRepairYes, kRepairDeclined or kRepairCorrupted
constexpr int kMemoryOk = 4;        // 0
constexpr int kNotInfected = 6;     // 0
constexpr int kInstallGuard = 7;    // kYes install, kNo not
constexpr int kGuardFound = 8;      // kGuardRefresh, kGuardRemove or kGuardIgnore
constexpr int kDisinfect = 9;       // kYes: replace the infected boot sector
constexpr int kDisinfectWriteProtected = 10;  // kYes: write again, kNo: give up
constexpr int kGuardWriteProtected = 11;      // kYes: write again, kNo: give up

constexpr int kNo = 0, kYes = 1;
constexpr int kRepairDeclined = 2, kRepairCorrupted = 3;  // kYes: repair it
constexpr int kGuardIgnore = 0, kGuardRefresh = 1, kGuardRemove = 2;
}  // namespace dialogue

// The run's flags (RestartScan, VirusNotRemoved, FatsMayBeDamaged ...) are 16-bit
// words that hold 0 or 1, and 1 is set. DiskChangeQuiet is none of them: it holds the
// first sector of the FAT being transferred, and any value but 0 keeps a change quiet.
constexpr bool IsSet(int flag) { return flag == 1; }

}  // namespace tsvr
