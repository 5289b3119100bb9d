#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "zan/controlmessage.h"
#include "zan/packet.h"

// Ownership is checked by the sanitizer build: LeakSanitizer fails the run
// on anything a message should have freed, AddressSanitizer on a buffer
// freed the wrong way or a detached object freed with its message.

namespace {

static_assert(!std::is_copy_constructible_v<ControlMessage>);
static_assert(!std::is_copy_assignable_v<ControlMessage>);
static_assert(std::is_base_of_v<QueueItem, ControlMessage>);
static_assert(sizeof(eMsg) == 4 && sizeof(eRC) == 4);

struct Expect {
  eMsg type;
  eRC rc;
  std::int32_t value1, value2;
};

struct CtorCase {
  const char* name;
  std::function<ControlMessage*()> make;
  Expect expect;
};

TEST(ControlMessage, ConstructorsSetTheirFieldsAndLeaveTheRestClear) {
  const CtorCase cases[] = {
      {"default", [] { return new ControlMessage(); }, {eMsg_Unassigned, eOK, 0, 0}},
      {"type", [] { return new ControlMessage(eMsg_Logon); }, {eMsg_Logon, eOK, 0, 0}},
      {"type rc", [] { return new ControlMessage(eMsg_OpenInterface, eErrModemInitFailed); },
       {eMsg_OpenInterface, eErrModemInitFailed, 0, 0}},
      {"type rc value1", [] { return new ControlMessage(eMsg_SignalStrength, eErrTimeout, -7); },
       {eMsg_SignalStrength, eErrTimeout, -7, 0}},
      {"type value1 value2", [] { return new ControlMessage(eMsg_BatteryMode, 3, 0x7FFFFFFF); },
       {eMsg_BatteryMode, eOK, 3, 0x7FFFFFFF}},
      {"type rc value1 value2", [] { return new ControlMessage(eMsg_HardwareEvent, eErrFailed, 1, -2); },
       {eMsg_HardwareEvent, eErrFailed, 1, -2}},
      {"driver-level type", [] { return new ControlMessage(eRdn_Close, eOperationPending); },
       {eRdn_Close, eOperationPending, 0, 0}},
  };
  for (const CtorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ControlMessage> m(c.make());
    EXPECT_EQ(m->getMsgType(), c.expect.type);
    EXPECT_EQ(m->getMsgSubtype(), eMsg_Unassigned);
    EXPECT_EQ(m->getrc(), c.expect.rc);
    EXPECT_EQ(m->getValue1(), c.expect.value1);
    EXPECT_EQ(m->getValue2(), c.expect.value2);
    EXPECT_EQ(m->getPtr(), nullptr);
    EXPECT_EQ(m->getPtrSize(), 0);
    EXPECT_EQ(m->getPacket(), nullptr);
    EXPECT_EQ(m->getTimeToDie(), 0u);
  }
}

TEST(ControlMessage, BufferAndPacketConstructors) {
  auto* buffer = new unsigned char[12]{1, 2, 3};
  ControlMessage withBuffer(eMsg_NetworkCapabilities, buffer, 12);
  EXPECT_EQ(withBuffer.getMsgType(), eMsg_NetworkCapabilities);
  EXPECT_EQ(withBuffer.getMsgSubtype(), eMsg_Unassigned);
  EXPECT_EQ(withBuffer.getPtr(), buffer);
  EXPECT_EQ(withBuffer.getPtrSize(), 12);
  EXPECT_EQ(withBuffer.getPacket(), nullptr);

  auto* packet = new Packet;
  ControlMessage withPacket(packet);
  EXPECT_EQ(withPacket.getMsgType(), eMsg_Packet);
  EXPECT_EQ(withPacket.getMsgSubtype(), eMsg_Unassigned);
  EXPECT_EQ(withPacket.getrc(), eOK);
  EXPECT_EQ(withPacket.getPacket(), packet);
  EXPECT_EQ(withPacket.getPtr(), nullptr);
}

TEST(ControlMessage, SettersAreThePlainFields) {
  ControlMessage m;
  m.setMsgType(eMsg_StatusBlock);
  m.setMsgSubtype(eRdn_PacketTransmitted);
  m.setrc(eErrRadiusAuthenticationChallenge);
  m.setValue1(-1);
  m.setValue2(INT32_MIN);
  m.setPtrSize(144);
  m.setTimeToDie(1234);
  EXPECT_EQ(m.getMsgType(), 302);
  EXPECT_EQ(m.getMsgSubtype(), 334);
  EXPECT_EQ(m.getrc(), 37);
  EXPECT_EQ(m.getValue1(), -1);
  EXPECT_EQ(m.getValue2(), INT32_MIN);
  EXPECT_EQ(m.getPtrSize(), 144);
  EXPECT_EQ(m.getTimeToDie(), 1234u);
  // A driver's own item type beyond the named codes fits the field.
  m.setMsgType(static_cast<eMsg>(1025));
  EXPECT_EQ(m.getMsgType(), 1025);
}

// What deleting a message frees is observed in tests/frees, where the
// allocation functions can be replaced without touching this executable.

TEST(ControlMessage, DetachedPacketAndBufferSurviveTheMessage) {
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>("keep"), 4);
  auto* buffer = new unsigned char[8]{9, 8, 7};
  auto* m = new ControlMessage(packet);
  m->setPtr(buffer);
  m->setPtrSize(8);
  m->setPacket(nullptr);
  m->setPtr(nullptr);
  delete m;
  // Still ours and intact: ASan would report a use after free here.
  EXPECT_EQ(packet->length(), 4);
  EXPECT_EQ(packet->data()[0], 'k');
  EXPECT_EQ(buffer[2], 7);
  delete packet;
  delete[] buffer;
}

TEST(ControlMessage, SettersDoNotFreeWhatTheyReplace) {
  auto* first = new Packet;
  auto* second = new Packet;
  auto* firstBuffer = new unsigned char[4];
  ControlMessage* m = new ControlMessage(first);
  m->setPtr(firstBuffer);
  m->setPacket(second);  // first stays the caller's
  m->setPtr(new unsigned char[16]);
  delete m;              // frees second and the 16 bytes
  first->append(1);      // still alive
  EXPECT_EQ(first->length(), 1);
  firstBuffer[0] = 1;
  delete first;
  delete[] firstBuffer;
}

}  // namespace
