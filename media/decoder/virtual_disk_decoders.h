// SPDX-License-Identifier: MIT
// libvhdi, libvmdk and libqcow in the decoder process: the hard disks of virtual
// machines opened from their files and read a range of sectors at a time
// (media/decoder_kinds.h: VhdiRead, VmdkRead, QcowRead).
#pragma once

#include <memory>

#include "media/decoder/decoder_server.h"

namespace tsvr::decoder {

std::unique_ptr<SessionDecoder> MakeVhdiReader();
std::unique_ptr<SessionDecoder> MakeVmdkReader();
std::unique_ptr<SessionDecoder> MakeQcowReader();

// Before the sandbox: the libraries say nothing on standard error.
void PrepareVirtualDisks();

}  // namespace tsvr::decoder
