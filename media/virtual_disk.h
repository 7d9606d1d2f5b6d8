// SPDX-License-Identifier: MIT
// Hard disks whose sectors a library reads in the decoder process: the disks of
// virtual machines (VHD, VHDX, VMDK, qcow2) and EWF images of hard disks. Only the
// sectors asked for are read, a range at a time: a 2 TB disk costs what its few
// sectors cost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "media/decoder_client.h"
#include "media/hard_disk_image.h"
#include "media/sniff.h"

namespace tsvr {

// A container disk is copied only up to this size: its library cannot tell which of its
// sectors hold data, so a copy reads every one of them.
constexpr uint64_t kLargestCopiedContainerDisk = uint64_t(8) << 30;

// A hard disk read in an open session of the decoder.
class SessionHardDisk : public HardDiskImage {
 public:
  // `bytes` of media in `session`; `kind` as messages name it ("qcow2"), `library` the
  // library that reads it ("libqcow").
  SessionHardDisk(DecoderSession session, uint64_t bytes, std::string kind, std::string library);

  uint64_t sectorCount() const override { return sectors_; }
  std::string_view kindName() const override { return kind_; }
  SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) override;
  std::string Failure() const override { return failure_; }
  std::string WhyNoCopy() const override;

 private:
  DecoderSession session_;
  uint64_t sectors_;
  std::string kind_, library_, failure_;
};

// The words of a session's failure: "qcow2 image is damaged: TEXT", "... libqcow
// failed on it".
std::string SessionFailureText(const std::string& format, const std::string& library, const DecoderFailure& f);

// Opens the VHD, VHDX, VMDK or qcow2 file at `path` (of `kind`, told by its first bytes
// `head`, open at `fd`, which stays the caller's). A VMDK's descriptor is read here and
// its extent files opened here, each a regular file beside the descriptor reached
// without following a link, and handed to the decoder with it. Gives the disk, or the
// error naming the format and what failed. `extentAlone` is set when the file is one
// extent of a split VMDK, which is no disk on its own.
std::variant<std::unique_ptr<HardDiskImage>, std::string> OpenVirtualDisk(int fd, const std::string& path,
                                                                          ImageKind kind,
                                                                          const std::vector<uint8_t>& head,
                                                                          bool* extentAlone = nullptr);

}  // namespace tsvr
