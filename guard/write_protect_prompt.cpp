// The write-protect prompt of the boot guard stage.
#include "guard/write_protect_prompt.h"

#include "disk/transfer.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

// True to write again, false on ESC.
bool AskToCorrect(Run& run) {
  run.Line(color::kLightRed, "Disk is write protected or");
  run.Line("has been removed from the drive!");
  run.Line(color::kWhite, "Please correct,");
  run.Line("then press any key to continue,");
  run.Line("or press ESC to abort .");
  if (run.op->ReadKey().keyCode != kEscKeyCode) return true;
  run.Line(color::kYellow, "Driver installation aborted!");
  run.Color(color::kWhite);
  return false;
}

}  // namespace

int WriteWithPrompt(Run& run, Chs chs, uint8_t* sector) {
  for (;;) {
    const int status = TransferSectors(run, chs, sector, TransferMode::Write);
    if (status != bios::kWriteProtected && status != bios::kDiskChanged) return status;
    if (!AskToCorrect(run)) return kWriteAborted;
  }
}

}  // namespace tsvr
