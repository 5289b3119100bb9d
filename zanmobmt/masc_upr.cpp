/*
 * Pure helpers for the MASC link that touch no driver state. They cover link state names, which
 * pending control bit goes next and its frame text, baud rates to speed digits and back, the
 * modem's init parameters, signal percentage, status answers, delivery reports and the actions for
 * each modem error code. Every parser takes a NUL-terminated text and signals malformed input with
 * a flag or an empty result, so the driver can pass received frames straight in.
 */
#include "masc_upr.h"

#include <cstring>

#include "masc_lwr.h"

namespace masc {

const char* linkStateName(int state) {
  // The names follow LinkState order, so a state indexes its own name; any value outside
  // 0..awaitAck gets "unknown".
  static const char* const kNames[] = {"comPortOff",        "comPortOn",
                                       "dtrOn",             "awaitInitAck",
                                       "awaitInitResponse", "awaitIAckAfterResponse",
                                       "awaitResponseAck",  "ready",
                                       "awaitAck"};
  if (state < 0 || state > awaitAck) return "unknown";
  return kNames[state];
}

int lowestControlBit(std::uint16_t mask) {
  for (unsigned b = 0; b < 16; ++b) {
    // Only bits 0..7, 9 and 10 have texts, so bit 8 and bits 11..15 are skipped. Example: mask
    // 0x0600 gives 9, and mask 0x0100 gives -1.
    if ((mask & (1u << b)) != 0 && (b <= kReqZ02 || b == kReqSignal || b == kReqBattery)) return static_cast<int>(b);
  }
  return -1;
}

std::string controlText(unsigned bitNumber, std::uint32_t baud) {
  switch (bitNumber) {
    case kReqClose:
      return "F O";
    case kReqTxOff:
      return "F M0";
    case kReqTxOn:
      return "F M1";
    case kReqSpeed: {
      // nn takes the two characters writeHex produces plus a zeroed terminator, so the
      // concatenation stops after them.
      char nn[3] = {};
      writeHex(speedDigits(baud), nn, 2);
      return std::string("F X01,") + nn;
    }
    case kReqOwnMan:
      return "F P";
    case kReqResetItems:
      return "F I";
    case kReqZ01:
      return "F Z01";
    case kReqZ02:
      return "F Z02";
    case kReqSignal:
      return "F A02";
    case kReqBattery:
      return "F A03";
    default:
      return {};
  }
}

unsigned speedDigits(std::uint32_t baud) {
  // Counts halvings: 9600 → 4800 → 2400 → 1200 gives 4, and 19200 gives 5. Any baud at or below
  // 1200, including 0, gives 1. A rate that is not 1200 times a power of two rounds up, so 14400
  // gives 5.
  unsigned n = 1;
  while (baud > 1200) {
    baud /= 2;
    ++n;
  }
  return n;
}

std::uint32_t speedFromDigits(std::uint32_t nn) {
  // Undoes speedDigits for exact rates: 4 gives 1200 << 3 = 9600.
  if (nn < 1 || nn > 20) return 0;
  return 1200u << (nn - 1);
}

namespace {

// ',' then a field of up to n digits.
bool commaField(const char*& p, std::uint32_t& value, unsigned n) {
  if (*p != ',') return false;
  ++p;
  return readHexField(&p, &value, n);
}

}  // namespace

InitParams parseInitParams(int version, const char* rest, int lineMode, std::uint32_t baudInUse) {
  InitParams r;
  r.lineMode = lineMode;
  if (rest == nullptr) return r;
  const char* p = rest;
  // A MASC 2 answer on a 7-bit line is refused, with refusedOnSevenBit set and ok left false.
  if (version == 3) {
    if (lineMode == kLine7Bit) {
      r.refusedOnSevenBit = true;
      return r;
    }
    std::uint32_t nn = 0;
    // NN counts the comma fields that follow; after this, p points past the space and its two
    // digits.
    if (*p != ' ' || !hexstrtoul(p + 1, &nn, 2)) return r;
    p += 3;
    std::uint32_t lll = 0, tttt = 0, mm = 0, ignored = 0;
    bool haveT = false, haveM = false;
    // LLL must be at least kMaxBinaryFrame and MM at most 0xFF. Fields past the third are read and
    // dropped, and the text must end right after the last one.
    if (nn >= 1 && (!commaField(p, lll, 3) || lll < kMaxBinaryFrame)) return r;
    if (nn >= 2) {
      if (!commaField(p, tttt, 4)) return r;
      haveT = true;
    }
    if (nn >= 3) {
      if (!commaField(p, mm, 3) || mm > 0xFF) return r;
      haveM = true;
    }
    for (std::uint32_t i = 3; i < nn; ++i) {
      if (!commaField(p, ignored, 4)) return r;
    }
    if (*p != '\0') return r;
    r.ok = true;
    r.lineMode = kLineBinary;
    // TTTT and MM are in tens of milliseconds, so MM 50 gives 500, the same as when MM is absent.
    r.intraMargin = haveM ? mm * 10 : 500;
    r.gap = haveT ? tttt * 10 : 0;
    // The ack margin shrinks as speed rises: 19200000 / 9600 = 2000 ms and 19200 baud gives 1000.
    // A baud of 0 counts as 9600.
    r.ackMargin = 19200000u / (baudInUse == 0 ? 9600u : baudInUse);
    return r;
  }
  // MASC 1 uses fixed margins of 10000 and 500; only the gap comes from the modem.
  if (version != 1) return r;
  std::uint32_t lll = 0, tttt = 0;
  if (*p != ' ') return r;
  ++p;
  readHexField(&p, &lll, 3);
  if (lll < kMaxHexFrame || !commaField(p, tttt, 4) || *p != '\0') return r;
  r.ok = true;
  r.ackMargin = 10000;
  r.intraMargin = 500;
  r.gap = tttt * 10;
  // A MASC 1 answer on a binary line moves it to 8-bit; 7-bit and 8-bit lines stay as they are.
  if (lineMode == kLineBinary) r.lineMode = kLine8Bit;
  return r;
}

std::int32_t signalPercent(std::uint32_t vv) {
  // Two straight lines meet at vv 8 = 34: vv 4 gives 17, vv 9 gives 35, vv 29 gives 67, and vv 50
  // and above give 100.
  if (vv <= 8) return static_cast<std::int32_t>(vv * 34 / 8);
  if (vv <= 50) return static_cast<std::int32_t>((66 * vv - 528) / 42 + 34);
  return 100;
}

namespace {

bool digit01(char c) { return c == '0' || c == '1'; }

std::string head(const char* text, std::size_t n) {
  // strnlen stops at n, so a longer answer is cut to its first n characters without reading past
  // them.
  const std::size_t len = ::strnlen(text, n);
  return std::string(text, len);
}

}  // namespace

StatusAnswer parseStatusAnswer(const char* text) {
  StatusAnswer none;
  // none keeps letter 0 and is returned on every failed check, so a partly filled result never
  // gets out.
  if (text == nullptr || text[0] != 'F' || text[1] != ' ' || text[2] == '\0') return none;
  StatusAnswer r;
  r.letter = text[2];
  const char* rest = text + 3;
  const std::size_t n = std::strlen(rest);
  switch (r.letter) {
    case 'A':
      if (n != 5 || rest[2] != ',' || !hexstrtoul(rest, &r.a, 2) || !hexstrtoul(rest + 3, &r.b, 2) || r.a < 1 ||
          r.a > 3)
        return none;
      return r;
    case 'F':
    case 'G':
    case 'O':
      return n == 0 ? r : none;
    case 'H':
      // A bare "F H" reports item 10; otherwise a single decimal digit names the item.
      if (n == 0) {
        r.a = 10;
        return r;
      }
      if (n != 1 || rest[0] < '0' || rest[0] > '9') return none;
      r.a = static_cast<std::uint32_t>(rest[0] - '0');
      return r;
    case 'K':
      return n == 2 && hexstrtoul(rest, &r.a, 2) ? r : none;
    case 'P':
      return n == 6 && hexstrtoul(rest, &r.a, 6) ? r : none;
    case 'Q':
      // Q accepts any length but keeps only its first 7 characters.
      r.text = head(rest, 7);
      return r;
    case 'S':
      if (n != 3 || rest[1] != ',' || !digit01(rest[0]) || !digit01(rest[2])) return none;
      r.a = static_cast<std::uint32_t>(rest[0] - '0');
      r.b = static_cast<std::uint32_t>(rest[2] - '0');
      return r;
    case 'X':
      if (n != 5 || std::strncmp(rest, "01,", 3) != 0 || !hexstrtoul(rest + 3, &r.a, 2)) return none;
      return r;
    case 'Z':
      // Z is "nn," followed by up to 20 characters of text, which may be empty.
      if (n < 3 || rest[2] != ',' || !hexstrtoul(rest, &r.a, 2)) return none;
      r.text = head(rest + 3, 20);
      return r;
    default:
      return none;
  }
}

DeliveryReport parseDeliveryReport(const char* text) {
  DeliveryReport r;
  if (text == nullptr || (text[0] != 'N' && text[0] != 'R')) return r;
  r.kind = text[0];
  // A bare "N" or "R" is well formed and keeps the defaults: item 10 and no code.
  if (text[1] == '\0') {
    r.ok = true;
    return r;
  }
  if (text[1] != ' ') return r;
  const char* p = text + 2;
  // The code is optional. "N ,5" gives item 5 with code -1, while "R 12,3" reads two digits into
  // code before item 3.
  if (*p != ',') {
    std::uint32_t code = 0;
    if (!hexstrtoul(p, &code, 2)) return r;
    r.code = static_cast<std::int32_t>(code);
    p += 2;
  }
  if (*p != ',') return r;
  ++p;
  if (*p < '0' || *p > '9' || p[1] != '\0') return r;
  r.item = static_cast<std::uint32_t>(*p - '0');
  r.ok = true;
  return r;
}

ErrorCodeRule errorCodeRule(std::uint32_t code) {
  // Codes share rules in groups; an unlisted code only marks a modem error and logs no event.
  switch (code) {
    case 0x01:
    case 0x10:
      return {kActDieOn | kActAging | kActModemError, 0xC0020156u};
    case 0x02:
      return {kActDieOff | kActTrySend | kActModemError, 0x40020157u};
    case 0x03:
    case 0x04:
    case 0x11:
    case 0x12:
      return {kActClose | kActDieOn | kActAging | kActModemError, 0xC0020158u};
    case 0x0C:
      return {kActServiceBlocked | kActNoFlow, 0};
    case 0x0D:
      return {kActServiceFree | kActTrySend, 0};
    case 0x13:
    case 0xA0:
    case 0xF0:
      return {kActMpakRefused | kActNoFlow, 0};
    case 0xF8:
      return {kActTransmitterOff | kActAging, 0};
    case 0xFA:
    case 0xFB:
      return {kActHardware | kActClose | kActDieOn | kActNoFlow | kActResetItems | kActModemError, 0xC0020155u};
    case 0xF9:
    case 0xFC:
    case 0xFD:
      return {kActClose | kActDieOn | kActNoFlow | kActResetItems | kActModemError, 0xC0020155u};
    default:
      return {kActModemError, 0};
  }
}

}  // namespace masc
