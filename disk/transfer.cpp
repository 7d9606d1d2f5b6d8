// TransferSectors and its companions.
#include "disk/transfer.h"

#include <array>
#include <utility>

#include "disk/boot_sector.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

constexpr int kMaxRetries = 4;  // five attempts in all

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

bool EndsAttempts(int status) {
  return status == bios::kOk || status == bios::kWriteProtected || status == bios::kDiskChanged;
}

int CallBios(Run& run, Chs chs, uint8_t* buffer, TransferMode mode, int count) {
  const uint16_t cx = EncodeCx(chs.cylinder, chs.sector);
  const uint8_t dh = uint8_t(chs.head);
  const uint8_t drive = uint8_t(run.control.DriveIndex);
  BiosDisk& bios = run.machine.bios;
  return mode == TransferMode::Write ? bios.Write(drive, cx, dh, uint8_t(count), buffer)
                                     : bios.Read(drive, cx, dh, uint8_t(count), buffer);
}

}  // namespace

std::string IntegerText(long value) {
  return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ";
}

uint16_t EncodeCx(int cylinder, int sector) {
  // The three parts are added, in 32 bits, and reduced to 16 bits.
  int32_t cx = (cylinder & 0xFF) * 256 + (cylinder & 0x300) / 4 + sector;
  return uint16_t(cx & 0xFFFF);
}

int TransferSectors(Run& run, Chs chs, uint8_t* buffer, TransferMode mode, int count) {
  int status = 0;
  for (int attempt = 0;; ++attempt) {
    status = CallBios(run, chs, buffer, mode, count);
    if (EndsAttempts(status) || attempt == kMaxRetries) break;
    ResetDrive(run, run.control.DriveIndex);
  }
  if (run.disk.IgnoreTransferErrors == 1) status = 0;
  if (status == bios::kNotReady || status == bios::kTimedOut || status == bios::kDiskChanged)
    HandleDriveNotReady(run, status);
  else if (status != 0)
    ReportDiskError(run, status, chs);
  return status;
}

void ResetDrive(Run& run, int drive) { run.machine.bios.Reset(uint8_t(drive)); }

Chs LogicalToChs(const Run& run, int logicalSector) {
  const int16_t s = int16_t(logicalSector);
  const int16_t perTrack = SectorsPerTrack(run.disk.bootSector);
  const int16_t heads = HeadCount(run.disk.bootSector);
  const int16_t perCylinder = int16_t(perTrack * heads);
  if (perTrack == 0 || perCylinder == 0) return Chs{0, 0, 0};
  Chs chs;
  chs.cylinder = int16_t(s / perCylinder);
  const int16_t rest = int16_t(s - heads * chs.cylinder * perTrack);
  chs.head = int16_t(rest / perTrack);
  chs.sector = int16_t(rest - perTrack * chs.head + 1);
  return chs;
}

std::string_view DiskErrorMessage(int status) {
  for (const auto& [code, text] : kDiskErrorMessages)
    if (code == status) return text;
  return "Undefined Error";
}

std::string DiskErrorText(int status, Chs chs) {
  // Two blanks between the message and "at CHS": the line as operators have always
  // seen it, and as scripts that read it expect.
  return std::string(DiskErrorMessage(status)) + "  at CHS " + IntegerText(chs.cylinder) + "," +
         IntegerText(chs.head) + "," + IntegerText(chs.sector);
}

void ReportDiskError(Run& run, int status, Chs chs) {
  if (status == bios::kWriteProtected || status == bios::kDiskChanged) return;
  run.report->DiskError(status, chs);
  run.disk.DiskErrorReported = 1;
}

void HandleDriveNotReady(Run& run, int status) {
  if (status == bios::kNotReady || status == bios::kTimedOut) {
    if (!run.report->DriveNotReady(run.control.DriveIndex)) return EndRun(run, kExitAborted);
  } else if (status == bios::kDiskChanged && run.disk.DiskChangeQuiet == 0) {
    run.report->DisketteChanged();
    run.control.RestartScan = 1;
  }
  ResetDrive(run, run.control.DriveIndex);
}

}  // namespace tsvr
