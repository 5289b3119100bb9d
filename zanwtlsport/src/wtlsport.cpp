/*
 * Runs a WTLS client session on top of the UDP port this class derives from. The constructor reads
 * the verify flag, trace file, certificate name and scrambled password from the INI store. open()
 * builds the library and WTLS contexts and loads the certificate store, and connect() runs the
 * handshake through init(). read() peeks each datagram: plain frames go to the UDP layer and the
 * rest are decrypted through readLocked(), while write() encrypts, and both renegotiate through
 * init() when the session asks. The recursive m_mutex guards the session and its datagram object;
 * close() marks the port closed and wakes waiters before it takes that lock.
 */
#include "zanwtlsport/wtlsport.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "plat/entropy.h"
#include "plat/module.h"
#include "plat/types.h"
#include "plat/version.h"
#include "plat/winconst.h"
#include "vumo/rng.h"
#include "wtlsc/wtls.h"
#include "zan/cert.h"
#include "zan/install.h"
#include "zan/packet.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

using namespace wtlsc;

#define WTLS_LOCATION (CTrace::formatLocation("WtlsPort", __LINE__))

namespace {

constexpr unsigned char kPortAppData = 0xE4;
constexpr unsigned char kEncryptedHandshake = 0xE3;
// A renegotiation lets up to this many application-data datagrams pass without using a pass; from
// the 65th on, they are read and thrown away, as during a first handshake.
constexpr int kMaxDataDuringRenegotiation = 64;

// The library is released before returning, so each probe loads it again; a missing entry point
// leaves the value at 0, which means inactive.
bool defaultProbe() {
  // The client API is found at run time: absent library or entry point
  // means no interface is active.
  plat::HMODULE lib = plat::loadLibrary("zanapi.dll");
  if (!lib) return false;
  using Fn = int (*)(std::uint32_t*);
  auto fn = reinterpret_cast<Fn>(plat::getProcAddress(lib, "eGetActiveInterface"));
  std::uint32_t active = 0;
  if (fn) fn(&active);
  plat::freeLibrary(lib);
  return active != 0;
}

// Atomic so that a probe can be replaced (as the test fixture does) while another thread calls
// activeInterface().
std::atomic<CWtlsPort::ActiveInterfaceProbe> g_probe{&defaultProbe};

}  // namespace

// A null probe restores the default, which is how the fixture's TearDown undoes its override.
void CWtlsPort::setActiveInterfaceProbe(ActiveInterfaceProbe probe) { g_probe = probe ? probe : &defaultProbe; }
bool CWtlsPort::activeInterface() { return g_probe.load()(); }

// Settings are read here, so m_verify and the certificate name and password are in place before
// open() uses them.
CWtlsPort::CWtlsPort(std::uint16_t remotePort, std::uint32_t remoteAddress, std::uint16_t localPort,
                     std::uint32_t localAddress)
    : CUdpPort(remotePort, remoteAddress, localPort, localAddress, PORT_WTLS, "WTLSPort") {
  m_trace = new CTrace("WtlsPort");
  m_config = new ZANConfig();
  loadSettingsFromINI();
}

// close() frees the session and its datagram object while the context it was made from still
// exists. The password is wiped here too, because loadCerts(), which wipes it after use, may never
// have run.
CWtlsPort::~CWtlsPort() {
  close();
  WTLS_CTX_free(m_ctx);
  R_LIB_CTX_free(m_lib);
  BIO_free(m_traceFile);
  delete m_config;
  delete m_trace;
  plat::secureWipe(m_certPassword, sizeof m_certPassword);
}

// Both return 0 when there is no session, so callers can ask before connect or after close.
int CWtlsPort::sessionState() const { return m_session ? WTLS_get_state(m_session) : 0; }
int CWtlsPort::protocolErrors() const { return m_session ? WTLS_get_protocol_errors(m_session) : 0; }

