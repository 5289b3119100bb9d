/*
 * Loads a connection interface's DataTAC settings from its configuration section when a DTConfig
 * is constructed. A local Reader fetches each key, checks its size or range, traces the value and,
 * for required keys, logs a missing-configuration event; a key that cannot be read leaves its
 * field unchanged. Several values are derived after reading: the routing flag from the version
 * text, the user-header bytes from their text form, and timeouts in milliseconds from seconds.
 * WriteLastBaudRate stores the one value written back to the same section.
 */
#include "dtconfig.h"

#include <cctype>
#include <cstdlib>

#include "plat/types.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace {

constexpr const char* kDtconfigLocation = "Datatac:DTConfig";
// Used whenever the user header is empty or cannot be parsed, giving the three bytes 'T', 'E',
// '1'.
const char* const kDefaultHeader = "TE1";

class Reader {
 public:
  Reader(ZANConfig& cfg, CTrace& trace) : cfg_(cfg), trace_(trace) {}

  // A text of at most chars characters; false (and the trace, and the event
  // when asked) when it is missing or longer.
  bool text(const char* key, std::size_t chars, std::string& out, bool event) {
    // One extra zero byte lets a value of exactly `chars` characters fit with its terminator; a
    // longer value makes GetString fail.
    std::string buffer(chars + 1, '\0');
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    const std::u16string k = plat::utf8ToUtf16(key);
    const int r = cfg_.GetString(k.c_str(), buffer.data(), size);
    if (r != ZANCFG_OK) return failed(key, r, event);
    // Cuts the buffer at its first zero, so the string holds only what GetString wrote.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    out = buffer;
    trace_.TraceDebug(kDtconfigLocation, "DTConfigctor: %s set to %s", key, out.c_str());
    return true;
  }
  template <typename T>
  bool number(const char* key, T& out, bool event) {
    std::uint32_t v = 0;
    const std::u16string k = plat::utf8ToUtf16(key);
    const int r = cfg_.GetValue(k.c_str(), v);
    if (r != ZANCFG_OK) return failed(key, r, event);
    // A value above T's all-ones value fails as unusable rather than being truncated; for a 16-bit
    // T, 70000 fails while 65535 passes.
    if (v > static_cast<std::uint32_t>(static_cast<T>(~T{0}))) return failed(key, ZANCFG_UNUSABLE, event);
    out = static_cast<T>(v);
    trace_.TraceDebug(kDtconfigLocation, "DTConfigctor: %s set to %ld", key, static_cast<long>(v));
    return true;
  }
  // Seconds kept in ms; present but 0 gives zeroMs with its trace.
  void seconds(const char* key, const char* traceName, std::uint32_t& outMs, std::uint32_t zeroMs) {
    std::uint32_t s = 0;
    // A missing key leaves outMs as it was, and no event is logged.
    if (!number(key, s, false)) return;
    if (s == 0) {
      // For example, 30 gives 30000 ms and 0 gives zeroMs, while 5000000 is held at 4294967000.
      trace_.TraceDetail(kDtconfigLocation, "Ctor()  configgetvalue( %s) returned an invalid value %ld", traceName, 0L);
      outMs = zeroMs;
      return;
    }
    // Seconds beyond what 32-bit milliseconds hold are held at the limit.
    outMs = s > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu / 1000 * 1000 : s * 1000;
  }

 private:
  // Always returns false, so each caller can return its result directly.
  bool failed(const char* key, int r, bool event) {
    trace_.TraceDetail(kDtconfigLocation, "DTConfig:ctor config:getVal ( %s ) failed w/ rc = %d", key, r);
    if (event) trace_.LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", key);
    return false;
  }
  ZANConfig& cfg_;
  CTrace& trace_;
};

}  // namespace

