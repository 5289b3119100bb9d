/*
 * Reads the DataRadio driver's keys from one section of the configuration store into DRConfig's
 * public fields. The constructor runs Load at once, so callers check loadResult() afterwards. Load
 * stops at the first required key that is missing, unreadable or out of range; it logs that key's
 * name and leaves the result at 1. Address keys are parsed as dotted IPv4 text into network byte
 * order, with kNoAddress when a key is absent or does not parse. Save writes back only
 * LastBDLCAddress.
 */
#include "drconfig.h"

#include <arpa/inet.h>

#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace {

constexpr std::uint32_t kEvtWriteBackFailed = 0xC00200D3u;

// A text key of at most chars characters: ZANCFG_OK, or the store's result
// (ZANCFG_BUFFER_TOO_SMALL for a longer one), out unchanged.
int readTextResult(ZANConfig& cfg, const char16_t* key, std::size_t chars, std::string& out) {
  // One extra char holds the terminator, so a value of exactly chars characters still fits.
  std::string buffer(chars + 1, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  const int r = cfg.GetString(key, buffer.data(), size);
  if (r != ZANCFG_OK) return r;
  // Cuts the string at the first NUL the store wrote. For example, "COM1" read into an 11-char
  // buffer leaves a length of 4.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  out = buffer;
  return ZANCFG_OK;
}

bool readText(ZANConfig& cfg, const char16_t* key, std::size_t chars, std::string& out) {
  return readTextResult(cfg, key, chars, out) == ZANCFG_OK;
}

// A 16-bit number; a value that does not fit is refused, not cut.
bool readU16(ZANConfig& cfg, const char16_t* key, std::uint16_t& out) {
  std::uint32_t v = 0;
  // For example, 70000 is refused rather than being stored as 4464.
  if (cfg.GetValue(key, v) != ZANCFG_OK || v > 0xFFFFu) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

std::uint32_t dottedAddress(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return DRConfig::kNoAddress;
  return a.s_addr;
}

}  // namespace

DRConfig::DRConfig(const char16_t* sectionName, CTrace& trace) : trace_(trace) {
  // A null section name leaves section empty.
  if (sectionName != nullptr) section = sectionName;
  loadResult_ = Load();
}

bool DRConfig::missing(const char* key) {
  // missing always returns true, so `|| !missing(...)` in readU32 logs the key and then evaluates
  // to false.
  trace_.LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", key);
  loadResult_ = 1;
  return true;
}

std::uint16_t DRConfig::Load() {
  ZANConfig cfg;
  cfg.SetSection(section.c_str());
  // Set before any read so that every early return reports failure.
  loadResult_ = 1;

  if (!readText(cfg, u"SerialPort", kSerialPortChars, SerialPort) || SerialPort.empty()) {
    missing("SerialPort");
    return 1;
  }
  // 0 is no rate at all.
  if (cfg.GetValue(u"BaudRate", BaudRate) != ZANCFG_OK || BaudRate == 0) {
    missing("BaudRate");
    return 1;
  }
  std::string text;
  GWAddress = readText(cfg, u"GWAddress", 63, text) ? dottedAddress(text) : kNoAddress;
  MobileAddress = readText(cfg, u"MobileAddress", 63, text) ? dottedAddress(text) : kNoAddress;

  struct U32Key {
    const char16_t* key;
    const char* name;
    std::uint32_t* value;
  };
  // A successful read short-circuits to true; a failed one logs the key and yields false.
  auto readU32 = [&](const U32Key& k) { return cfg.GetValue(k.key, *k.value) == ZANCFG_OK || !missing(k.name); };
  if (!readU32({u"ModemConnectTimeout", "ModemConnectTimeout", &ModemConnectTimeout})) return 1;
  if (!readU32({u"ModemResponseTimeout", "ModemResponseTimeout", &ModemResponseTimeout})) return 1;
  if (!readU32({u"ModemCapabilities", "ModemCapabilities", &ModemCapabilities})) return 1;
  if (!readU16(cfg, u"ModemBufferSize", ModemBufferSize)) {
    missing("ModemBufferSize");
    return 1;
  }
  // A value made only of blanks and tabs counts as missing.
  if (!readText(cfg, u"InitStates", kInitStatesChars, InitStates) ||
      InitStates.find_first_not_of(" \t") == std::string::npos) {
    missing("InitStates");
    return 1;
  }
  if (!readU32({u"ModemQueryTimeout", "ModemQueryTimeout", &ModemQueryTimeout})) return 1;
  if (!readU32({u"ModemCharacterTimeout", "ModemCharacterTimeout", &ModemCharacterTimeout})) return 1;
  if (!readU16(cfg, u"ModemSendRetries", ModemSendRetries)) {
    missing("ModemSendRetries");
    return 1;
  }
  // Optional, but one that cannot be held would put a wrong address on
  // every data frame: refused like a missing required key.
  LastBDLCAddress.clear();
  // Only a value too long for the buffer is refused. An absent key leaves the field empty and the
  // load goes on.
  if (readTextResult(cfg, u"LastBDLCAddress", kStationChars, LastBDLCAddress) == ZANCFG_BUFFER_TOO_SMALL) {
    missing("LastBDLCAddress");
    return 1;
  }
  loadResult_ = 0;
  return 0;
}

int DRConfig::Save(const char* stationAddress) {
  ZANConfig cfg;
  cfg.SetSection(section.c_str());
  // A null station address is written as an empty string.
  if (cfg.SetString(u"LastBDLCAddress", stationAddress != nullptr ? stationAddress : "") != ZANCFG_OK) {
    trace_.LogErrorMsg(kEvtWriteBackFailed, ZAN_LOCATION, "%s%s", "LastBDLCAddress", "ZANDOR.INI");
  }
  // Returns 0 even when the write failed; the failure is only logged.
  return 0;
}
