/*
 * Reads and checks the dial-up keys of one configuration section into a DialCfg, and packs the
 * client's telephone address into the 14-byte BCD field. The constructor runs Load once, and Load
 * reads the keys in a fixed order through small readers: plain text, digit-counted address text,
 * number, seconds converted to ms, number given as text, and key with a default. Load stops at the
 * first required key that fails, logs its name and leaves loadResult_ at kKeyFailed. With
 * call-back off, the address parts are replaced by a clock-made number before encodeAddress packs
 * them with BCDENCODE2. g_fileTime is process-wide state set through setFileTimeSource.
 */
#include "psconfig.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace {

// Every key problem is reported under this one event, with the key name as its text, whether Load
// stops on it or logs it and goes on with a default.
constexpr std::uint32_t kEvtConfigKey = ZAN_EVT_CONFIG_MISSING;
constexpr std::uint32_t kMaxSeconds = 2147483;  // * 1000 still fits a signed 32-bit number

// Process-wide hook read only by Load when call-back is off; null falls back to systemFileTime.
DialCfg::FileTimeSource g_fileTime = nullptr;

// Turns the clock's nanoseconds into 100 ns units, then adds a fixed offset that moves the count
// from the clock's epoch onto the file-time base named below.
std::uint64_t systemFileTime() {
  // 100 ns units since 1601-01-01.
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(since1970.count() / 100) + 116444736000000000ull;
}

