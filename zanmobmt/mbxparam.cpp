/*
 * Reads one interface section's Mobitex keys into MbxParams and rejects values the driver cannot
 * run with. mbxGetParam selects the section on its own ZANConfig, reads SerialPort first, then
 * every number through number or numberOr, where a missing or unreadable key yields the given
 * default. A failing SerialPort returns the store's result; a bad line speed, gateway MAN or
 * protocol number is logged as an event and returns 3; out holds whatever was set before the
 * failure.
 */
#include "mbxparam.h"

#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace {

constexpr const char* kMbxparamLocation = "ZANMOBMT";
constexpr std::uint32_t kEvtKeyMissing = 0xC00200D7u;
constexpr std::uint32_t kEvtKeyRange = 0xC00200D4u;
constexpr int kBadValue = 3;

// A number, 32-bit wide so that a large value is not cut into a small one.
bool number(ZANConfig& cfg, const char16_t* key, std::uint32_t& out) {
  std::uint32_t v = 0;
  // On failure out is left as it was, so a caller's value survives.
  if (cfg.GetValue(key, v) != ZANCFG_OK) return false;
  out = v;
  return true;
}

std::uint32_t numberOr(ZANConfig& cfg, const char16_t* key, std::uint32_t fallback) {
  std::uint32_t v = fallback;
  return number(cfg, key, v) ? v : fallback;
}

}  // namespace

int mbxGetParam(const char16_t* section, const char16_t* extra, CTrace& trace, MbxParams& out) {
  ZANConfig cfg;
  cfg.SetSection(section != nullptr ? section : u"");

  // Room for 127 characters plus a terminator; size tells the store the buffer length.
  std::string port(MbxParams::kSerialPortChars + 1, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(port.size());
  int r = cfg.GetString(u"SerialPort", port.data(), size);
  if (r == ZANCFG_OK) {
    // Trims the string at its first NUL, so "COM1" read into 128 bytes becomes length 4.
    port.resize(std::char_traits<char>::length(port.c_str()));
    // An empty name names no line.
    if (port.empty()) r = ZANCFG_NOT_FOUND;
  }
  if (r != ZANCFG_OK) {
    trace.TraceDetail(kMbxparamLocation, "getParam - Error %d reading %s from config", r, "SerialPort");
    return r;
  }
  out.serialPort = port;

  out.baudRate = numberOr(cfg, u"BaudRate", 9600);
  if (out.baudRate == 0) {
    // Every line-time computation divides by it.
    trace.LogErrorMsg(kEvtKeyRange, kMbxparamLocation, "%s%lu", "BaudRate", 0UL);
    return kBadValue;
  }
  const std::uint32_t queue = numberOr(cfg, u"MpakQueueSize", 5);
  // Anything outside 1..10 becomes 5 before the narrowing cast, e.g. 0 or 20 gives 5.
  out.mpakQueueSize = static_cast<std::uint16_t>(queue >= 1 && queue <= 10 ? queue : 5);

  // An override is stored under DestinationOverride and read back, so it passes the same number
  // and range checks as GWMAN; the logged key is still GWMAN.
  const bool override = extra != nullptr && extra[0] != u'\0';
  const char16_t* gwKey = u"GWMAN";
  if (override) {
    gwKey = u"DestinationOverride";
    cfg.SetString(gwKey, extra);
  }
  std::uint32_t man = 0;
  if (!number(cfg, gwKey, man)) {
    trace.LogErrorMsg(kEvtKeyMissing, kMbxparamLocation, "%s%s", "GWMAN", "<Mobitex>");
    return kBadValue;
  }
  // Keeps the MAN within 24 bits, the width the MPAK header gives it.
  if (man < 100000 || man > 0xFFFFFF) {
    trace.LogErrorMsg(kEvtKeyRange, kMbxparamLocation, "%s%lu", "GWMAN", static_cast<unsigned long>(man));
    return kBadValue;
  }
  out.gatewayMan = man;

  const std::uint32_t gwVersion = numberOr(cfg, u"ZANdorGWVersion", 0);
  // An oversized version is stored as 0, yet the check for 31 below uses the unnarrowed value.
  out.gwVersion = static_cast<std::uint16_t>(gwVersion > 0xFFFF ? 0 : gwVersion);
  const std::uint32_t handshake = numberOr(cfg, u"Handshake", 0);
  out.handshake = static_cast<std::uint16_t>(handshake == 1 ? 1 : 0);
  // MASC 2 only without handshake 1 and with MascVersion 2 or more; the default 1 means MASC 1.
  out.masc2 = handshake != 1 && numberOr(cfg, u"MascVersion", 1) >= 2;

  // Gateway version 31 takes protocol 0 without reading ProtocolNumber, giving plain DATA headers.
  if (gwVersion == 31) {
    out.protocol = 0;
  } else {
    const std::uint32_t protocol = numberOr(cfg, u"ProtocolNumber", 147);
    if (protocol > 255) {
      // The logged value is clamped to 0xFFFF to fit the %hu format.
      trace.LogErrorMsg(kEvtKeyRange, kMbxparamLocation, "%s%hu", "ProtocolNumber",
                        static_cast<unsigned short>(protocol > 0xFFFF ? 0xFFFF : protocol));
      return kBadValue;
    }
    out.protocol = static_cast<std::uint8_t>(protocol);
  }
  // Only bit 0 of PowerSaverMode counts: 2 gives off, 3 gives on.
  out.powerSaver = (numberOr(cfg, u"PowerSaverMode", 0) & 1) != 0;
  const std::uint32_t initResponse = numberOr(cfg, u"InitResponseRequired", 0);
  out.initResponseRequired = static_cast<std::uint16_t>(initResponse != 0 ? 1 : 0);
  trace.TraceDebug(kMbxparamLocation, "Mbx::getParam - setting waitingForInitResponse to %d", out.initResponseRequired);
  out.maxPduAge = numberOr(cfg, u"MaxPDUAge", 5000);
  trace.TraceDebug(kMbxparamLocation, "param: port %s baud %lu gw %hu masc2 %hu protocol %hu power %hu, mpakQsize %hu",
                   out.serialPort.c_str(), static_cast<unsigned long>(out.baudRate), out.gwVersion,
                   static_cast<unsigned short>(out.masc2 ? 1 : 0), static_cast<unsigned short>(out.protocol),
                   static_cast<unsigned short>(out.powerSaver ? 1 : 0), out.mpakQueueSize);
  return 0;
}