// Follows a chain of sections: ZANDOR names CurrentConnection, that section names
// PreferredInterface, and that section holds the WTLS keys. A missing link returns without calling
// loadSettings, which leaves m_verify unchanged. The name buffer is reused, and size is set back
// to 256 before the second lookup because it is passed by reference.
void CWtlsPort::loadSettingsFromINI() {
  // Without a configured interface we still verify the gateway: a port
  // that forgot its settings must not become easier to fool.
  m_config->SetSection(u"ZANDOR");
  char16_t name[256] = {};
  std::uint32_t size = 256;
  if (m_config->GetString(u"CurrentConnection", name, size) != ZANCFG_OK) {
    m_trace->TraceInfo(WTLS_LOCATION, "No CurrentConnection: WTLS Verify is Enabled");
    return;
  }
  m_config->SetSection(name);
  size = 256;
  if (m_config->GetString(u"PreferredInterface", name, size) != ZANCFG_OK) {
    m_trace->TraceInfo(WTLS_LOCATION, "No PreferredInterface: WTLS Verify is Enabled");
    return;
  }
  m_config->SetSection(name);
  loadSettings(*m_config);
}

// Reached through setWtlsPortSection; it takes the lock so a reload cannot interleave with a
// session that is using the settings.
void CWtlsPort::useSection(const char16_t* section) {
  if (!section) return;
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_config->SetSection(section);
  loadSettings(*m_config);
}

// A trace file is opened only when none is open yet, so a reload with tracing on keeps the first
// file. Verification is off only for an explicit 0; a missing key or any other value turns it on.
void CWtlsPort::loadSettings(ZANConfig& config) {
  std::uint32_t traceOn = 0;
  if (config.GetValue(u"EnableWTLSTrace", traceOn) == ZANCFG_OK && traceOn != 0 && !m_traceFile) {
    char path[PATH_MAX] = {};
    std::uint32_t size = sizeof path;
    if (config.GetString(u"WTLSTraceFile", path, size) == ZANCFG_OK && path[0]) openTraceFile(path);
  }
  std::uint32_t verify = 1;
  if (config.GetValue(u"EnableWTLSVerify", verify) == ZANCFG_OK && verify == 0) {
    m_verify = false;
    m_trace->TraceInfo(WTLS_LOCATION, "WTLS Verify is Disabled");
  } else {
    m_verify = true;
    m_trace->TraceInfo(WTLS_LOCATION, "WTLS Verify is Enabled");
  }
  // The fallback certificate name is four spaces plus a terminator (5 char16_t), used again when
  // WTLSCertName is missing.
  std::memcpy(m_certName, u"    ", 5 * sizeof(char16_t));
  std::uint32_t size = 256;
  if (config.GetString(u"WTLSCertName", m_certName, size) != ZANCFG_OK)
    std::memcpy(m_certName, u"    ", 5 * sizeof(char16_t));
  m_trace->TraceInfo(WTLS_LOCATION, "WTLS cert name is |%s| ", plat::utf16ToUtf8(m_certName).c_str());
  // The whole buffer is wiped before each load, so a shorter new password leaves no bytes of the
  // old one behind it.
  plat::secureWipe(m_certPassword, sizeof m_certPassword);
  std::memcpy(m_certPassword, "    ", 5);
  size = sizeof m_certPassword;
  if (config.GetEncryptedString(u"WTLSCertPW", m_certPassword, size) != ZANCFG_OK) {
    plat::secureWipe(m_certPassword, sizeof m_certPassword);
    std::memcpy(m_certPassword, "    ", 5);
  }
}