// A text of at most chars characters.
bool readText(ZANConfig& cfg, const char16_t* key, std::size_t chars, std::string& out) {
  // One byte more than chars, for the terminator; the resize below cuts the string at the first
  // NUL so it holds only what GetString wrote.
  std::string buffer(chars + 1, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  if (cfg.GetString(key, buffer.data(), size) != ZANCFG_OK) return false;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  out = buffer;
  return true;
}

// An address text: read with room for separators; only its digits count
// against the field's width. Absent: ZANCFG_NOT_FOUND; too many digits:
// ZANCFG_BUFFER_TOO_SMALL.
int readAddressText(ZANConfig& cfg, const char16_t* key, std::size_t digits, std::string& out) {
  // The wide buffer lets separators such as spaces or dashes through; only the digit count is
  // limited. With digits 5, "555-12" has 5 digits and passes, while "555-123" has 6 and gets
  // ZANCFG_BUFFER_TOO_SMALL. The separators stay in the text, and BCDENCODE2 skips them later.
  std::string buffer(255, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  const int r = cfg.GetString(key, buffer.data(), size);
  if (r != ZANCFG_OK) return r;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  std::size_t n = 0;
  for (char c : buffer) n += (c >= '0' && c <= '9');
  if (n > digits) return ZANCFG_BUFFER_TOO_SMALL;
  out = buffer;
  return ZANCFG_OK;
}

bool readNumber(ZANConfig& cfg, const char16_t* key, std::uint32_t& out) {
  return cfg.GetValue(key, out) == ZANCFG_OK;
}

// Stores milliseconds: 30 gives 30000. 2147484 is refused rather than wrapped. ms is left
// untouched on any failure.
bool readSeconds(ZANConfig& cfg, const char16_t* key, std::uint32_t& ms) {
  std::uint32_t s = 0;
  if (cfg.GetValue(key, s) != ZANCFG_OK || s > kMaxSeconds) return false;
  ms = s * 1000;
  return true;
}

// A number given as text: 0x hexadecimal, a leading 0 octal, else decimal.
bool readTextNumber(ZANConfig& cfg, const char16_t* key, std::uint32_t& out) {
  std::string text;
  if (!readText(cfg, key, 32, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 picks the radix from the prefix: "0xC1" gives 193 and "010" gives 8. Trailing text
  // ("12a"), a value above 32 bits, and "-1" (which strtoull turns into the largest value) are all
  // refused.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || !end || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A key with a default: absent gives the default; present must be valid.
struct Defaulted {
  const char16_t* key;
  const char* name;
  // Written directly; it refers to the DialCfg member that the key fills.
  std::uint32_t& field;
  // In the key's own unit; when seconds is set it is multiplied by 1000 like a read value.
  std::uint32_t fallback;
  bool seconds;
};

// The first GetValue only probes for absence. Any other result, a read error included, goes to the
// checking reader, so a present but bad key fails Load instead of taking the default. Example:
// wakeup_interval absent gives 5 × 1000 = 5000 ms.
bool readOptional(ZANConfig& cfg, const Defaulted& d) {
  std::uint32_t v = 0;
  if (cfg.GetValue(d.key, v) == ZANCFG_NOT_FOUND) {
    d.field = d.seconds ? d.fallback * 1000 : d.fallback;
    return true;
  }
  if (d.seconds) return readSeconds(cfg, d.key, d.field);
  return readNumber(cfg, d.key, d.field);
}

}  // namespace

// Each digit fills the next nibble slot, high nibble first, and keeps the byte's other nibble.
// Skipped characters use no slot, and a null text writes nothing. Example: "4-6" with nibbles 4 on
// 0xFF 0xFF gives 0x46 0xFF.
void BCDENCODE2(const char* text, unsigned char* field, int nibbles, bool force, CTrace* trace) {
  int at = 0;
  for (const char* p = text; p && *p && at < nibbles; ++p) {
    if (*p < '0' || *p > '9') {
      if (trace) trace->TraceDebug(ZAN_LOCATION, "BCDENCODE2: ignore character '%.1s'", p);
      continue;
    }
    const unsigned char d = static_cast<unsigned char>(*p - '0');
    unsigned char& byte = field[at / 2];
    byte = (at % 2 == 0) ? static_cast<unsigned char>((d << 4) | (byte & 0x0F))
                         : static_cast<unsigned char>((byte & 0xF0) | d);
    ++at;
  }
  // Clears the lowest bit of the last slot's nibble, so an unfilled F there becomes E. With
  // nibbles 4 the slot is the low nibble of field[1]: 0xFF becomes 0xFE. With nibbles 6 it is
  // field[2]'s low nibble as well.
  if (force) {
    unsigned char& last = field[(nibbles - 1) / 2];
    if ((nibbles - 1) % 2 == 0) last &= 0xEF;
    else last &= 0xFE;
  }
}

// High word first, then low word, each in plain decimal without padding. A file time with high 1
// and low 2 gives "12", so the result is "77712".
std::string clockMadeNumber(std::uint64_t fileTime) {
  std::string digits = std::to_string(static_cast<std::uint32_t>(fileTime >> 32)) +
                       std::to_string(static_cast<std::uint32_t>(fileTime & 0xFFFFFFFFu));
  if (digits.size() > 21) digits = digits.substr(digits.size() - 21);
  return "777" + digits;
}

void DialCfg::setFileTimeSource(FileTimeSource source) { g_fileTime = source; }

// A null section leaves section empty. Loading happens here, so the result is ready through
// loadResult() as soon as the object exists.
DialCfg::DialCfg(const char16_t* sectionName, CTrace& trace) : trace_(trace) {
  if (sectionName) section = sectionName;
  loadResult_ = Load();
}

// Used as "return fail(key), kKeyFailed;", where the comma makes Load return the code. Fields read
// before the failing key keep their new values.
bool DialCfg::fail(const char* key) {
  trace_.LogErrorMsg(kEvtConfigKey, ZAN_LOCATION, "%s", key);
  loadResult_ = kKeyFailed;
  return false;
}

std::uint16_t DialCfg::Load() {
  ZANConfig cfg;
  cfg.SetSection(section.c_str());
  auto logged = [&](const char* key) { trace_.LogErrorMsg(kEvtConfigKey, ZAN_LOCATION, "%s", key); };
  // Set to failed first, so every early return below leaves the failure recorded; only the end of
  // Load sets kLoaded.
  loadResult_ = kKeyFailed;

  // The modem panel stores up to 127 characters of a line name.
  if (!readText(cfg, u"SerialPort", 127, SerialPort)) return fail("SerialPort"), kKeyFailed;
  // 0 is refused along with an unreadable value.
  if (!readNumber(cfg, u"BaudRate", BaudRate) || BaudRate < 1) return fail("BaudRate"), kKeyFailed;
  const struct {
    const char16_t* key;
    const char* name;
    std::size_t digits;
    std::string& field;
    bool required;
  } addressTexts[] = {
      {u"local_country_value", "local_country_value", 3, country, false},
      {u"local_ac", "local_ac", 5, area, false},
      {u"local_co", "local_co", 5, company, false},
      {u"local_number", "local_number", 12, personal, true},
  };
  // Each part is cleared before its read, so an absent optional part ends up empty instead of
  // keeping text from an earlier Load. Only local_number must be present.
  for (const auto& t : addressTexts) {
    t.field.clear();
    const int r = readAddressText(cfg, t.key, t.digits, t.field);
    if (r == ZANCFG_OK || (r == ZANCFG_NOT_FOUND && !t.required)) continue;
    return fail(t.name), kKeyFailed;
  }
  // Logged like a failure but not fatal: absent or unreadable means the flag is off.
  if (!readNumber(cfg, u"force_local_ac", forceLocalAc)) {
    logged("force_local_ac");
    forceLocalAc = 0;
  }
  if (!readNumber(cfg, u"force_local_cc", forceLocalCc)) {
    logged("force_local_cc");
    forceLocalCc = 0;
  }
  if (!readText(cfg, u"DialString", 254, DialString)) return fail("DialString"), kKeyFailed;
  if (!readSeconds(cfg, u"short-hold-timeout", shortHoldTimeout)) return fail("short-hold-timeout"), kKeyFailed;
  // Absent means 1 s, stored as 1000 ms.
  if (!readOptional(cfg, {u"afterCarrierDelay", "afterCarrierDelay", afterCarrierDelay, 1, true}))
    return fail("afterCarrierDelay"), kKeyFailed;
  if (!readSeconds(cfg, u"connection-timeout", connectionTimeout)) return fail("connection-timeout"), kKeyFailed;
  if (!readSeconds(cfg, u"connect-retry-interval", connectRetryInterval))
    return fail("connect-retry-interval"), kKeyFailed;
  // Logged and set to 0 when absent or over the seconds limit; Load goes on.
  if (!readSeconds(cfg, u"tapi_reply_timeout", tapiReplyTimeout)) {
    logged("tapi_reply_timeout");
    tapiReplyTimeout = 0;
  }
  // Fallbacks when absent: wakeup 5 s (5000 ms), acknowledgement interval 2 s (2000 ms), 2
  // retries, acknowledgements on.
  const Defaulted defaulted[] = {
      {u"wakeup_interval", "wakeup_interval", wakeupInterval, 5, true},
      {u"addrinf_ack_interval", "addrinf_ack_interval", addrinfAckInterval, 2, true},
      {u"addrinf-retries", "addrinf-retries", addrinfRetries, 2, false},
      {u"enable-addrinf-acks", "enable-addrinf-acks", enableAddrinfAcks, 1, false},
  };
  for (const auto& d : defaulted) {
    if (!readOptional(cfg, d)) return fail(d.name), kKeyFailed;
  }
  if (!readTextNumber(cfg, u"ModemCapabilities", ModemCapabilities)) return fail("ModemCapabilities"), kKeyFailed;
  if (!readNumber(cfg, u"auto-reconnect", autoReconnect)) return fail("auto-reconnect"), kKeyFailed;
  if (!readNumber(cfg, u"connect-retries", connectRetries)) return fail("connect-retries"), kKeyFailed;
  if (!readNumber(cfg, u"enable-callback", enableCallback)) return fail("enable-callback"), kKeyFailed;

  // Built before the override below, so it keeps the configured parts, separators included, even
  // when call-back is off.
  mobilePhone = country + area + company + personal;
  if (enableCallback == 0) {
    outboundType = kDialTypeAddrNoCallback;
    // The made number is cut 3/5/5/11. "777" plus 20 digits gives country "777", then 5, 5 and the
    // last 10 digits. A short result such as "77712" gives area "12" and leaves company and
    // personal empty.
    const std::string made = clockMadeNumber(g_fileTime ? g_fileTime() : systemFileTime());
    country = made.substr(0, 3);
    area = made.size() > 3 ? made.substr(3, 5) : std::string();
    company = made.size() > 8 ? made.substr(8, 5) : std::string();
    personal = made.size() > 13 ? made.substr(13, 11) : std::string();
  } else {
    outboundType = kDialTypeAddr;
  }
  // Runs after the override, so the BCD address carries the clock-made number when call-back is
  // off.
  encodeAddress();
  trace_.TraceDebug(ZAN_LOCATION, "localBCDPSTNAddress");
  trace_.TraceHex(ZAN_LOCATION, localBCDPSTNAddress, kBcdAddressSize);
  DumpCfg();
  loadResult_ = kLoaded;
  return kLoaded;
}

// Layout in the 14 bytes: country at bytes 0–1 (4 nibbles), area at 2–4 (6), company at 5–7 (6),
// personal at 8–13 (12). The forced E therefore lands in the country's fourth and the area's sixth
// nibble, past their 3 and 5 digits.
void DialCfg::encodeAddress() {
  // Every nibble not written stays F, the state BCDENCODE2 expects.
  std::memset(localBCDPSTNAddress, 0xFF, sizeof localBCDPSTNAddress);
  BCDENCODE2(country.c_str(), localBCDPSTNAddress, 4, forceLocalCc != 0, &trace_);
  BCDENCODE2(area.c_str(), localBCDPSTNAddress + 2, 6, forceLocalAc != 0, &trace_);
  BCDENCODE2(company.c_str(), localBCDPSTNAddress + 5, 6, false, &trace_);
  BCDENCODE2(personal.c_str(), localBCDPSTNAddress + 8, 12, false, &trace_);
}

// The timeouts and intervals printed here are in milliseconds after a successful Load.
void DialCfg::DumpCfg() {
  CTrace& t = trace_;
  t.TraceDebug(ZAN_LOCATION, "DialCfg::DumpCfg: Configuration:");
  t.TraceDebug(ZAN_LOCATION, "Mobile Phone ID: %s", mobilePhone.c_str());
  t.TraceDebug(ZAN_LOCATION, "Callback Local Country: %s", country.c_str());
  t.TraceDebug(ZAN_LOCATION, "Callback Local Area Code: %s", area.c_str());
  t.TraceDebug(ZAN_LOCATION, "Callback Local Company Code: %s", company.c_str());
  t.TraceDebug(ZAN_LOCATION, "Callback Local Personal: %s", personal.c_str());
  t.TraceDebug(ZAN_LOCATION, "Callback Force Country Code: %d", static_cast<int>(forceLocalCc));
  t.TraceDebug(ZAN_LOCATION, "Callback Force Area Code: %d", static_cast<int>(forceLocalAc));
  t.TraceDebug(ZAN_LOCATION, "Number to Dial: %s", DialString.c_str());
  t.TraceDebug(ZAN_LOCATION, "Device Name: %s", SerialPort.c_str());
  t.TraceDebug(ZAN_LOCATION, "Baud Rate: %lu", static_cast<unsigned long>(BaudRate));
  t.TraceDebug(ZAN_LOCATION, "Inactivity Timeout: %d", static_cast<int>(shortHoldTimeout));
  t.TraceDebug(ZAN_LOCATION, "Connect Timeout: %d", static_cast<int>(connectionTimeout));
  t.TraceDebug(ZAN_LOCATION, "Capabilities: %lx", static_cast<unsigned long>(ModemCapabilities));
  t.TraceDebug(ZAN_LOCATION, "Connect Retries: %d", static_cast<int>(connectRetries));
  t.TraceDebug(ZAN_LOCATION, "Connect Attempt Interval: %d", static_cast<int>(connectRetryInterval));
  t.TraceDebug(ZAN_LOCATION, "Auto Reconnect: %d", static_cast<int>(autoReconnect));
  t.TraceDebug(ZAN_LOCATION, "Enable Callback: %d", static_cast<int>(enableCallback));
  t.TraceDebug(ZAN_LOCATION, "TAPI Timeout: %d", static_cast<int>(tapiReplyTimeout));
  t.TraceDebug(ZAN_LOCATION, "Wakeup Interval: %d", static_cast<int>(wakeupInterval));
  t.TraceDebug(ZAN_LOCATION, "Carrier Delay: %d", static_cast<int>(afterCarrierDelay));
  t.TraceDebug(ZAN_LOCATION, "ADDR_INF Ack Interval: %d", static_cast<int>(addrinfAckInterval));
  t.TraceDebug(ZAN_LOCATION, "ADDR_INF Acks Enabled: %d", static_cast<int>(enableAddrinfAcks));
  t.TraceDebug(ZAN_LOCATION, "ADDR_INF Retries: %d", static_cast<int>(addrinfRetries));
}
