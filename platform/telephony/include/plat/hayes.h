#pragma once
// What the serial telephony provider needs to speak to a Hayes-style modem,
// apart from any I/O so that it can be tested (and fuzzed) on its own: the
// reader that cuts the modem's output into result lines, the meaning of a
// result line, and the check a number passes before it may follow "ATDT".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"

namespace plat::hayes {

// Cuts the modem's bytes into lines. A line ends at CR or LF; empty lines
// are dropped. A line longer than kMaxLine is cut there and the rest of it
// is skipped up to its end, so a modem that never ends a line cannot make
// the reader grow without bound.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 256;

  // Adds bytes; complete lines are appended to out.
  void feed(const std::uint8_t* data, std::size_t n, std::vector<std::string>& out);
  // Drops a partial line.
  void clear();

 private:
  std::string partial_;
  bool skipping_ = false;
};

enum class Result {
  None,        // not a result of a command (an echo, an information line)
  Ok,
  Connect,     // "CONNECT" with an optional speed
  Ring,
  NoCarrier,
  Error,
  NoDialTone,  // "NO DIALTONE" or "NO DIAL TONE"
  Busy,
  NoAnswer,
};

// The meaning of one line (leading and trailing blanks ignored, case
// ignored). For "CONNECT <speed>", *rate gets the leading digits of the
// speed (0 when there are none or they do not fit in 32 bits).
Result classify(const std::string& line, DWORD* rate = nullptr);

// The call state's mode that a failed dial's result stands for; 0 for a
// result that is no failure.
DWORD disconnectMode(Result r);

// Checks a number for dialing. Digits, * # + , ; ! @ W P T and A to D
// (either case) pass; blanks, parentheses, '-' and '.' are dropped; anything
// else (control characters among them) refuses the whole number, so no
// outside text can end the dial command and start another one.
bool dialable(const std::string& number, std::string& out);

}  // namespace plat::hayes