// Example with install folder /opt/zan: "trace.log" becomes /opt/zan/trace.log and is accepted;
// "/opt/zan/sub/t.log" is refused because its canonical parent is not the folder; "../t.log" is
// refused for the "..". A relative name that has a directory part is resolved against the current
// directory, and std::filesystem::canonical needs the parent to exist. If the install folder
// cannot be resolved, the method returns without a trace line.
void CWtlsPort::openTraceFile(const char* name) {
  // Only a file of the install folder: a bare name is taken there; a path
  // must lead there without any "..".
  char install[PATH_MAX] = {};
  if (!GetInstallPath(install, sizeof install) || !install[0]) {
    m_trace->TraceInfo(WTLS_LOCATION, "WTLS trace file refused: no install folder");
    return;
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(install, ec);
  std::filesystem::path wanted(name);
  if (ec) return;
  if (!wanted.has_parent_path()) wanted = folder / wanted;
  bool ok = wanted.has_filename() && wanted.filename() != ".." && wanted.filename() != ".";
  for (const auto& part : wanted)
    if (part == "..") ok = false;
  if (ok) {
    const std::filesystem::path parent = std::filesystem::canonical(wanted.parent_path(), ec);
    ok = !ec && parent == folder;
  }
  if (ok) m_traceFile = BIO_new_file(wanted.c_str(), "w");
  if (!m_traceFile) m_trace->TraceInfo(WTLS_LOCATION, "WTLS trace file refused: %s", name);
}

// The contexts are built only once: close() does not free m_ctx, so a reopen returns at the m_ctx
// check. The verify setup and certificates from the first open then stay for the port's whole
// life.
int CWtlsPort::open() {
  int rc = CUdpPort::open();
  if (rc != 0) {
    close();
    return rc;
  }
  if (m_ctx) return 0;
  if (R_LIB_CTX_new(WTLSC_client_resource_list(), 0, &m_lib) != 0 || WTLS_CTX_new(m_lib, 0, &m_ctx) != 0) {
    close();
    return -1;
  }
  WTLS_CTX_set_options(m_ctx, WTLS_DEFAULT_PORT_OPTIONS);
  // The 16 random bytes seed the context and are wiped at once.
  std::uint8_t seed[16];
  RandomNumberGenerator_random(seed, sizeof seed);
  WTLS_CTX_seed(m_ctx, seed, sizeof seed);
  plat::secureWipe(seed, sizeof seed);
  // When verify is off, none of these calls is made, so the context keeps the library's own verify
  // defaults.
  if (m_verify) {
    WTLS_CTX_set_verify_depth(m_ctx, 10);
    WTLS_CTX_set_verify_flags(m_ctx, 0x6F);
    WTLS_CTX_set_verify_cb(m_ctx, &WTLS_trace_verify_cb, m_traceFile);
    WTLS_CTX_set_verify_mode(m_ctx, WTLS_VERIFY_PEER);
  }
  WTLS_CTX_set_cipher_list(m_ctx, "RSA:3DES_CBC_EDE+SHA");
  // Certificates are loaded only when both sub-contexts exist, and loadCerts()'s result is
  // ignored, so open() succeeds even with no certificate loaded.
  m_certCtx = WTLS_CTX_get_cert_ctx(m_ctx, 1);
  m_pkeyCtx = WTLS_CTX_get_pkey_ctx(m_ctx, 6);
  if (m_certCtx && m_pkeyCtx) loadCerts();
  return 0;
}

// For each own certificate, its chain is walked in reverse, roots are added first, then the other
// chain members, then the own certificate with its key. Example: a chain list [ca, root] reversed
// is [root, ca], so root goes in, then ca, then the own certificate. The password is wiped right
// after the store is opened, so a second call would have no password.
bool CWtlsPort::loadCerts() {
  const std::string file = plat::utf16ToUtf8(m_certName);
  CCertP12 store(file.c_str(), m_certPassword);
  // The password has done its work.
  plat::secureWipe(m_certPassword, sizeof m_certPassword);
  CCertASN1Form* own = store.getANS1FormList(CCertBase::LIST_OWN);
  if (!own) return false;
  for (CCertASN1Form* rec = own; rec; rec = rec->getNext()) {
    CCertASN1Form* chain = store.getASN1FormCertChain(rec);
    // The store takes an issuer before what it issued: roots, then CAs.
    std::vector<CCertASN1Form*> order;
    for (CCertASN1Form* c = chain; c; c = c->getNext()) order.push_back(c);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if ((*it)->getType() == CCertASN1Form::CERT_ROOT) loadCertIntoWtls(*it);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if ((*it)->getType() != CCertASN1Form::CERT_ROOT) loadCertIntoWtls(*it);
    delete chain;
    loadCertIntoWtls(rec);
  }
  delete own;
  return true;
}

// The private key is tried only after the public part loaded, and only for a CERT_OWN record that
// has a key; in that case the key's result is returned.
bool CWtlsPort::loadCertIntoWtls(CCertASN1Form* record) {
  if (!record) return false;
  const bool ok = loadCertPublicIntoWtls(record);
  if (ok && record->hasPrivateKey() && record->getType() == CCertASN1Form::CERT_OWN)
    return loadCertPrivateKeyIntoWtls(record);
  return ok;
}

// The DER bytes go through a memory BIO to be parsed with the cert context. CA and root types map
// to their usages, and any other type is added as an own certificate. The BIO is freed on every
// path.
bool CWtlsPort::loadCertPublicIntoWtls(CCertASN1Form* record) {
  BIO* mem = BIO_new_mem();
  if (!mem) {
    m_trace->TraceInfo(WTLS_LOCATION, "The WTLS-C library could not create the memory BIO.");
    return false;
  }
  const int len = static_cast<int>(record->getEncodedCertLen());
  bool ok = false;
  R_CERT* cert = nullptr;
  const std::string name = plat::utf16ToUtf8(record->getName());
  const int type = record->getType();
  if (BIO_write(mem, record->getEncodedCert(), len) != len) {
    m_trace->TraceInfo(WTLS_LOCATION, "The WTLS-C library could not write to the memory BIO.");
  } else if (R_CERT_read_bio(mem, m_certCtx, &cert, 1, 0) != 0) {
    m_trace->TraceInfo(WTLS_LOCATION, "Could not load the Certificate from the memory BIO.");
  } else if (!cert) {
    m_trace->TraceInfo(WTLS_LOCATION, "The certificate is null.");
  } else {
    const int usage = type == CCertASN1Form::CERT_CA     ? WTLS_USAGE_CA
                      : type == CCertASN1Form::CERT_ROOT ? WTLS_USAGE_ROOT
                                                         : WTLS_USAGE_OWN;
    const int rc = WTLS_CTX_add_cert(m_ctx, cert, usage, 0);
    if (rc != 0) {
      m_trace->TraceInfo(WTLS_LOCATION,
                         "Failed to load the certificate %s with type %d into the WTLS store rc=%d, error=%d,error "
                         "reason=%d.",
                         name.c_str(), type, rc, WTLS_CTX_get_error(m_ctx), WTLS_CTX_get_error_reason(m_ctx));
    } else {
      m_trace->TraceInfo(WTLS_LOCATION, "Load the certificate %s with type %d into the WTLS store.", name.c_str(),
                         type);
      ok = true;
    }
  }
  BIO_free(mem);
  return ok;
}

// The key is sent as PEM text whose length comes from strlen, so it must end with a NUL.
bool CWtlsPort::loadCertPrivateKeyIntoWtls(CCertASN1Form* record) {
  if (!record->hasPrivateKey() || !record->getPEMPrivateKey()) return false;
  BIO* mem = BIO_new_mem();
  if (!mem) {
    m_trace->TraceInfo(WTLS_LOCATION, "The WTLS-C library could not create the memory BIO.");
    return false;
  }
  const char* pem = record->getPEMPrivateKey();
  const int len = static_cast<int>(std::strlen(pem));
  bool ok = false;
  R_PKEY* key = nullptr;
  if (BIO_write(mem, pem, len) != len) {
    m_trace->TraceInfo(WTLS_LOCATION, "The WTLS-C library could not write to the memory BIO.");
  } else if (R_PKEY_read_bio(mem, m_pkeyCtx, &key, 6, 2) != 0) {
    m_trace->TraceInfo(WTLS_LOCATION, "Could not load the Certificate from the memory BIO.");
  } else if (!key) {
    m_trace->TraceInfo(WTLS_LOCATION, "The private key is null.");
  } else {
    const int rc = WTLS_CTX_add_private_key(m_ctx, key, 0);
    if (rc != 0) {
      m_trace->TraceInfo(WTLS_LOCATION,
                         "Failed to load the private key into the WTLS store rc=%d, error=%d,error reason=%d.", rc,
                         WTLS_CTX_get_error(m_ctx), WTLS_CTX_get_error_reason(m_ctx));
    } else {
      m_trace->TraceInfo(WTLS_LOCATION, "Loaded the private key %s with type %d into the WTLS store.",
                         plat::utf16ToUtf8(record->getName()).c_str(), record->getType());
      ok = true;
    }
  }
  BIO_free(mem);
  return ok;
}

// The flags become the datagram filter's bits: bit 0 lets the session's encrypted alerts out, bit
// 1 lets received ones in. Example: cleanup(2) keeps the shutdown alert off the wire but still
// passes incoming alerts; cleanup(1) sends it and drops incoming ones. The filter is set before
// the shutdown so that it applies to that shutdown. Both pointers are nulled even when no session
// existed.
void CWtlsPort::cleanup(int flags) {
  if (m_bio) setDatagramFilter(m_bio, flags);
  if (m_session) {
    WTLS_shutdown(m_session);
    WTLS_free(m_session);  // frees the datagram object too
  }
  m_session = nullptr;
  m_bio = nullptr;
}

// Makes a fresh session unless keepSession is set and one already exists. The datagram object
// serves as both read and write side. The connect-state result is checked only after the object is
// attached, so a failed session still owns it and the next cleanup frees it. WTLS_do_handshake
// runs in passes 1 to 4, and a fourth WANT_READ returns rc. During a first handshake, a discarded
// data datagram costs two passes: seen at pass 2, the next pass is 4; seen at pass 3, the method
// returns the peeked byte count, which is nonzero.
int CWtlsPort::init(int flags, bool keepSession) {
  int rc = -1;
  if (!keepSession || !m_session) {
    cleanup(flags);
    if (!m_ctx || WTLS_new(m_ctx, &m_session) != 0) return -1;
    rc = WTLS_set_connect_state(m_session);
    m_bio = newDatagramBio(this);
    WTLS_set_bio(m_session, m_bio, m_bio);
    if (m_traceFile) {
      R_LIB_CTX_set_debug(m_lib, -1, m_traceFile);
      WTLS_set_record_cb(m_session, &WTLS_trace_record_cb, m_traceFile);
      WTLS_set_msg_cb(m_session, &WTLS_trace_msg_cb, m_traceFile);
      WTLS_set_state_cb(m_session, &WTLS_trace_state_cb, m_traceFile);
      BIO_set_callback(m_bio, &BIO_trace_cb);
      BIO_set_callback_arg(m_bio, reinterpret_cast<char*>(m_traceFile));
    }
    if (rc != 0) return rc;
    rc = -1;
  }
  // A renegotiation runs while data flows: the session keeps the data that
  // arrives meanwhile, and such datagrams do not use up passes (bounded).
  int dataDatagrams = 0;
  // A first handshake leaves application data to the passes below.
  struct HoldAppData {
    // Sets the hold flag for the loop's duration; the destructor clears it on every return path,
    // so reads after the handshake get application data again.
    BIO* bio;
    HoldAppData(BIO* b, bool hold) : bio(b) { holdApplicationData(bio, hold); }
    ~HoldAppData() { holdApplicationData(bio, false); }
  } holdAppData(m_bio, !keepSession);
  for (int pass = 1;; ++pass) {
    // A port closed meanwhile ends the handshake as a failure.
    if (socketHandle() == IO_NOCONN || ioState() == IO_CLOSED) return -1;
    if (pass > 1) {
      if (waitReadable(kWaitMs) < 0) return -1;
      unsigned char peek[2] = {};
      const int n = rawRead(peek, 2, MSG_PEEK, false);
      if (n == -1) return -1;
      if (n > 0 && peek[0] == kPortAppData && keepSession && ++dataDatagrams <= kMaxDataDuringRenegotiation) {
        --pass;
      } else if (n > 0 && peek[0] == kPortAppData) {
        unsigned char scratch[4096];
        rawRead(scratch, sizeof scratch, 0, true);
        ++pass;
        if (pass >= 4) return n;
        continue;
      }
    }
    // A first handshake does not reach here while a data datagram sits at the head of the socket,
    // because the peek branch reads it first and the hold flag makes the session's read leave it
    // in place.
    rc = WTLS_do_handshake(m_session);
    if (rc >= 0) {
      m_trace->TraceInfo(WTLS_LOCATION, "The wtls handshake completed successfully");
      return 0;
    }
    // Only a WANT_READ on a connected port counts as waiting; any other error, or a port no longer
    // connected, goes to handshakeFailed().
    const bool waiting = WTLS_get_error(m_session, rc) == WTLS_ERROR_IO &&
                         WTLS_get_error_reason(m_session) == WTLS_R_WANT_READ && ioState() == IO_CONNECTED;
    if (waiting) {
      if (pass >= 4) return rc;
      continue;
    }
    handshakeFailed(rc);
    return rc;
  }
}

// Always traces the failure. An event is recorded and logged only when an interface is active: an
// alert from the gateway maps to a refusal event chosen by the verify setting, and anything else
// to the generic failure. m_lastHandshakeEvent keeps the last failure until the next one.
void CWtlsPort::handshakeFailed(int result) {
  const int error = WTLS_get_error(m_session, result);
  const int reason = WTLS_get_error_reason(m_session);
  m_trace->TraceInfo(WTLS_LOCATION,
                     "The wtls handshake failed error=%d, error reason=%d, session state=%d m_ioState=%d "
                     "m_lastSocketError=%d",
                     error, reason, WTLS_get_state(m_session), ioState(), lastSocketError());
  if (!activeInterface()) return;
  if (error == WTLS_ERROR_PROTOCOL && reason == WTLS_R_ALERT_RECEIVED)
    m_lastHandshakeEvent = m_verify ? kEventRefusedVerifyOn : kEventRefusedVerifyOff;
  else
    m_lastHandshakeEvent = kEventHandshakeFailed;
  m_trace->LogErrorMsg(m_lastHandshakeEvent, WTLS_LOCATION, "%s", "");
}

// The address argument is ignored. The handshake uses flags 2, so a previous session is shut down
// without its alert reaching the wire. On failure close() then shuts the failed session with
// cleanup(1), which lets its alert out.
int CWtlsPort::connect(const char*) {
  const int rc = CUdpPort::connect(nullptr);
  if (rc != 0) return rc;
  int result;
  {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    result = init(2, false);
  }
  if (result != 0) close();
  return result;
}

// Two-byte kinds come only from a first byte of 0x80 or 0xC0 with a second byte present. Examples:
// C0 21 gives 0xC021; 80 FD gives 0x80FD; a lone 0x80 gives 0x80; 21 xx gives 0x21.
int CWtlsPort::classify(const unsigned char* peek, int n) const {
  if (n <= 0) return -1;
  if ((peek[0] == 0x80 || peek[0] == 0xC0) && n >= 2) return peek[0] * 256 + peek[1];
  return peek[0];
}

// When the session already holds decrypted bytes, the socket is not waited on and readLocked()
// serves them. Otherwise the listed kinds bypass the session through the UDP read, traced once per
// connection. An encrypted handshake datagram arriving outside init() is consumed under the lock
// and the call returns -1. Everything else goes to readLocked(), which may ask for another round.
int CWtlsPort::read(Packet* packet) {
  if (!packet || ioState() != IO_CONNECTED) return -1;
  for (;;) {
    bool buffered;
    {
      std::lock_guard<std::recursive_mutex> g(m_mutex);
      buffered = m_session && WTLS_pending(m_session) > 0;
    }
    if (!buffered) {
      // Wait for a datagram; a quiet line only repeats the wait.
      unsigned char peek[2] = {};
      int n = -1;
      // A closed handle leaves n at -1, so the function returns -1 without waiting.
      while (socketHandle() != IO_NOCONN) {
        const int w = waitReadable(kWaitMs);
        if (w < 0 || ioState() != IO_CONNECTED) return -1;
        if (w == 0) continue;
        n = rawRead(peek, 2, MSG_PEEK, false);
        if (n > 0) break;
        if (n < 0 && lastError() == WSAEWOULDBLOCK && ioState() == IO_CONNECTED) continue;
        return -1;
      }
      if (n <= 0) return -1;
      const int kind = classify(peek, n);
      if (kind == 0x21 || kind == 0x2D || kind == 0xFD || kind == 0x80FD || kind == 0xC021) {
        if (!m_plainSeen) m_trace->TraceInfo(WTLS_LOCATION, "plain PPP frame 0x%04x received from the gateway", kind);
        m_plainSeen = true;
        return CUdpPort::read(packet);
      }
      if (peek[0] == kEncryptedHandshake) {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (ioState() != IO_CONNECTED) return -1;
        Packet scratch;
        CUdpPort::read(&scratch);
        m_trace->TraceInfo(WTLS_LOCATION, "read error WTLS wants a renegotiate");
        return -1;
      }
    }
    bool again = false;
    const int r = readLocked(packet, again);
    if (!again) return r;
  }
}

// Reads at most 4096 bytes into the packet. A positive count is stamped, traced and reported to
// the receive listener. A dropped record sets again. A renegotiation request runs init() on the
// same session and loops only if it succeeds. A peer shutdown returns r without making a new
// session, unlike write(). r is returned whenever again is false.
int CWtlsPort::readLocked(Packet* packet, bool& again) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (ioState() != IO_CONNECTED || !m_session) return -1;
  packet->initialize();
  const int r = WTLS_read(m_session, packet->data(), 4096);
  if (r > 0) {
    packet->ResetTimestamp();
    m_trace->TraceDetail(WTLS_LOCATION, "Pkt id=%d\tts=%05d\trcvd", int(packet->getId()), int(packet->Timestamp()));
    packet->length(r);
    if (m_pktRX) m_pktRX->portPktRXNotify(r);
    return r;
  }
  if (ioState() != IO_CONNECTED) return r;
  const int error = WTLS_get_error(m_session, r);
  const int reason = WTLS_get_error_reason(m_session);
  if (error == WTLS_ERROR_IO && reason == WTLS_R_WANT_READ) {
    // A record dropped (bad MAC or padding, repeated, a filtered alert, a
    // datagram a concurrent handshake took): wait for the next.
    m_trace->TraceDebug(WTLS_LOCATION, "error WTLS wants a retry");
    again = true;
    return r;
  }
  if (reason == WTLS_R_RENEGOTIATE || (error == WTLS_ERROR_PROTOCOL && reason == WTLS_R_SEQUENCE_EXHAUSTED)) {
    m_trace->TraceInfo(WTLS_LOCATION, "read error WTLS wants a renegotiate");
    // A renegotiation that succeeds lets the traffic go on.
    again = init(0, true) == 0;
    return r;
  }
  if (error == WTLS_ERROR_END && reason == WTLS_R_SHUT_DOWN && WTLS_get_state(m_session) == WTLS_ST_CLOSED_BY_PEER) {
    m_trace->TraceInfo(WTLS_LOCATION, "WTLS session shutdown by server.");
    return r;
  }
  m_trace->TraceInfo(WTLS_LOCATION, "read error rc=%d error=%d, error reason=%d, error text=\"%s\", session state=%d",
                     r, error, reason, WTLS_error_string(m_session, error), WTLS_get_state(m_session));
  return r;
}

