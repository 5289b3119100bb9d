// A network driver for tests only: built on the frame like the real framed
// drivers, so tests reach the frame through a real dlopen of a real plug-in.
// It answers requests as a driver would, loops sent packets back as received
// ones, and posts whatever events a script asks for.
//
// A script is a list of steps separated by ';'. It comes in RDNInit's extra
// text, or without one in the interface section's key "SampleScript" (run by
// DriverInit), and, at run time, as UTF-8 text in the buffer of an
// eMsg_NetworkSpecific request (run on the serializer thread):
//   T[/S[/R[/V]]]  post a message of type T, subtype S, rc R and value1 V
//   packet:TEXT    post a received packet that holds TEXT
//   stop           stop the serializer, so what follows stays queued
//   drop           packets sent from now on are reported transmitted but
//                  do not come back
//   fail           (in extra only) DriverInit fails
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "plat/types.h"
#include "rdn.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/zanconfig.h"

namespace {

// The signal strength the driver reports.
constexpr std::int32_t kSignalStrength = 42;

struct SampleDriver {
  Serializer* serializer = nullptr;
  ActiveQueue* events = nullptr;   // the frame's
  ActiveQueue* packets = nullptr;  // the frame's
  ActiveQueue control;
  ActiveQueue data;
  std::atomic<bool> echo{true};
};

std::int32_t field(std::string_view& rest) {
  const auto slash = rest.find('/');
  const std::string part(rest.substr(0, slash));
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  return static_cast<std::int32_t>(std::strtol(part.c_str(), nullptr, 10));
}

void postPacket(SampleDriver& d, std::string_view text) {
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  d.packets->putLast(new ControlMessage(packet));
}

// Runs a script; false when it asks the start to fail.
bool runScript(SampleDriver& d, std::string_view script) {
  while (!script.empty()) {
    const auto end = script.find(';');
    const std::string_view step = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (step.empty()) continue;
    if (step == "fail") return false;
    if (step == "stop") {
      d.serializer->stop();
    } else if (step == "drop") {
      d.echo.store(false);
    } else if (step.starts_with("packet:")) {
      postPacket(d, step.substr(7));
    } else {
      std::string_view rest = step;
      auto* msg = new ControlMessage(static_cast<eMsg>(field(rest)));
      if (!rest.empty()) msg->setMsgSubtype(static_cast<eMsg>(field(rest)));
      if (!rest.empty()) msg->setrc(static_cast<eRC>(field(rest)));
      if (!rest.empty()) msg->setValue1(field(rest));
      d.events->putLast(msg);
    }
  }
  return true;
}

void reply(SampleDriver& d, ControlMessage* msg) { d.events->putLast(msg); }

void onRequest(void* context, QueueItem* item, bool aged) {
  auto& d = *static_cast<SampleDriver*>(context);
  auto* msg = static_cast<ControlMessage*>(item);
  if (aged) {
    delete msg;
    return;
  }
  switch (msg->getMsgType()) {
    case eRdn_Close:
      delete msg;
      d.events->putLast(new ControlMessage(eRdn_Closed));
      break;
    case eRdn_SignalStrength:
      msg->setValue1(kSignalStrength);
      msg->setrc(eOK);
      reply(d, msg);
      break;
    case eRdn_SuspendResume:
      msg->setMsgSubtype(static_cast<eMsg>(msg->getValue1()));
      msg->setrc(eOK);
      reply(d, msg);
      break;
    case eRdn_BatteryStrength:
    case eRdn_BatteryMode:
    case eMsg_StatusBlock:
    case eMsg_RFStatistics:
      reply(d, msg);
      break;
    case eMsg_NetworkSpecific:
      if (msg->getPtr() != nullptr && msg->getPtrSize() > 0) {
        runScript(d, std::string_view(reinterpret_cast<const char*>(msg->getPtr()),
                                      static_cast<std::size_t>(msg->getPtrSize())));
      }
      delete msg;
      break;
    default:
      // Not supported: the request goes back in the subtype, value1 kept.
      msg->setMsgSubtype(msg->getMsgType());
      msg->setMsgType(eRdn_NotSupported);
      reply(d, msg);
      break;
  }
}

// Every packet sent is reported transmitted and comes back as received.
void onData(void* context, QueueItem* item, bool aged) {
  auto& d = *static_cast<SampleDriver*>(context);
  auto* msg = static_cast<ControlMessage*>(item);
  if (aged) {
    delete msg;
    return;
  }
  Packet* packet = msg->getPacket();
  msg->setPacket(nullptr);
  delete msg;
  auto* sent = new ControlMessage(eRdn_PacketStatus);
  sent->setMsgSubtype(eRdn_PacketTransmitted);
  d.events->putLast(sent);
  if (packet == nullptr) return;
  if (d.echo.load()) {
    d.packets->putLast(new ControlMessage(packet));
  } else {
    delete packet;
  }
}

// The start-up script the interface section holds, as a program that
// passes no extra text starts the driver.
std::string configuredScript(const char16_t* section) {
  if (section == nullptr) return {};
  ZANConfig config;
  config.SetSection(section);
  char script[1024] = {};
  std::uint32_t size = sizeof script;
  if (config.GetString(u"SampleScript", script, size) != ZANCFG_OK) return {};
  return script;
}

}  // namespace

int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section,
               const char16_t* extra, RDNPacketCallback /*onPacket*/, void* /*coreContext*/) {
  const std::string script = extra != nullptr ? plat::utf16ToUtf8(extra) : configuredScript(section);
  if (script == "fail" || script.starts_with("fail;")) return 0;

  auto* d = new SampleDriver;
  d->serializer = serializer;
  d->events = eventQueue;
  d->packets = packetQueue;
  d->control.init(&onRequest, d, serializer);
  d->data.init(&onData, d, serializer);
  if (serializer->init() == 0) {
    delete d;
    return 0;
  }
  serializer->start();
  *driver = d;
  *controlQueue = &d->control;
  *dataQueue = &d->data;
  runScript(*d, script);
  return 1;
}

int DriverExit(void* driver) {
  auto* d = static_cast<SampleDriver*>(driver);
  d->control.exit();
  d->data.exit();
  delete d;
  return 1;
}
