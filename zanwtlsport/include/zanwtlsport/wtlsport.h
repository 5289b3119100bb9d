#pragma once
// The WTLS port: what we send to the gateway goes encrypted in our one
// session; what arrives is decrypted, except plain PPP frames, which a
// gateway without WTLS for this link sends and which we hand up as they are.
//
// Threads: one reader, any number of writers, a closer. The session is not
// thread-safe, so every call into it holds the port's mutex; plain-frame
// reads need no session and skip it. close() marks the port closed before
// it takes that mutex and wakes the waiters, so a read or handshake that
// holds the mutex while it waits does not keep the close waiting.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "zanport/port.h"

namespace wtlsc {
struct R_LIB_CTX;
struct WTLS_CTX;
struct WTLS;
struct BIO;
struct R_CERT_CTX;
struct R_PKEY_CTX;
}  // namespace wtlsc

class CCertASN1Form;
class CTrace;
class ZANConfig;

#define ZANWTLS_EXPORT __attribute__((visibility("default")))

class ZANWTLS_EXPORT CWtlsPort : public CUdpPort {
 public:
  // Event codes of a failed handshake.
  static constexpr std::uint32_t kEventHandshakeFailed = 0xC0020351u;
  static constexpr std::uint32_t kEventRefusedVerifyOff = 0xC0020352u;
  static constexpr std::uint32_t kEventRefusedVerifyOn = 0xC0020353u;
  // The stored password's size: 32 scrambled bytes, so at most 32 bytes of
  // UTF-8 text.
  static constexpr std::uint32_t kPasswordBytes = 32;
  static constexpr std::uint32_t kWaitMs = 5000;

  // Whether a client API interface is active (the library's
  // eGetActiveInterface, found at run time); tests put their own answer.
  using ActiveInterfaceProbe = bool (*)();
  static void setActiveInterfaceProbe(ActiveInterfaceProbe probe);
  static bool activeInterface();

  CWtlsPort(std::uint16_t remotePort, std::uint32_t remoteAddress, std::uint16_t localPort,
            std::uint32_t localAddress);
  ~CWtlsPort() override;

  int open() override;
  int close() override;
  int read(Packet* packet) override;
  int write(Packet* packet) override;
  int connect(const char* ignored) override;

  // Reads the settings again from an interface section of its own.
  void useSection(const char16_t* section);

  // For tests and the driver's traces.
  bool verifyEnabled() const { return m_verify; }
  bool plainSeen() const { return m_plainSeen; }
  std::uint32_t lastHandshakeEvent() const { return m_lastHandshakeEvent; }
  bool traceFileOpen() const { return m_traceFile != nullptr; }
  const char16_t* certificateName() const { return m_certName; }
  bool hasSession() const { return m_session != nullptr; }
  int sessionState() const;
  // Records the current session refused as the gateway's protocol errors.
  int protocolErrors() const;

  // The session's datagram object; the flags decide which encrypted alerts
  // get through (bit 0: ours go out, bit 1: the gateway's come in).
  static wtlsc::BIO* newDatagramBio(CPort* port);
  static wtlsc::BIO* setDatagramFilter(wtlsc::BIO* bio, int flags);
  // While a first handshake runs, application data stays on the socket for
  // the handshake loop to judge instead of being read into the session.
  static void holdApplicationData(wtlsc::BIO* bio, bool hold);

 protected:
  virtual int init(int flags, bool keepSession);
  virtual void cleanup(int flags);
  virtual bool loadCerts();
  virtual bool loadCertIntoWtls(CCertASN1Form* record);
  virtual bool loadCertPublicIntoWtls(CCertASN1Form* record);
  virtual bool loadCertPrivateKeyIntoWtls(CCertASN1Form* record);
  virtual void loadSettingsFromINI();
  virtual void traceWTLS(const char* data, unsigned short length);
  virtual void traceWTLS(const char* text);

 private:
  void loadSettings(ZANConfig& config);
  void openTraceFile(const char* name);
  void handshakeFailed(int result);
  int classify(const unsigned char* peek, int n) const;
  int readLocked(Packet* packet, bool& again);

  wtlsc::R_LIB_CTX* m_lib = nullptr;
  wtlsc::WTLS_CTX* m_ctx = nullptr;
  wtlsc::WTLS* m_session = nullptr;
  wtlsc::BIO* m_bio = nullptr;
  wtlsc::BIO* m_traceFile = nullptr;
  wtlsc::R_CERT_CTX* m_certCtx = nullptr;
  wtlsc::R_PKEY_CTX* m_pkeyCtx = nullptr;
  std::recursive_mutex m_mutex;
  std::atomic<bool> m_plainSeen{false};
  bool m_verify = true;
  std::atomic<std::uint32_t> m_lastHandshakeEvent{0};
  ZANConfig* m_config = nullptr;
  CTrace* m_trace = nullptr;
  char16_t m_certName[256] = {};
  char m_certPassword[kPasswordBytes + 1] = {};
};

extern "C" {
ZANWTLS_EXPORT CPort* getWtlsPort(unsigned short remotePort, std::uint32_t remoteAddress);
ZANWTLS_EXPORT void deleteWtlsPort(CPort* port);
ZANWTLS_EXPORT int isDummyLib();
// Reloads the port's settings from the driver's own interface section.
ZANWTLS_EXPORT void setWtlsPortSection(CPort* port, const char16_t* section);
}
