// Each session talks through an I/O object of ours rather than a socket
// object: the port owns the socket, its wake-up and its locking, so every
// datagram goes through the port's raw calls, one per call, never split or
// merged. The object also lets us keep a dying session's encrypted alerts
// off the wire (or away from the session) when we replace or close it.
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "wtlsc/bio.h"
#include "zanwtlsport/wtlsport.h"

using namespace wtlsc;

namespace {

constexpr std::uint8_t kEncryptedAlert = 0xE2;
constexpr std::uint8_t kBioAppData = 0xE4;

struct ZanSock {
  BIO bio;  // first: the session frees the whole block through this pointer
  CPort* port;
  int sendAlerts;
  int receiveAlerts;
  // While a first handshake runs, application data is left on the socket
  // for the handshake loop to see between its passes, however fast the
  // gateway's datagrams follow each other.
  bool holdAppData;
};

int sockWrite(BIO* b, const char* data, int length) {
  if (!b || !data || length <= 0) return 0;
  auto* z = reinterpret_cast<ZanSock*>(b);
  BIO_clear_retry_flags(b);
  if (!z->port) {
    BIO_set_retry_write(b);
    return -1;
  }
  if (!z->sendAlerts && static_cast<std::uint8_t>(data[0]) == kEncryptedAlert) return length;
  const int n = z->port->rawWrite(reinterpret_cast<const unsigned char*>(data), length);
  if (n < 0) BIO_set_retry_write(b);
  return n;
}

int sockRead(BIO* b, char* buffer, int length) {
  if (!b || !buffer || length <= 0) return 0;
  auto* z = reinterpret_cast<ZanSock*>(b);
  BIO_clear_retry_flags(b);
  if (!z->port) {
    BIO_set_retry_read(b);
    return -1;
  }
  if (z->holdAppData) {
    unsigned char first = 0;
    if (z->port->rawRead(&first, 1, MSG_PEEK, false) > 0 && first == kBioAppData) {
      BIO_set_retry_read(b);
      return -1;
    }
  }
  const int n = z->port->rawRead(reinterpret_cast<unsigned char*>(buffer), length, 0, true);
  if (n > 0 && !z->receiveAlerts && static_cast<std::uint8_t>(buffer[0]) == kEncryptedAlert) {
    BIO_set_retry_read(b);
    return -1;
  }
  if (n < 0) BIO_set_retry_read(b);
  return n;
}

long sockCtrl(BIO* b, int command, long, void*) {
  switch (command) {
    case 8:
      return b ? b->shutdown : 0;
    case 9:
    case 104:
    case 105:
      return -1;
    case 11:
    case 12:
      return 1;
    default:
      return 0;
  }
}

int sockCreate(BIO* b) {
  b->init = 1;
  b->flags = 0;
  b->num = 0;
  b->ptr = nullptr;
  return 1;
}

int sockDestroy(BIO* b) { return b ? 1 : 0; }

const BIO_METHOD kZanSock = {0x419, "zan_sock", sockWrite, sockRead, nullptr, nullptr, sockCtrl, sockCreate,
                             sockDestroy};

}  // namespace

BIO* CWtlsPort::newDatagramBio(CPort* port) {
  if (!port) return nullptr;
  BIO* plain = BIO_new(&kZanSock);
  if (!plain) return nullptr;
  auto* z = static_cast<ZanSock*>(std::malloc(sizeof(ZanSock)));
  if (!z) {
    std::free(plain);
    return nullptr;
  }
  std::memcpy(&z->bio, plain, sizeof(BIO));
  std::free(plain);
  z->port = port;
  z->sendAlerts = 1;
  z->receiveAlerts = 1;
  z->holdAppData = false;
  z->bio.shutdown = 0;
  return &z->bio;
}

BIO* CWtlsPort::setDatagramFilter(BIO* bio, int flags) {
  if (!bio) return bio;
  auto* z = reinterpret_cast<ZanSock*>(bio);
  z->sendAlerts = flags & 1;
  z->receiveAlerts = (flags >> 1) & 1;
  return bio;
}

void CWtlsPort::holdApplicationData(BIO* bio, bool hold) {
  if (bio) reinterpret_cast<ZanSock*>(bio)->holdAppData = hold;
}
