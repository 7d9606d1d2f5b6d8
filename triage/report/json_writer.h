// SPDX-License-Identifier: MIT
// JSON text written straight into a string, field after field: the triage's records,
// without building a document for each of them first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsvr {

// Writes compact JSON (no blanks) into `out`, in the order of the calls; the commas come
// by themselves. The text is what the JSON library writes for the same document: strings
// escaped as it escapes them (a byte that is no UTF-8 becomes U+FFFD).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  // The name of the next member of the object being written.
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view text);
  JsonWriter& Int(int64_t value);
  JsonWriter& UInt(uint64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // null for an empty text.
  JsonWriter& TextOrNull(std::string_view text) { return text.empty() ? Null() : String(text); }
  JsonWriter& Strings(const std::vector<std::string>& texts);

 private:
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  void BeforeValue();
  void Quoted(std::string_view text);
  template <typename Integer>
  JsonWriter& Number(Integer value);

  std::string& out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace tsvr
