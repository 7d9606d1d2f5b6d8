// SPDX-License-Identifier: MIT
// Names from strangers' disks and archives, made safe for each output: a terminal line,
// a CSV cell, and the exact bytes beside a name that JSON cannot carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tsvr {

// The length of the UTF-8 sequence that starts `s` (1 to 4), or 0 when it is none: a
// stray or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF.
size_t Utf8Length(std::string_view s);
bool IsUtf8(std::string_view s);

// Appends `text` so that it can neither drive a terminal nor split its line: C0 control
// bytes and DEL as \a \b \t \n \v \f \r or octal (\033), and so every byte of a C1
// control (U+0080 to U+009F, which terminals take as CSI and the like), of the line and
// paragraph separators U+2028 and U+2029, of the bidirectional embeddings, overrides
// and isolates (U+202A to U+202E, U+2066 to U+2069, which turn the rest of the line
// around: ": Cruel FOUND" shown backwards after a name), and every byte that is no
// UTF-8 (a raw 9Bh) as octal: \302\233, \233. With `doubleBackslash`, a backslash is written as \\ so
// that the escapes can be read back.
void AppendVisible(std::string_view text, std::string& out, bool doubleBackslash);

// The text of a CSV cell before quoting: control bytes and the rest as AppendVisible shows them (no backslash
// doubled), and a cell that a spreadsheet would take for a formula (one that starts
// with =, +, - or @) led by a quote ('), as OWASP advises.
std::string CsvText(std::string_view text);
// The cell itself: CsvText quoted as RFC 4180 says when it holds a comma or a quote.
std::string CsvCell(std::string_view text);

// Standard base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);

}  // namespace tsvr
