// SPDX-License-Identifier: MIT
// Writing the PREMIS document of a run.
#include "triage/report/premis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "triage/report/report_file.h"
#include "triage/report/text_escape.h"

namespace tsvr {
namespace {

namespace fs = std::filesystem;

// Renders triage reports as XML strings and gathers them into one document. Create checks the
// target and opens three streams: the pending document and two temporary files. Add gives each
// report a fresh UUID, which its object and its event both carry, and appends the two pieces to
// separate temporary files. Finish then joins head, objects, events and agent in the pending
// document and hands it to CommitReport. A short write in Add is remembered in a flag that makes
// Finish refuse.
constexpr const char* kNamespace = "http://www.loc.gov/premis/v3";
// The Library of Congress's preservation vocabularies, which PREMIS 3 points to.
constexpr const char* kEventTypeAuthority =
    "authority=\"eventType\" authorityURI=\"http://id.loc.gov/vocabulary/preservation/eventType\" "
    "valueURI=\"http://id.loc.gov/vocabulary/preservation/eventType/vir\"";

// What the document's first lines say, and how an earlier one is told (report_file.cpp).
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Only the text is escaped. The name goes in as it stands, so it must be a valid element name.
std::string Element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + XmlEscape(text) + "</" + name + ">";
}

// The name of a digest in the Library of Congress's list of hash functions.
const char* DigestName(const std::string& algorithm) {
  if (algorithm == "sha256") return "SHA-256";
  if (algorithm == "sha1") return "SHA-1";
  if (algorithm == "md5") return "MD5";
  return nullptr;
}

std::string Fixity(const ImageReport& r) {
  std::string out;
  // A digest whose algorithm DigestName doesn't know is left out, and a report without hashes
  // gives an empty string, so the object then has no fixity element.
  for (const auto& [algorithm, digest] : r.hashes)
    if (const char* name = DigestName(algorithm))
      out += std::string("<fixity>") + Element("messageDigestAlgorithm", name) + Element("messageDigest", digest) +
             Element("messageDigestOriginator", "tsvr-scan") + "</fixity>";
  return out;
}

std::string FormatOf(const ImageReport& r) {
  const std::string name = r.container.empty() ? "unknown" : r.container + " diskette image";
  std::string out = "<format><formatDesignation>" + Element("formatName", name) + "</formatDesignation>";
  if (!r.format.empty()) out += Element("formatNote", "medium: " + r.format);
  return out + "</format>";
}

// What the event did, the same for every image of the run.
std::string EventDetail(const RunInfo& run) {
  std::string detail =
      "boot sector virus check: classification, 32 signatures (SHA-256 " + SignatureSetDigest() +
      "), heuristics, known boot code, search for the original";
  // The digest, not the count, decides whether rules are mentioned; Agent() uses the same test, so
  // event and agent agree.
  if (!run.rulesSha256.empty())
    detail += "; " + std::to_string(run.ruleCount) + " YARA rules (SHA-256 " + run.rulesSha256 + ")";
  if (run.strict) detail += "; --strict";
  return detail;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string visible;
  // AppendVisible runs first, so whatever text it puts in place of unprintable bytes still passes
  // through the entity step below.
  AppendVisible(text, visible, false);
  std::string out;
  out.reserve(visible.size());
  // Going byte by byte is sound for UTF-8: the bytes of a multi-byte character are all 80h or
  // above and can't equal one of the five ASCII characters. Each input byte is replaced once, so
  // "a<b" becomes "a&lt;b" and the new ampersand isn't escaped again.
  for (const char c : visible) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PremisOutcome(const ImageReport& r) {
  // Must come before found(), which is false for an error too: without this line an image that
  // could not be examined would come out as "pass".
  if (r.error) return "error";
  return r.found() ? "fail" : "pass";
}

std::string PremisObject(const ImageReport& r, const std::string& eventId) {
  // The path is the object's identifier, and PremisEvent repeats it with the same type "local" as
  // its linking value. Change both together or the link breaks.
  std::string out = "<object xsi:type=\"file\"><objectIdentifier>" + Element("objectIdentifierType", "local") +
                    Element("objectIdentifierValue", r.path) + "</objectIdentifier><objectCharacteristics>" +
                    Fixity(r);
  // Tests whether a size is known, not its value: a file of 0 bytes still gets its size element.
  if (r.fileSize) out += Element("size", std::to_string(*r.fileSize));
  out += FormatOf(r) + "</objectCharacteristics>" + Element("originalName", r.path);
  out += "<linkingEventIdentifier>" + Element("linkingEventIdentifierType", "UUID") +
         Element("linkingEventIdentifierValue", eventId) + "</linkingEventIdentifier></object>\n";
  return out;
}

std::string PremisEvent(const ImageReport& r, const std::string& eventId, const std::string& agent,
                        const RunInfo& run) {
  std::string out = "<event><eventIdentifier>" + Element("eventIdentifierType", "UUID") +
                    Element("eventIdentifierValue", eventId) + "</eventIdentifier>";
  out += std::string("<eventType ") + kEventTypeAuthority + ">virus check</eventType>";
  out += Element("eventDateTime", UtcText(r.checkedAt));
  out += "<eventDetailInformation>" + Element("eventDetail", EventDetail(run)) + "</eventDetailInformation>";
  out += "<eventOutcomeInformation>" + Element("eventOutcome", PremisOutcome(r)) + "<eventOutcomeDetail>" +
         Element("eventOutcomeDetailNote", ScannerVerdict(r)) + "</eventOutcomeDetail></eventOutcomeInformation>";
  // The agent value must equal the one Agent() writes, tool and version with a blank between; Add
  // builds it the same way.
  out += "<linkingAgentIdentifier>" + Element("linkingAgentIdentifierType", "local") +
         Element("linkingAgentIdentifierValue", agent) + Element("linkingAgentRole", "executing program") +
         "</linkingAgentIdentifier>";
  out += "<linkingObjectIdentifier>" + Element("linkingObjectIdentifierType", "local") +
         Element("linkingObjectIdentifierValue", r.path) + Element("linkingObjectRole", "source") +
         "</linkingObjectIdentifier></event>\n";
  return out;
}

std::unique_ptr<PremisReport> PremisReport::Create(const std::string& file, const RunInfo& run, bool overwrite,
                                                   std::string& error) {
  // Any failure of stat, not only a missing file, skips these checks and leaves it to
  // OpenReportBeside to fail. The returns below use the comma operator: they set the error text,
  // then give back nullptr.
  if (struct stat target {}; stat(file.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode)) return error = file + " is not a regular file", nullptr;
    if (!overwrite && !IsEarlierReport(file))
      return error = file + " exists and is no report of tsvr-scan (give --overwrite to replace it)", nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<PremisReport> doc(new PremisReport);
  doc->file_ = file;
  doc->run_ = run;
  doc->out_ = OpenReportBeside(file, doc->temp_, doc->pending_, error);
  if (!doc->out_) return nullptr;
  doc->objects_ = std::tmpfile();
  doc->events_ = std::tmpfile();
  // Returning here destroys doc, and its destructor closes whichever stream did open and drops the
  // pending document.
  if (!doc->objects_ || !doc->events_) return error = "cannot make temporary files", nullptr;
  return doc;
}

PremisReport::~PremisReport() {
  // The streams can be null when Create gave up early, and fclose must not be given a null
  // pointer.
  if (objects_) std::fclose(objects_);
  if (events_) std::fclose(events_);
  DropReport(out_, temp_, pending_);
}

// A random (version 4) UUID: events of many runs and machines meet in one archive.
std::string PremisReport::Uuid() {
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = random_();
    std::memcpy(b + i, &v, 8);
  }
  // The high four bits of byte 6 hold the version: ABh becomes 4Bh.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 hold the variant, binary 10: C7h becomes 87h.
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

void PremisReport::Add(const ImageReport& r) {
  // Returns before counting, so a run of skipped files alone reaches Finish with a count of 0.
  if (r.skipped) return;
  ++count_;
  const std::string id = Uuid();
  const std::string object = PremisObject(r, id);
  const std::string event = PremisEvent(r, id, run_.tool + " " + run_.version, run_);
  // The |= keeps an earlier failure: a later good write can't clear it.
  failed_ |= std::fwrite(object.data(), 1, object.size(), objects_) != object.size();
  failed_ |= std::fwrite(event.data(), 1, event.size(), events_) != event.size();
}

std::string PremisReport::Agent() const {
  std::string out = "<agent><agentIdentifier>" + Element("agentIdentifierType", "local") +
                    Element("agentIdentifierValue", run_.tool + " " + run_.version) + "</agentIdentifier>" +
                    Element("agentName", run_.tool) + Element("agentType", "software") +
                    Element("agentVersion", run_.version) +
                    Element("agentNote", "signature set: 32 signatures, SHA-256 " + SignatureSetDigest());
  if (!run_.rulesSha256.empty()) {
    out += Element("agentNote", "rules: " + std::to_string(run_.ruleCount) + " YARA rules, SHA-256 " + run_.rulesSha256);
    for (const RuleFile& f : run_.ruleFiles)
      out += Element("agentNote", "rules file " + f.path + " (" + f.kind + "), SHA-256 " + f.sha256);
  }
  return out + "</agent>\n";
}

std::string PremisReport::Finish() {
  const std::string cannot = "cannot write " + file_;
  if (!out_ || failed_) return cannot;
  if (count_ == 0) return file_ + ": no diskette image was examined, and a PREMIS document needs one; nothing written";
  // The XML declaration must be the very first bytes. Tool, version and start time stand unescaped
  // in the XML comment, where entities mean nothing and two hyphens in a row are not allowed.
  const std::string head = std::string(kDeclaration) + "<!-- " + run_.tool + " " + run_.version +
                           ": PREMIS events of a triage run started " + run_.startedAt + " -->\n" +
                           "<premis xmlns=\"" + kNamespace +
                           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xsi:schemaLocation=\"http://www.loc.gov/premis/v3 "
                           "http://www.loc.gov/standards/premis/v3/premis.xsd\" version=\"3.0\">\n";
  const std::string tail = Agent() + "</premis>\n";
  // The && chain fixes the order of the parts and stops at the first that fails. The result goes
  // to CommitReport either way.
  bool ok = std::fwrite(head.data(), 1, head.size(), out_) == head.size() && CopyInto(objects_, out_) &&
            CopyInto(events_, out_) && std::fwrite(tail.data(), 1, tail.size(), out_) == tail.size();
  return CommitReport(out_, temp_, pending_, file_, ok, cannot);
}

}  // namespace tsvr
