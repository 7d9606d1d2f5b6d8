// SPDX-License-Identifier: MIT
// Escaping names for lines and cells.
#include "triage/report/text_escape.h"

#include <algorithm>
#include <cstdint>

namespace tsvr {
namespace {

void Octal(uint8_t b, std::string& out) {
  const char text[] = {'\\', char('0' + (b >> 6)), char('0' + (b >> 3 & 7)), char('0' + (b & 7)), 0};
  out += text;
}

// A sequence a terminal may act on or break its line at, though it is valid UTF-8.
bool Hidden(std::string_view s, size_t n) {
  const auto b = [&](size_t i) { return uint8_t(s[i]); };
  if (n == 2) return b(0) == 0xC2 && b(1) <= 0x9F;                         // U+0080 to U+009F
  if (n != 3 || b(0) != 0xE2) return false;
  if (b(1) == 0x80) return b(2) == 0xA8 || b(2) == 0xA9 ||  // U+2028, U+2029
                           (b(2) >= 0xAA && b(2) <= 0xAE);   // U+202A to U+202E: embeddings, overrides
  return b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9;      // U+2066 to U+2069: isolates
}

}  // namespace

size_t Utf8Length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return uint8_t(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // No overlong forms, no surrogates.
    if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F)) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendVisible(std::string_view text, std::string& out, bool doubleBackslash) {
  for (size_t i = 0; i < text.size();) {
    const auto b = uint8_t(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += b == '\\' && doubleBackslash ? "\\\\" : std::string_view(&text[i], 1);
      ++i;
    } else if (b < 0x80) {
      if (b >= 7 && b <= 13) {
        out += '\\';
        out += "abtnvfr"[b - 7];
      } else {
        Octal(b, out);
      }
      ++i;
    } else if (const size_t n = Utf8Length(text.substr(i)); n == 0) {
      Octal(b, out);
      ++i;
    } else {
      if (Hidden(text.substr(i), n))
        for (size_t k = 0; k < n; ++k) Octal(uint8_t(text[i + k]), out);
      else
        out.append(text.substr(i, n));
      i += n;
    }
  }
}

std::string CsvText(std::string_view text) {
  std::string cell;
  // Would be read as a formula by a spreadsheet. (TAB and CR, which some also take so,
  // never stand raw: they are escaped.)
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) cell += '\'';
  AppendVisible(text, cell, false);
  return cell;
}

std::string CsvCell(std::string_view text) {
  const std::string cell = CsvText(text);
  if (cell.find_first_of(",\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? uint8_t(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[v >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

}  // namespace tsvr
