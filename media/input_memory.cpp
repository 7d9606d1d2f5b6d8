// SPDX-License-Identifier: MIT
// The memory of the inputs and the run's shares of it.
#include "media/input_memory.h"

namespace tsvr {

MemoryShares& MemoryShares::Process() {
  // The process has one memory, whatever runs in it: this is its count.
  static MemoryShares shares(2);
  return shares;
}

void MemoryShares::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

void MemoryShares::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

InputMemory::~InputMemory() {
  if (shared_) shares_.Release();
}

bool InputMemory::Take(size_t bytes) {
  if (bytes > left()) return false;
  if (held_ + bytes > kAllowance && !shared_) {
    shares_.Acquire();
    shared_ = true;
  }
  held_ += bytes;
  return true;
}

}  // namespace tsvr
