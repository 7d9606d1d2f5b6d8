// The keyboard as DOS gives it: the next key, without echo.
#pragma once

#include <optional>
#include <string>

namespace tsvr {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // One character, or two for an extended key (NUL and the scan code). Empty
  // optional when the input has ended.
  virtual std::optional<std::string> NextKey() = 0;
};

}  // namespace tsvr
