#pragma once
// The upper MASC layer's decisions, as pure functions beside the driver that
// acts on them: the modem's link parameters, the control texts and the line
// speed digits, the modem's status answers and delivery reports, and what
// each modem error code does.
#include <cstdint>
#include <string>

namespace masc {

// Link states, in the order the link climbs them.
enum LinkState : int {
  comPortOff = 0,
  comPortOn = 1,
  dtrOn = 2,
  awaitInitAck = 3,
  awaitInitResponse = 4,
  awaitIAckAfterResponse = 5,
  awaitResponseAck = 6,
  ready = 7,
  awaitAck = 8,
};
const char* linkStateName(int state);

// The control texts the driver asks the modem with, one bit each; the lowest
// pending bit goes first.
enum ControlBit : unsigned {
  kReqClose = 0,       // "F O"
  kReqTxOff = 1,       // "F M0"
  kReqTxOn = 2,        // "F M1"
  kReqSpeed = 3,       // "F X01,nn"
  kReqOwnMan = 4,      // "F P"
  kReqResetItems = 5,  // "F I"
  kReqZ01 = 6,         // "F Z01"
  kReqZ02 = 7,         // "F Z02"
  kReqSignal = 9,      // "F A02"
  kReqBattery = 10,    // "F A03"
};
constexpr std::uint16_t bit(ControlBit b) { return static_cast<std::uint16_t>(1u << b); }
// The lowest bit of mask with a text; -1 when none.
int lowestControlBit(std::uint16_t mask);
// The text of a control bit; empty for a bit without one. baud is for the
// speed text.
std::string controlText(unsigned bitNumber, std::uint32_t baud);

// 1 plus the number of halvings of baud until it is at most 1200.
unsigned speedDigits(std::uint32_t baud);
// 1200 * 2^(nn-1) for the modem's speed answer; 0 for nn outside 1..20.
std::uint32_t speedFromDigits(std::uint32_t nn);

// The init frame texts the driver sends.
constexpr const char* kInitMasc1 = "B 47E,0";
constexpr const char* kInitMasc2 = "2 03,338,0,32";

// The modem's link parameters after the version character.
struct InitParams {
  bool ok = false;
  bool refusedOnSevenBit = false;  // a MASC 2 answer on a 7-bit line
  int lineMode = 0;
  std::uint32_t ackMargin = 0;
  std::uint32_t intraMargin = 0;
  std::uint32_t gap = 0;
};
// version 1: MASC 1 (" LLL,TTTT"); version 3: MASC 2 (" NN,LLL,TTTT,MM,...").
InitParams parseInitParams(int version, const char* rest, int lineMode, std::uint32_t baudInUse);

// Signal quality in percent from the modem's two-digit value.
std::int32_t signalPercent(std::uint32_t vv);

// A status answer "F <letter>...". letter 0: not a well-formed answer.
struct StatusAnswer {
  char letter = 0;
  std::uint32_t a = 0;  // A: nn; H: item (10 when none); K: code; P: MAN; S: a; X: nn; Z: nn
  std::uint32_t b = 0;  // A: vv; S: b
  std::string text;     // Q: up to 7 characters; Z: up to 20
};
StatusAnswer parseStatusAnswer(const char* text);

// A delivery report "N"/"R" [" " [code] "," digit]. ok false: malformed.
struct DeliveryReport {
  bool ok = false;
  char kind = 0;              // 'N' or 'R'
  std::uint32_t item = 10;    // 10: the system MPAK
  std::int32_t code = -1;     // -1: none
};
DeliveryReport parseDeliveryReport(const char* text);

// What one modem error code does, as flags.
enum ErrorAction : std::uint32_t {
  kActDieOn = 1u << 0,
  kActDieOff = 1u << 1,
  kActAging = 1u << 2,
  kActTrySend = 1u << 3,
  kActClose = 1u << 4,          // event 326
  kActServiceBlocked = 1u << 5,
  kActServiceFree = 1u << 6,
  kActMpakRefused = 1u << 7,
  kActNoFlow = 1u << 8,         // the MPAK layer hears the link does not flow
  kActTransmitterOff = 1u << 9,
  kActHardware = 1u << 10,      // 312 to the core
  kActResetItems = 1u << 11,
  kActModemError = 1u << 12,    // the MPAK layer's modem error note and status
};
struct ErrorCodeRule {
  std::uint32_t actions = 0;
  std::uint32_t event = 0;  // 0: none
};
ErrorCodeRule errorCodeRule(std::uint32_t code);

}  // namespace masc
