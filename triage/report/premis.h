// SPDX-License-Identifier: MIT
// --premis FILE: the run as one PREMIS 3 document, as archives keep their preservation
// events: an object for each image, a "virus check" event for each, and the program as
// their agent, linked both ways.
#pragma once

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "triage/report/image_report.h"
#include "triage/report/report_format.h"

namespace tsvr {

// Text made safe for XML element content and quoted attributes: & < > " ' as entities;
// control bytes and bytes that are no UTF-8, which XML cannot carry, as the scanner
// lines show them (\033, \233).
std::string XmlEscape(std::string_view text);

// The outcome of an image's virus check: "pass" (clean), "fail" (infected or
// suspicious) or "error" (it could not be examined).
std::string PremisOutcome(const ImageReport& report);

// The document is assembled at the end, in the order PREMIS wants (objects, events,
// then the agent): objects and events go to temporary files as the reports arrive, so
// a run of any size holds one report at a time. It is written, through the descriptor
// that made it, to a temporary file in FILE's directory and renamed over FILE only when
// whole.
class PremisReport {
 public:
  // Refuses a FILE that is not a regular file, or that exists and is no earlier report of
  // this program (unless `overwrite`); the error text says why. (Whether FILE is one of
  // the inputs the caller tells, as for the page.)
  static std::unique_ptr<PremisReport> Create(const std::string& file, const RunInfo& run, bool overwrite,
                                              std::string& error);
  ~PremisReport();
  PremisReport(const PremisReport&) = delete;
  PremisReport& operator=(const PremisReport&) = delete;

  // One report, in the order the run prints them; files that are no diskette image
  // (skipped) are no object of the document.
  void Add(const ImageReport& report);
  // Writes the document; "" once FILE holds it, else why not (also when no image was
  // added: a PREMIS document holds at least one object).
  std::string Finish();

 private:
  PremisReport() = default;
  std::string Uuid();
  std::string Agent() const;

  std::string file_, temp_;
  int pending_ = -1;  // its place in the list a signal handler removes
  RunInfo run_;
  std::FILE* out_ = nullptr;  // the temporary document, open since Create
  std::FILE* objects_ = nullptr;
  std::FILE* events_ = nullptr;
  size_t count_ = 0;
  bool failed_ = false;
  std::mt19937_64 random_{std::random_device{}()};
};

// The pieces of the document for one image: its object and its event, linked by the
// event's identifier; `agent` is the agent's identifier value.
std::string PremisObject(const ImageReport& report, const std::string& eventId);
std::string PremisEvent(const ImageReport& report, const std::string& eventId, const std::string& agent,
                        const RunInfo& run);

}  // namespace tsvr
