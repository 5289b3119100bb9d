#pragma once
// The inside of contexts and sessions, shared by the context and session
// sources and by the test-only inspection header.
#include <array>
#include <deque>
#include <memory>
#include <mutex>

#include "vumo/object.h"
#include "wtlsc/messages.h"
#include "wtlsc/record.h"
#include "wtlsc/verify.h"
#include "wtlsc/wtls.h"

namespace wtlsc {

struct R_LIB_CTX {
  Vumo_ctx* crypto = nullptr;  // owns the generator every random byte comes from
  std::mutex rngMutex;
  BIO* debug = nullptr;  // not owned
  void debugLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

struct R_CERT_CTX {
  WTLS_CTX* owner;
};
struct R_PKEY_CTX {
  WTLS_CTX* owner;
};

struct R_CERT {
  Bytes der;
};
struct R_PKEY {
  void* key = nullptr;  // an RSA private key object
};

struct WTLS_CTX {
  R_LIB_CTX* lib = nullptr;
  std::uint32_t options = 0;
  int verifyDepth = 10;
  std::uint32_t verifyFlags = 0x6F;
  WTLS_verify_cb verifyCallback = nullptr;
  void* verifyArg = nullptr;
  int verifyMode = WTLS_VERIFY_NONE;
  unsigned keyRefreshOffer = 15;
  R_CERT_CTX certCtx{this};
  R_PKEY_CTX pkeyCtx{this};
  std::vector<StoreCert> store;
  void* privateKey = nullptr;
  int error = 0;
  int reason = 0;
  int fail(int errorClass, int why) {
    error = errorClass;
    reason = why;
    return why;
  }
  void random(std::uint8_t* out, std::size_t n);
};

// One direction's record state.
struct Direction {
  std::unique_ptr<DirectionCipher> cipher;  // null: the null cipher spec
  std::uint32_t next = 0;                    // send: the next sequence number
  // receive: the highest number seen and the 32 below it.
  bool any = false;
  std::uint16_t highest = 0;
  std::uint32_t window = 0;
  void reset(std::unique_ptr<DirectionCipher> c) {
    cipher = std::move(c);
    next = 0;
    any = false;
    highest = 0;
    window = 0;
  }
  bool seen(std::uint16_t seq) const;
  void mark(std::uint16_t seq);
};

struct WTLS {
  WTLS_CTX* ctx = nullptr;
  BIO* reader = nullptr;
  BIO* writer = nullptr;
  int state = WTLS_ST_BEFORE;
  bool connect = false;
  int error = 0;
  int reason = 0;

  Direction tx, rx;
  // Handshake in progress.
  Bytes transcript;
  Bytes clientRandom, serverRandom, master;
  std::uint8_t keyRefresh = 0;
  std::vector<Bytes> serverCerts;
  int expect = 0;  // the next server message wanted
  bool certificateRequested = false;
  std::unique_ptr<DirectionCipher> pendingRx;
  Bytes expectedServerFinished;

  // Records refused as the peer's protocol errors (clear application data).
  int protocolErrors = 0;
  // Records of the last datagram not yet handled, and decrypted data.
  std::deque<Bytes> records;
  std::deque<Bytes> data;
  std::size_t dataOffset = 0;
  // Alert checksums: of the last record received, and of our last records.
  std::array<std::uint8_t, 4> lastReceivedChecksum{};
  std::deque<std::array<std::uint8_t, 4>> sentChecksums;

  WTLS_record_cb recordCb = nullptr;
  void* recordArg = nullptr;
  WTLS_msg_cb msgCb = nullptr;
  void* msgArg = nullptr;
  WTLS_state_cb stateCb = nullptr;
  void* stateArg = nullptr;
};

}  // namespace wtlsc
