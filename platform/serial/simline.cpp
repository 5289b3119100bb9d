/*
 * Simulates serial lines shared by path: forPath hands one SimulatedLine to everyone asking for
 * the same path while any of them holds it. Modem input changes, breaks and line errors go to the
 * attached devices through lineEvent, and the output lines, framing and close counts that devices
 * set are kept for reading back. One mutex per line guards all of its state and is held while
 * lineEvent runs, so a device calling back into the same line from lineEvent would deadlock.
 */
#include "plat/simline.h"

#include <algorithm>
#include <map>

#include "plat/serial.h"

namespace plat {
namespace {

std::mutex& registryLock() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::weak_ptr<SimulatedLine>>& registry() {
  static std::map<std::string, std::weak_ptr<SimulatedLine>> r;
  return r;
}

}  // namespace

std::shared_ptr<SimulatedLine> SimulatedLine::forPath(const std::string& path) {
  std::lock_guard<std::mutex> g(registryLock());
  auto& r = registry();
  for (auto it = r.begin(); it != r.end();) {
    // Expired entries are swept on every call, so the map holds only paths still in use plus those
    // expired since the last call.
    if (it->second.expired()) it = r.erase(it);
    else ++it;
  }
  // For a new path, r[path] inserts an empty weak pointer whose lock() gives null, so a line is
  // created and stored.
  if (auto line = r[path].lock()) return line;
  auto line = std::make_shared<SimulatedLine>(path);
  r[path] = line;
  return line;
}

void SimulatedLine::setInput(DWORD msBit, DWORD event, bool on) {
  std::lock_guard<std::mutex> g(m_);
  // Only a real change raises an event: turning CTS on twice notifies once, and the XOR flips just
  // that bit.
  if (((status_ & msBit) != 0) == on) return;
  status_ ^= msBit;
  for (auto* d : devices_) d->lineEvent(event, 0);
}

void SimulatedLine::setDsr(bool on) { setInput(MS_DSR_ON, EV_DSR, on); }
void SimulatedLine::setCts(bool on) { setInput(MS_CTS_ON, EV_CTS, on); }
void SimulatedLine::setRing(bool on) { setInput(MS_RING_ON, EV_RING, on); }
void SimulatedLine::setCarrier(bool on) { setInput(MS_RLSD_ON, EV_RLSD, on); }

void SimulatedLine::injectBreak() { raise(EV_BREAK, CE_BREAK); }
void SimulatedLine::injectLineError(DWORD ceFlags) { raise(EV_ERR, ceFlags); }

void SimulatedLine::raise(DWORD events, DWORD errors) {
  std::lock_guard<std::mutex> g(m_);
  for (auto* d : devices_) d->lineEvent(events, errors);
}

bool SimulatedLine::dtr() const {
  std::lock_guard<std::mutex> g(m_);
  return dtr_;
}

int SimulatedLine::dtrDrops() const {
  std::lock_guard<std::mutex> g(m_);
  return dtrDrops_;
}

bool SimulatedLine::rts() const {
  std::lock_guard<std::mutex> g(m_);
  return rts_;
}

bool SimulatedLine::breakOn() const {
  std::lock_guard<std::mutex> g(m_);
  return break_;
}

BYTE SimulatedLine::byteSize() const {
  std::lock_guard<std::mutex> g(m_);
  return byteSize_;
}

BYTE SimulatedLine::parity() const {
  std::lock_guard<std::mutex> g(m_);
  return parity_;
}

DWORD SimulatedLine::modemStatus() const {
  std::lock_guard<std::mutex> g(m_);
  return status_;
}

int SimulatedLine::closeCount() const {
  std::lock_guard<std::mutex> g(m_);
  return closes_;
}

void SimulatedLine::attach(SerialDevice* dev) {
  std::lock_guard<std::mutex> g(m_);
  devices_.push_back(dev);
}

void SimulatedLine::detach(SerialDevice* dev) {
  std::lock_guard<std::mutex> g(m_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), dev), devices_.end());
  // Closing a port drops its lines.
  if (dtr_) ++dtrDrops_;
  dtr_ = false;
  rts_ = false;
  break_ = false;
  ++closes_;
}

void SimulatedLine::setOutput(DWORD escapeFunction) {
  std::lock_guard<std::mutex> g(m_);
  switch (escapeFunction) {
    case SETDTR: dtr_ = true; break;
    case CLRDTR:
      if (dtr_) ++dtrDrops_;
      dtr_ = false;
      break;
    case SETRTS: rts_ = true; break;
    case CLRRTS: rts_ = false; break;
    case SETBREAK: break_ = true; break;
    case CLRBREAK: break_ = false; break;
    default: break;
  }
}

void SimulatedLine::setFraming(BYTE byteSize, BYTE parity) {
  std::lock_guard<std::mutex> g(m_);
  // Stored as given, without checking.
  byteSize_ = byteSize;
  parity_ = parity;
}

}  // namespace plat
