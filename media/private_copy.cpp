// SPDX-License-Identifier: MIT
// The private copy: a nameless file, written whole, gone when closed.
#include "media/private_copy.h"

#include "media/private_files.h"

namespace tsvr {

bool PrivateCopy::Make(const uint8_t* data, size_t size, const std::string&) {
  fd_ = AnonymousFile("tsvr-copy");
  if (!fd_ || !WriteWhole(fd_.get(), data, size)) return fd_.Reset(), path_.clear(), false;
  path_ = NameOfDescriptor(fd_.get());
  return true;
}

}  // namespace tsvr
