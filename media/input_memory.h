// SPDX-License-Identifier: MIT
// What one input may hold in memory while its archives are walked, across all their
// levels: inner archives and containers read whole, the sectors decoded of a raw member.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tsvr {

// The run's memory for the inputs that hold much at once: a few shares, each as large
// as one input's bound, so that the run's peak stays bounded whatever the number of
// workers. An input holds one share at most and never waits for a second, so no two
// inputs can wait for each other.
class MemoryShares {
 public:
  explicit MemoryShares(int shares) : free_(shares) {}
  // The process's: two shares, of InputMemory::kBound each.
  static MemoryShares& Process();
  void Acquire();  // waits while every share is held
  void Release();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

// The count of what one input holds, kept by the one thread that walks it.
class InputMemory {
 public:
  // Held without a share: the largest raw diskette and the reading around it.
  static constexpr size_t kAllowance = size_t(8) << 20;
  // Held at most, with a share.
  static constexpr size_t kBound = size_t(256) << 20;

  explicit InputMemory(MemoryShares& shares = MemoryShares::Process()) : shares_(shares) {}
  InputMemory(const InputMemory&) = delete;
  InputMemory& operator=(const InputMemory&) = delete;
  ~InputMemory();

  // Counts `bytes` more as held. Past the allowance the input first takes a share
  // (waiting for one); past the bound nothing is counted and the answer is false.
  bool Take(size_t bytes);
  void Give(size_t bytes) { held_ -= bytes; }
  size_t held() const { return held_; }
  size_t left() const { return kBound - held_; }
  // Whether a decoder's memory goes uncounted: the first one of the input (the .tar.xz
  // of a collection decodes within what xz -9 needs), once. Those nested in it count.
  bool FreeDecoder() { return std::exchange(freeDecoder_, false); }

 private:
  MemoryShares& shares_;
  size_t held_ = 0;
  bool shared_ = false;
  bool freeDecoder_ = true;
};

}  // namespace tsvr