DTConfig::DTConfig(const char16_t* sectionName, CTrace& trace, const char16_t* extra) : trace_(trace) {
  // With no section name, the section already held by the object is used.
  if (sectionName != nullptr) section = sectionName;
  ZANConfig cfg;
  cfg.SetSection(section.c_str());
  Reader r(cfg, trace_);

  r.text("SerialPort", 127, SerialPort, true);
  std::string version;
  // Only the first five characters are kept, which is all NetworkVersionNumber reads.
  if (r.text("NetworkVersion", 63, version, true)) NetworkVersion = version.substr(0, 5);
  // A missing or non-numeric version gives 0 and so turns routing off.
  routing = NetworkVersionNumber(NetworkVersion) == kRoutedVersion ? 1 : 0;
  trace_.TraceDebug(kDtconfigLocation, "DTConfigctor: %s set to %d", "routing", static_cast<int>(routing));
  std::string header = kDefaultHeader;
  // A caller-given header overrides the configuration; a header missing from the configuration
  // falls back to "TE1".
  if (extra != nullptr) {
    header = plat::utf16ToUtf8(extra);
  } else if (!r.text("UserHeader", 255, header, true)) {
    header = kDefaultHeader;
  }
  SetUserHeader(header.c_str());
  r.number("SendRetries", SendRetries, true);
  r.seconds("Timeout1", "timeout1", Timeout1, 20000);
  r.seconds("Timeout2", "timeout2", Timeout2, 20000);
  r.seconds("Timeout3", "timeout3", Timeout3, 20000);
  r.seconds("CongestionTimeout", "congestionto", CongestionTimeout, 5000);
  r.number("MaximumRSSI", MaximumRSSI, false);
  r.number("MinimumRSSI", MinimumRSSI, false);
  r.text("ProfileFilename", 31, ProfileFilename, true);
  r.number("VRMSimulator", VRMSimulator, false);
  r.number("ModemCapabilities", ModemCapabilities, false);
  r.number("LastBaudRate", LastBaudRate, false);
  r.number("DatatacMTU", DatatacMTU, true);
  r.number("ZANdorGWVersion", ZANdorGWVersion, false);
  r.text("NCLInitSteps", 127, NCLInitSteps, false);
  r.number("Handshake", Handshake, false);
  // The event is logged and the value replaced only when the key reads back as 0; a missing key is
  // logged by the Reader and keeps the field's prior value.
  if (r.number("MaxOutstandingPackets", MaxOutstandingPackets, true) && MaxOutstandingPackets == 0) {
    // 0 would hold the queue after every SDU for good.
    trace_.LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", "MaxOutstandingPackets");
    MaxOutstandingPackets = 8;
  }
  {
    std::uint32_t v = 0;
    // Read without the Reader, so a missing or oversized value is neither traced nor logged.
    if (cfg.GetValue(u"NumNullsToPrepend", v) == ZANCFG_OK && v <= 0xFFFF) NumNullsToPrepend = static_cast<std::uint16_t>(v);
  }
  r.number("NewFragmentation", NewFragmentation, false);
  r.number("PMR", PMR, false);
  std::uint32_t ttl = 0;
  // A present zero gives 0 ms; a missing key also leaves 0.
  r.seconds("QueuedPacketTTL", "queuedpacketttl", ttl, 0);
  QueuedPacketTTL = ttl;
  for (int i = 1; i <= kNativeSlots; ++i) {
    const std::string key = "SwitchToNative" + std::to_string(i);
    std::string value;
    // Reading stops at the first missing slot, so with SwitchToNative1 and SwitchToNative3 set,
    // only the first is kept.
    if (!r.text(key.c_str(), 63, value, false)) {
      trace_.TraceDebug(kDtconfigLocation, "DTConfigctor: %s set to %s", key.c_str(), "NULL");
      break;
    }
    nativeCommands.push_back(value);
  }
}

std::uint32_t DTConfig::NetworkVersionNumber(std::string_view text) {
  // Any non-digit in the first five characters gives 0; for example, "00410" gives 410 and "4.1"
  // gives 0.
  text = text.substr(0, 5);
  if (text.empty()) return 0;
  std::uint32_t v = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return v;
}

bool DTConfig::ParseUserHeader(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  if (text.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (std::isalpha(first) == 0 && std::isdigit(first) == 0) return false;
  // A header that starts with a letter is always kept as its own bytes.
  bool asText = std::isalpha(first) != 0;
  if (!asText) {
    const unsigned long lead = std::strtoul(text.c_str(), nullptr, 10);
    // A number up to 127 at the start also means text: "45.2" becomes four bytes, not the bytes 45
    // and 2.
    asText = lead <= 127;
  }
  if (asText) {
    out.assign(text.begin(), text.end());
  } else {
    // Otherwise the header is dotted decimal: "200.1.7" gives the bytes 200, 1 and 7, while
    // "200..1" or "200.1x" fails.
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = text.find('.', start);
      const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0])) == 0) return false;
      // Limiting each part to three digits stops long digit runs from wrapping inside strtoul.
      if (part.size() > 3) return false;
      const unsigned long v = std::strtoul(part.c_str(), nullptr, 10);
      if (v > 255) return false;
      out.push_back(static_cast<std::uint8_t>(v));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  // On failure `out` may hold part of the bytes; SetUserHeader replaces them with the default.
  return out.size() <= kMaxUserHeader;
}

void DTConfig::SetUserHeader(const char* text) {
  // An empty header also clears the stored text, unlike an invalid one, which keeps its text.
  if (text == nullptr || *text == '\0') {
    trace_.TraceDetail(kDtconfigLocation, "SetUserHeader: Userheader was NULL. Setting to default: TE1");
    userHeaderText.clear();
    userHeader.assign(kDefaultHeader, kDefaultHeader + 3);
    return;
  }
  trace_.TraceDebug(kDtconfigLocation, "SetUserHeader: Before conversion userheader = %s", text);
  userHeaderText = text;
  if (!ParseUserHeader(userHeaderText, userHeader)) {
    trace_.TraceDetail(kDtconfigLocation, "SetUserHeader: Userheader contained out-of-range or invalid values. Setting to default: TE1");
    trace_.LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", "Userheader");
    userHeader.assign(kDefaultHeader, kDefaultHeader + 3);
  }
  trace_.TraceDebug(kDtconfigLocation, "SetUserHeader: final extended address, of length %d bytes, follows:",
                    static_cast<int>(userHeader.size()));
  trace_.TraceHex(kDtconfigLocation, userHeader.data(), static_cast<int>(userHeader.size()));
}

void DTConfig::WriteLastBaudRate(std::uint32_t rate) {
  LastBaudRate = rate;
  ZANConfig cfg;
  cfg.SetSection(section.c_str());
  // The stored value is changed even when writing it to the section fails; the failure is only
  // traced.
  if (cfg.SetValue(u"LastBaudRate", rate) != ZANCFG_OK) {
    trace_.TraceDetail(kDtconfigLocation, "DTConfig: LastBaudRate %lu not written", static_cast<unsigned long>(rate));
  }
}
