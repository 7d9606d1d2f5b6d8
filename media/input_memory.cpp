// SPDX-License-Identifier: MIT
// The memory of the inputs and the run's shares of it.
#include "media/input_memory.h"

namespace tsvr {

// The process has one memory, whatever runs in it: these are its counts.
MemoryShares& MemoryShares::Small() {
  static MemoryShares shares(16);
  return shares;
}

MemoryShares& MemoryShares::Large() {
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
  if (hasLarge_) large_.Release();
  if (hasSmall_) small_.Release();
}

std::string InputMemory::TooLarge() {
  return "too large to hold in memory (one input may hold " + std::to_string(kBound >> 20) +
         " MB across all its archives)";
}

bool InputMemory::Take(size_t bytes) {
  if (bytes > left()) return false;
  if (!hasSmall_) small_.Acquire(), hasSmall_ = true;
  if (held_ + bytes > kAllowance && !hasLarge_) large_.Acquire(), hasLarge_ = true;
  held_ += bytes;
  return true;
}

}  // namespace tsvr
