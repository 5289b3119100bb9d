// The base of certificate stores: the shared trace client and byte helpers.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zan/cert.h"
#include "zan/trace.h"

CTrace* CCertBase::m_pTrace = nullptr;
int CCertBase::m_ref_count = 0;
CCertBase::CERT_LIST_TYPE CCertBase::m_listType = CCertBase::LIST_OWN;

namespace {

// Stores may be made on more than one thread over a process's life; the
// count and the shared client change under this lock.
std::mutex& countLock() {
  static std::mutex m;
  return m;
}

void addStore() {
  std::lock_guard<std::mutex> lock(countLock());
  if (CCertBase::m_ref_count++ == 0) {
    CCertBase::m_pTrace = new CTrace("Cert");
  }
}

}  // namespace

CCertBase::CCertBase() { addStore(); }

CCertBase::CCertBase(const CCertBase&) { addStore(); }

CCertBase::~CCertBase() {
  std::lock_guard<std::mutex> lock(countLock());
  if (--m_ref_count == 0) {
    delete m_pTrace;
    m_pTrace = nullptr;
  }
}

void CCertBase::putLong(unsigned char* p, unsigned int value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

unsigned int CCertBase::getLong(const unsigned char* p) {
  return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
         (static_cast<unsigned int>(p[2]) << 8) | p[3];
}

void* CCertBase::getAddress(const unsigned char* p) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(htonl(getLong(p))));
}

void CCertBase::invert_Vumo_item(Vumo_item& out, Vumo_item& in) {
  if (in.data == nullptr || in.length < 1) {
    return;
  }
  auto* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(in.length)));
  if (copy == nullptr) {
    return;
  }
  for (std::int32_t i = 0; i < in.length; ++i) {
    copy[i] = in.data[in.length - 1 - i];
  }
  out.data = copy;
  out.length = in.length;
}
