// SPDX-License-Identifier: MIT
// What one input may hold in memory while its archives are walked, across all their
// levels: inner archives and containers read whole, the sectors decoded of a raw member,
// the dictionaries of its xz streams.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace tsvr {

// Shares of the run's memory, each as large as what an input may hold with it, so that
// the run's peak stays bounded whatever the number of workers. An input takes a small
// share first and a large one after it, at most one of each, and never waits while it
// holds a large one, so no two inputs can wait for each other.
class MemoryShares {
 public:
  explicit MemoryShares(int shares) : free_(shares) {}
  // The process's: 16 small shares (of InputMemory::kAllowance) and 2 large ones (of
  // InputMemory::kBound): 800 MB in all.
  static MemoryShares& Small();
  static MemoryShares& Large();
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
  // Held with a small share: a raw diskette, the reading around it, an xz -6 dictionary.
  static constexpr size_t kAllowance = size_t(16) << 20;
  // Held at most, with a large share: what a 7z made with `7z a -mx=9` needs (a 256 MiB
  // dictionary, libarchive's tables and buffers beside it).
  static constexpr size_t kBound = size_t(272) << 20;

  explicit InputMemory(MemoryShares& small = MemoryShares::Small(), MemoryShares& large = MemoryShares::Large())
      : small_(small), large_(large) {}
  InputMemory(const InputMemory&) = delete;
  InputMemory& operator=(const InputMemory&) = delete;
  ~InputMemory();

  // Counts `bytes` more as held, first taking the share it needs (waiting for one);
  // past the bound nothing is counted and the answer is false.
  bool Take(size_t bytes);
  void Give(size_t bytes) { held_ -= bytes; }
  size_t held() const { return held_; }
  size_t left() const { return kBound - held_; }
  // Why what passes the bound is refused, in words.
  static std::string TooLarge();

 private:
  MemoryShares& small_;
  MemoryShares& large_;
  size_t held_ = 0;
  bool hasSmall_ = false, hasLarge_ = false;
};

}  // namespace tsvr
