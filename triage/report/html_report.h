// SPDX-License-Identifier: MIT
// The HTML page of a triage run: one self-contained file to open in a browser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/disk_state.h"
#include "triage/report/image_report.h"
#include "triage/report/report_format.h"

namespace tsvr {

// Text made safe for HTML, in element content and in quoted attributes alike: & < > " '
// as entities, control bytes as their visible pictures (U+2400 on), bytes that are no
// UTF-8 as U+FFFD. File names may hold any of these.
std::string HtmlEscape(std::string_view text);

// The page is assembled at the end, its counts at the top: rows and cards go to
// temporary files as the reports arrive, so a run of any size holds one report at a
// time. The page itself is written, through the descriptor that made it, to a temporary
// file in FILE's directory and renamed over FILE only when whole.
class HtmlReport {
 public:
  // Refuses a FILE that is one of `inputs` (or a directory), that exists and is no
  // earlier page of this program (unless `overwrite`), or whose directory cannot take a
  // file; the error text says why. The page's run record shows the tool, its version,
  // the start and the command line of `run`.
  static std::unique_ptr<HtmlReport> Create(const std::string& file,
                                            const std::vector<std::string>& inputs,
                                            RunInfo run, bool overwrite, std::string& error);
  ~HtmlReport();

  // One report, in the order the run prints them.
  void Add(const ImageReport& report);
  // Writes the page; gives an error text, or "" once FILE holds it.
  std::string Finish(double seconds);

 private:
  HtmlReport() = default;
  std::string Head(double seconds) const;

  std::string file_, temp_;
  int pending_ = -1;  // its place in the list a signal handler removes
  RunInfo run_;
  std::FILE* out_ = nullptr;  // the temporary page, open since Create
  std::FILE* rows_ = nullptr;
  std::FILE* cards_ = nullptr;
  size_t index_ = 0;
  std::map<std::string, size_t> byStatus_, byTag_, byFinding_;
  size_t diskCard_ = 0;  // the card of the hard disk whose partitions' rows come next, or 0
  bool failed_ = false;
};

// The page's pieces, one image each: its table row and, for WantsCard images, its card.
// A row links to its card, or (`card`, for a partition of a hard disk) to its disk's.
std::string HtmlRow(const ImageReport& report, size_t index, size_t card = 0);
std::string HtmlCard(const ImageReport& report, size_t index);
// A sector in hex, 16 bytes a row, its parameter block's fields tinted and the
// signature and flag patterns of `marks` (its signatureOffset, virus, flagMatches) marked.
std::string SectorHexView(const ImageReport& marks, const Sector& bytes);

// The record's status, as the JSON says it: "clean", "infected", "suspicious" or "error".
// What else the page tells of an image ("damaged", "guarded") it gives beside it.
std::string HtmlStatus(const ImageReport& report);

}  // namespace tsvr
