/*
 * Holds the parsing side of modem dialogue. LineReader::feed carries a partial line in partial_
 * across calls and emits each line at CR or LF. classify normalises a line with upperTrimmed
 * before it compares it with the result words and reads a CONNECT speed. disconnectMode maps
 * failed results onto disconnect modes. dialable filters a number one character at a time. Only
 * LineReader keeps state between calls.
 */
#include "plat/hayes.h"

#include <cctype>

#include "plat/winconst.h"

namespace plat::hayes {
namespace {

// Only spaces and tabs are trimmed, and only ASCII letters are raised, so the comparisons in
// classify ignore case without depending on the locale.
std::string upperTrimmed(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  std::string out = s.substr(b, e - b);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

void LineReader::feed(const std::uint8_t* data, std::size_t n, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(data[i]);
    // A CR LF pair yields one line, because the second terminator finds partial_ empty; any
    // terminator also ends skipping.
    if (c == '\r' || c == '\n') {
      if (!partial_.empty()) out.push_back(std::move(partial_));
      partial_.clear();
      skipping_ = false;
      continue;
    }
    if (skipping_) continue;
    partial_.push_back(c);
    // With kMaxLine 256, a 300-byte run yields its first 256 bytes as one line and drops the other
    // 44 up to the next CR or LF.
    if (partial_.size() == kMaxLine) {
      out.push_back(std::move(partial_));
      partial_.clear();
      skipping_ = true;
    }
  }
}

void LineReader::clear() {
  partial_.clear();
  skipping_ = false;
}

Result classify(const std::string& line, DWORD* rate) {
  if (rate) *rate = 0;
  const std::string s = upperTrimmed(line);
  if (s == "OK") return Result::Ok;
  if (s == "RING") return Result::Ring;
  if (s == "NO CARRIER") return Result::NoCarrier;
  if (s == "ERROR") return Result::Error;
  if (s == "NO DIALTONE" || s == "NO DIAL TONE") return Result::NoDialTone;
  if (s == "BUSY") return Result::Busy;
  if (s == "NO ANSWER") return Result::NoAnswer;
  // The check at index 7 keeps words such as "CONNECTED" out. "CONNECT 9600/ARQ" skips the space,
  // reads 9600 and stops at the '/'.
  if (s.rfind("CONNECT", 0) == 0 && (s.size() == 7 || s[7] == ' ' || s[7] == '/')) {
    std::uint64_t v = 0;
    std::size_t i = 7;
    while (i < s.size() && (s[i] == ' ' || s[i] == '/')) ++i;
    bool any = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
      any = true;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      // Checking after every digit keeps v far from overflowing 64 bits. Too long a speed leaves
      // *rate at 0 but still reports Connect.
      if (v > 0xFFFFFFFFull) {
        any = false;
        break;
      }
    }
    if (rate && any) *rate = static_cast<DWORD>(v);
    return Result::Connect;
  }
  return Result::None;
}

DWORD disconnectMode(Result r) {
  switch (r) {
    case Result::Busy: return LINEDISCONNECTMODE_BUSY;
    case Result::NoDialTone: return LINEDISCONNECTMODE_NODIALTONE;
    case Result::NoAnswer: return LINEDISCONNECTMODE_NOANSWER;
    case Result::NoCarrier: return LINEDISCONNECTMODE_UNREACHABLE;
    case Result::Error: return LINEDISCONNECTMODE_BADADDRESS;
    default: return 0;
  }
}

// On refusal out is emptied, so no partial number reaches the caller. For example "(555) 12-34"
// gives "5551234", while "555\r" fails.
bool dialable(const std::string& number, std::string& out) {
  out.clear();
  for (char c : number) {
    if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') continue;
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const bool ok = (u >= '0' && u <= '9') || u == '*' || u == '#' || u == '+' || u == ',' || u == ';' ||
                    u == '!' || u == '@' || u == 'W' || u == 'P' || u == 'T' || (u >= 'A' && u <= 'D');
    if (!ok) {
      out.clear();
      return false;
    }
    out.push_back(u);
  }
  return true;
}

}  // namespace plat::hayes