// Success returns 0, not the byte count. There are at most two attempts, and the second happens
// only when init() rebuilt or renegotiated a session. A WANT_WRITE leaves renewed at -1 and
// returns r at once. After a peer shutdown, a new session is made with flags 1, so the old
// session's alert goes out and incoming alerts are dropped. If both attempts fail after successful
// renewals, the result is -1.
int CWtlsPort::write(Packet* packet) {
  if (!packet || ioState() != IO_CONNECTED) return -1;
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // While a session exists every packet goes out encrypted, whatever plain
  // frames the gateway (or a forger) sent.
  if (!m_session) return CUdpPort::write(packet);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int r = WTLS_write(m_session, packet->data(), packet->length());
    if (r > 0) {
      m_trace->TraceDetail(WTLS_LOCATION, "Pkt id=%d\tts=%05d\tsent to GW", int(packet->getId()),
                           int(packet->Timestamp()));
      if (m_pktTX) m_pktTX->portPktTXNotify(r);
      return 0;
    }
    const int error = WTLS_get_error(m_session, r);
    const int reason = WTLS_get_error_reason(m_session);
    int renewed = -1;
    if (error == WTLS_ERROR_IO && reason == WTLS_R_WANT_WRITE) {
      m_trace->TraceInfo(WTLS_LOCATION, "zan_wtls_lan_dev_write: write error WTLS wants a retry");
    } else if (reason == WTLS_R_RENEGOTIATE || (error == WTLS_ERROR_PROTOCOL && reason == WTLS_R_SEQUENCE_EXHAUSTED)) {
      m_trace->TraceInfo(WTLS_LOCATION, "write error WTLS wants a renegotiate");
      renewed = init(0, true);
    } else if (error == WTLS_ERROR_END && reason == WTLS_R_SHUT_DOWN &&
               WTLS_get_state(m_session) == WTLS_ST_CLOSED_BY_PEER) {
      renewed = init(1, false);
    } else {
      m_trace->TraceInfo(WTLS_LOCATION, "write error error=%d, error reason=%d, error text=\"%s\", session state=%d",
                         error, reason, WTLS_error_string(m_session, error), WTLS_get_state(m_session));
    }
    // A new handshake that worked sends the packet once more, so it is not lost.
    if (renewed != 0 || !m_session) return r;
  }
  return -1;
}

