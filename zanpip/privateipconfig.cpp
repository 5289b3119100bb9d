/*
 * Reads one interface's settings from its section of the configuration store into owned fields,
 * and resolves the gateway to an IPv4 address in network order. Load holds the object's lock
 * throughout and makes a new store on each call. The preferred-adapter getter and setter take the
 * same lock. Texts come through readText or readSecret, and both end in copyText, which gives null
 * for an absent or empty value.
 */
#include "privateipconfig.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "plat/entropy.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace {
constexpr std::uint32_t kEvtHostUnknown = 0xC00200D4u;  // "%s%s": key, text
}  // namespace

bool parseDottedAddress(const char* text, std::uint32_t& address) {
  if (text == nullptr) return false;
  std::uint32_t host = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (++digits > 3 || value > 255) return false;
      ++p;
    }
    host = (host << 8) | value;
  }
  if (*p != '\0') return false;
  address = htonl(host);
  return true;
}

CPrivateIPConfig::CPrivateIPConfig() : m_trace(std::make_unique<CTrace>("CPrivateIPConfig")) {}

CPrivateIPConfig::~CPrivateIPConfig() { wipePassword(); }

// A null or empty input gives null, which is how every Text field shows absence. Otherwise at most
// chars characters are copied and terminated: with chars 15, a 20-character text keeps its first
// 15.
CPrivateIPConfig::Text CPrivateIPConfig::copyText(const char* text, std::size_t chars) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const std::size_t n = strnlen(text, chars);
  Text out(new char[n + 1]);
  std::memcpy(out.get(), text, n);
  out[n] = '\0';
  return out;
}

CPrivateIPConfig::Text CPrivateIPConfig::readText(const char16_t* key, std::size_t chars) {
  // One extra character leaves room for the terminator when a value fills the whole field.
  std::string buffer(chars + 1, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  if (m_config->GetString(key, buffer.data(), size) != ZANCFG_OK) return nullptr;
  return copyText(buffer.c_str(), chars);
}

CPrivateIPConfig::Text CPrivateIPConfig::readSecret(const char16_t* key, std::size_t chars) {
  std::string buffer(chars + 1, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  Text out;
  // The plain-text buffer is wiped whether or not the read succeeded. The returned copy stays
  // until wipePassword.
  if (m_config->GetEncryptedString(key, buffer.data(), size) == ZANCFG_OK) out = copyText(buffer.c_str(), chars);
  plat::secureWipe(buffer.data(), buffer.size());
  return out;
}

// Each call replaces the store and reads every key again. Most fields whose keys are absent keep
// their current values, which are the header's defaults on a first call.
bool CPrivateIPConfig::Load(const char16_t* section) {
  if (section == nullptr) return false;
  std::lock_guard g(m_lock);
  m_section = section;
  m_config = std::make_unique<ZANConfig>();
  m_config->SetSection(u"ZANDOR");
  char16_t current[256] = {};
  std::uint32_t size = 256;
  if (m_config->GetString(u"CurrentConnection", current, size) == ZANCFG_OK) m_config->SetSection(current);
  m_config->SetSection(section);

  Text gateway = readText(u"GatewayAddress", kGatewayChars);
  if (!gateway) {
    m_trace->LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", "GatewayAddress");
    return false;
  }
  if (!parseDottedAddress(gateway.get(), m_gatewayAddress)) {
    // A name: looked up once, here; the driver keeps the address.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(gateway.get(), nullptr, &hints, &found) != 0 || found == nullptr) {
      m_trace->LogErrorMsg(kEvtHostUnknown, ZAN_LOCATION, "%s%s", "GatewayAddress", gateway.get());
      return false;
    }
    // Only the first result is used; its sin_addr is already in network order, the same order
    // parseDottedAddress produces.
    m_gatewayAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }

  std::uint16_t value = 0;
  if (m_config->GetValue(u"SendPort", value) == ZANCFG_OK) m_sendPort = value;
  if (m_config->GetValue(u"ReceivePort", value) == ZANCFG_OK) m_receivePort = value;
  std::int32_t bandwidth = 0;
  if (m_config->GetValue(u"Bandwidth", bandwidth) == ZANCFG_OK) m_bandwidth = bandwidth;
  if (m_config->GetValue(u"NoStaticARP", value) == ZANCFG_OK) m_noStaticARP = value != 0;
  if (m_config->GetValue(u"NetworkMTU", value) == ZANCFG_OK) {
    m_networkMTU = value;
  } else {
    // A missing MTU is written back as the default, so afterwards the section names the value in
    // use.
    m_networkMTU = kDefaultMTU;
    m_config->SetValue(u"NetworkMTU", kDefaultMTU);
  }
  if (m_config->GetValue(u"EnableWTLS", value) == ZANCFG_OK) m_enableWTLS = value != 0;
  // Only a value of exactly 1 selects the LAN; a missing key or any other value means dial-up.
  m_lan = m_config->GetValue(u"UseLan", value) == ZANCFG_OK && value == 1;

  if (!m_lan) {
    m_rasEntry = readText(u"RasPhoneBookEntry", kEntryChars);
    m_rasNumber = readText(u"RasPhoneNumber", kNumberChars);
    m_callbackNumber = readText(u"RasCallbackNumber", kNumberChars);
    m_userId = readText(u"RasUserid", kUserChars);
    m_password = readSecret(u"RasPassword", kPasswordChars);
    m_domain = readText(u"RasDomain", kDomainChars);
    // Either the phonebook entry or the number is enough. Only when both are missing does Load
    // fail, with one event for each key.
    if (!m_rasEntry && !m_rasNumber) {
      m_trace->LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", "RasPhoneBookEntry");
      m_trace->LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", "RasPhoneNumber");
      return false;
    }
    m_retryCodes = readText(u"RasRetryReturnCodes", kTextChars);
    if (m_config->GetValue(u"RasNumberOfRetries", value) == ZANCFG_OK) m_retries = value;
    if (m_config->GetValue(u"RasSecondsBetweenRetries", value) == ZANCFG_OK) m_secondsBetweenRetries = value;
  }
  Text preferred = readText(u"PreferredAdapterToUse", kTextChars);
  m_preferred = preferred ? preferred.get() : "";
  m_statusDll = readText(u"StatusDLL", kTextChars);
  return true;
}

std::string CPrivateIPConfig::preferredAdapter() const {
  std::lock_guard g(m_lock);
  return m_preferred;
}

void CPrivateIPConfig::setPreferredAdapter(const char* description) {
  std::lock_guard g(m_lock);
  Text copy = copyText(description, kTextChars);
  m_preferred = copy ? copy.get() : "";
  // Before Load there is no section to write to, so the change stays in memory.
  if (!m_config) return;
  // A store made earlier would write back its whole old image: one made now
  // changes only this key.
  ZANConfig store;
  store.SetSection(m_section.c_str());
  store.SetString(u"PreferredAdapterToUse", m_preferred.c_str());
}

void CPrivateIPConfig::setDialStringOverride(const char* number) {
  std::lock_guard g(m_lock);
  m_dialString = copyText(number, kNumberChars);
}

void CPrivateIPConfig::wipePassword() {
  // Overwrites the characters before the buffer is released; with no password this only resets a
  // null pointer.
  if (m_password) plat::secureWipe(m_password.get(), std::strlen(m_password.get()));
  m_password.reset();
}
