#pragma once
// The settings of one private-IP interface, read once per driver start from
// its section of the configuration file. Strings are owned ANSI texts, null
// when absent or empty (the preferred adapter is never null). The driver
// writes back only NetworkMTU (when missing) and PreferredAdapterToUse.
//
// Threads: the driver reads the fields from any of its threads after Load;
// the preferred adapter changes under the driver's critical section and is
// read through preferredAdapter(), which copies it under the object's lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zan/export.h"

class CTrace;
class ZANConfig;

class ZAN_EXPORT CPrivateIPConfig {
 public:
  // Field widths in characters, the terminator not counted.
  static constexpr std::size_t kGatewayChars = 127;
  static constexpr std::size_t kEntryChars = 256;
  static constexpr std::size_t kNumberChars = 128;
  static constexpr std::size_t kUserChars = 256;
  static constexpr std::size_t kPasswordChars = 256;
  static constexpr std::size_t kDomainChars = 15;
  static constexpr std::size_t kTextChars = 255;
  static constexpr std::uint16_t kDefaultMTU = 1024;

  CPrivateIPConfig();
  ~CPrivateIPConfig();
  CPrivateIPConfig(const CPrivateIPConfig&) = delete;
  CPrivateIPConfig& operator=(const CPrivateIPConfig&) = delete;

  // Reads the interface section; false (with an error event naming the key)
  // for a missing or unresolvable gateway and for a dial-up interface with
  // neither phonebook entry nor number.
  bool Load(const char16_t* section);

  std::uint16_t SendPort() const { return m_sendPort; }
  std::uint16_t ReceivePort() const { return m_receivePort; }
  std::uint32_t GatewayAddress() const { return m_gatewayAddress; }  // network order
  std::uint16_t NetworkMTU() const { return m_networkMTU; }
  bool UseLan() const { return m_lan; }
  bool EnableWTLS() const { return m_enableWTLS; }
  bool NoStaticARP() const { return m_noStaticARP; }
  const char* RasPhoneBookEntry() const { return m_rasEntry.get(); }
  const char* RasPhoneNumber() const { return m_rasNumber.get(); }
  const char* DialStringOverride() const { return m_dialString.get(); }
  const char* RasCallbackNumber() const { return m_callbackNumber.get(); }
  const char* RasUserid() const { return m_userId.get(); }
  const char* RasPassword() const { return m_password.get(); }
  const char* RasDomain() const { return m_domain.get(); }
  const char* RasRetryReturnCodes() const { return m_retryCodes.get(); }
  const char* StatusDLL() const { return m_statusDll.get(); }
  std::uint16_t RasNumberOfRetries() const { return m_retries; }
  std::uint16_t RasSecondsBetweenRetries() const { return m_secondsBetweenRetries; }
  std::int32_t Bandwidth() const { return m_bandwidth; }
  // The section the settings came from.
  const std::u16string& section() const { return m_section; }

  // A copy of the preferred adapter's description (empty when none).
  std::string preferredAdapter() const;
  // Sets the preferred adapter and writes it into the interface section.
  void setPreferredAdapter(const char* description);
  // The number the RAS dial uses instead of the configured one (up to 128
  // characters kept); null or empty clears it.
  void setDialStringOverride(const char* number);
  // Forgets the password, wiping its copy.
  void wipePassword();

 private:
  using Text = std::unique_ptr<char[]>;
  // Reads a text of at most chars characters; null when absent, empty or too
  // long.
  Text readText(const char16_t* key, std::size_t chars);
  Text readSecret(const char16_t* key, std::size_t chars);
  static Text copyText(const char* text, std::size_t chars);

  std::uint16_t m_sendPort = 8889;
  std::uint16_t m_receivePort = 8889;
  std::uint32_t m_gatewayAddress = 0;
  std::uint16_t m_networkMTU = kDefaultMTU;
  bool m_lan = false;
  bool m_enableWTLS = false;
  bool m_noStaticARP = false;
  Text m_rasEntry;
  Text m_rasNumber;
  Text m_dialString;
  Text m_callbackNumber;
  Text m_userId;
  Text m_password;
  Text m_domain;
  Text m_retryCodes;
  Text m_statusDll;
  std::string m_preferred;
  std::uint16_t m_retries = 3;
  std::uint16_t m_secondsBetweenRetries = 1;
  std::int32_t m_bandwidth = 19200;
  std::unique_ptr<ZANConfig> m_config;
  std::unique_ptr<CTrace> m_trace;
  std::u16string m_section;
  mutable std::mutex m_lock;  // the preferred adapter and the store
};

// "A.B.C.D" with four decimal parts of at most 255 each: its address in
// network order. Nothing else counts as a dotted address.
bool parseDottedAddress(const char* text, std::uint32_t& address);
