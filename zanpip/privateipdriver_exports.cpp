// The six exports, the registry of live drivers and the list of dial-up
// connections.
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/types.h"
#include "privateipdriver.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"

namespace privateip {
namespace {

std::recursive_mutex g_registryLock;
std::vector<CPrivateIPDriver*>& registry() {
  static std::vector<CPrivateIPDriver*> drivers;
  return drivers;
}

}  // namespace

void registerDriver(CPrivateIPDriver* driver) {
  std::lock_guard g(g_registryLock);
  registry().push_back(driver);
}

void unregisterDriver(CPrivateIPDriver* driver) {
  std::lock_guard g(g_registryLock);
  auto& r = registry();
  std::erase(r, driver);
}

bool withMostRecentImpl(bool (*fn)(CPrivateIPDriver*, void*), void* arg) {
  std::lock_guard g(g_registryLock);
  if (registry().empty()) return false;
  return fn(registry().back(), arg);
}

CPrivateIPDriverList::~CPrivateIPDriverList() {
  while (m_head != nullptr) {
    DriverNode* next = m_head->next;
    delete m_head;
    m_head = next;
  }
}

void CPrivateIPDriverList::add(CPrivateIPDriver* driver, std::uintptr_t connection) {
  std::lock_guard g(m_lock);
  auto* node = new DriverNode{driver, connection, nullptr, m_head};
  if (m_head != nullptr) m_head->previous = node;
  m_head = node;
}

void CPrivateIPDriverList::unlink(DriverNode* node) {
  if (node->previous != nullptr) node->previous->next = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  if (m_head == node) m_head = node->next;
  delete node;
}

bool CPrivateIPDriverList::remove(CPrivateIPDriver* driver, std::uintptr_t connection) {
  std::lock_guard g(m_lock);
  for (DriverNode* n = m_head; n != nullptr; n = n->next) {
    if (n->driver == driver && n->connection == connection) {
      unlink(n);
      return true;
    }
  }
  return false;
}

void CPrivateIPDriverList::removeDriver(CPrivateIPDriver* driver) {
  std::lock_guard g(m_lock);
  for (DriverNode* n = m_head; n != nullptr;) {
    DriverNode* next = n->next;
    if (n->driver == driver) unlink(n);
    n = next;
  }
}

CPrivateIPDriver* CPrivateIPDriverList::find(std::uintptr_t connection) {
  for (DriverNode* n = m_head; n != nullptr; n = n->next) {
    if (n->connection == connection) return n->driver;
  }
  return nullptr;
}

std::size_t CPrivateIPDriverList::size() {
  std::lock_guard g(m_lock);
  std::size_t count = 0;
  for (DriverNode* n = m_head; n != nullptr; n = n->next) ++count;
  return count;
}

std::size_t CPrivateIPDriverList::countOf(CPrivateIPDriver* driver) {
  std::lock_guard g(m_lock);
  std::size_t count = 0;
  for (DriverNode* n = m_head; n != nullptr; n = n->next) count += n->driver == driver ? 1 : 0;
  return count;
}

CPrivateIPDriverList& driverList() {
  // Lives as long as the driver library, so a connection never outlives
  // the list that finds its driver; what is left goes with the library.
  static CPrivateIPDriverList list;
  return list;
}

}  // namespace privateip

RDN_EXPORT eRC RDNInit(void* coreContext, RDNHandle* out, RDNPacketCallback onPacket, RDNEventCallback onEvent,
                       const char16_t* section, const char16_t* dialString) {
  if (out == nullptr) return eErrInvalidParameter;
  *out = nullptr;
  auto* driver = new (std::nothrow) CPrivateIPDriver(coreContext, onPacket, onEvent);
  if (driver == nullptr) return eErrInvalidParameter;
  std::string dial;
  if (dialString != nullptr) dial = plat::utf16ToUtf8(dialString);
  if (!driver->Initialize(section, dialString != nullptr ? dial.c_str() : nullptr)) {
    delete driver;
    return eErrInvalidParameter;
  }
  // Registered once started: a null-handle request never meets a driver
  // that is half made.
  privateip::registerDriver(driver);
  *out = driver;
  return eOK;
}

RDN_EXPORT int RDNExit(RDNHandle handle) {
  auto* driver = static_cast<CPrivateIPDriver*>(handle);
  if (driver != nullptr) {
    // Out of the registry first, so no null-handle request reaches it while
    // it goes.
    privateip::unregisterDriver(driver);
    delete driver;
  }
  return 0;
}

RDN_EXPORT bool RDNSendPacket(Packet* packet, RDNHandle handle) {
  if (handle == nullptr) return false;
  // True for every packet taken: it is the driver's (and freed) whatever
  // became of it, and its fate reaches the core as an event.
  return static_cast<CPrivateIPDriver*>(handle)->ReceivePacketFromCore(packet);
}

RDN_EXPORT bool RDNHandleAPIRequest(ControlMessage* request, RDNHandle handle) {
  if (request == nullptr) return false;
  if (handle != nullptr) return static_cast<CPrivateIPDriver*>(handle)->ReceiveControlMsgFromCore(request);
  return privateip::withMostRecent([request](CPrivateIPDriver* d) { return d->ReceiveControlMsgFromCore(request); });
}
