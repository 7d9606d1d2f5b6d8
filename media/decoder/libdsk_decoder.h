// SPDX-License-Identifier: MIT
// libdsk in the decoder process: TeleDisk and CopyQM files read, ImageDisk and CopyQM
// files written (media/decoder_kinds.h: LibdskRead, LibdskWrite).
#pragma once

#include <memory>

#include "media/decoder/decoder_server.h"

namespace tsvr::decoder {

std::unique_ptr<SessionDecoder> MakeLibdskReader();
std::unique_ptr<SessionDecoder> MakeLibdskWriter();

// Before the sandbox: libdsk's progress reports silenced, and its settings files read.
void PrepareLibdsk();

}  // namespace tsvr::decoder