// State and wake-up come before the lock: a thread waiting in init() or read() may hold m_mutex,
// and it returns on the IO_CLOSED state only once woken, which lets close() take the lock.
// cleanup(1) lets the session's closing alert out. m_plainSeen is reset so the next connection
// traces its first plain frame again.
int CWtlsPort::close() {
  m_trace->TraceInfo(WTLS_LOCATION, "CwtlsPort::close enter");
  m_ioState.store(IO_CLOSED);
  wakeWaiters();
  {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    cleanup(1);
    CUdpPort::close();
    m_plainSeen = false;
  }
  m_trace->TraceInfo(WTLS_LOCATION, "CwtlsPort::close exit");
  return 0;
}

// Raw bytes go to the trace file; the call does nothing when no file is open or there is nothing
// to write.
void CWtlsPort::traceWTLS(const char* data, unsigned short length) {
  if (!m_traceFile || !data || length == 0) return;
  BIO_write(m_traceFile, data, length);
}

void CWtlsPort::traceWTLS(const char* text) {
  if (!m_traceFile || !text) return;
  BIO_write(m_traceFile, text, static_cast<int>(std::strlen(text)));
}

extern "C" {

// Uses nothrow, so allocation failure gives null instead of an exception; the local port and
// address are left at 0.
CPort* getWtlsPort(unsigned short remotePort, std::uint32_t remoteAddress) {
  return new (std::nothrow) CWtlsPort(remotePort, remoteAddress, 0, 0);
}

void deleteWtlsPort(CPort* port) { delete port; }

// Returns 0 only on the NT platform id and 1 on any other.
int isDummyLib() {
  const plat::OsVersion v = plat::osVersion();
  return v.platformId == plat::VER_PLATFORM_WIN32_NT ? 0 : 1;
}

// The dynamic_cast makes a null or non-WTLS port a no-op.
void setWtlsPortSection(CPort* port, const char16_t* section) {
  if (auto* w = dynamic_cast<CWtlsPort*>(port)) w->useSection(section);
}

}
