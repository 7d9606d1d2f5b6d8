// SPDX-License-Identifier: MIT
// libewf in the decoder process: an EWF image opened from its segment files and read a
// range of sectors at a time (media/decoder_kinds.h: EwfRead).
#pragma once

#include <memory>

#include "media/decoder/decoder_server.h"

namespace tsvr::decoder {

std::unique_ptr<SessionDecoder> MakeEwfReader();

// Before the sandbox: libewf says nothing on standard error.
void PrepareEwf();

}  // namespace tsvr::decoder
