#pragma once
// One record type for everything that crosses between the core, the driver
// frame and the drivers (requests, replies, events and packets alike), so
// that one kind of queue carries all of it.
//
// Ownership: whoever receives a message owns it and deletes it, and with it
// its buffer and its packet. A receiver that keeps either detaches it first
// (setPtr(nullptr), setPacket(nullptr)); setters never free what they replace.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zan/export.h"
#include "zan/msgcodes.h"
#include "zan/queue.h"

class Packet;

class ZAN_EXPORT ControlMessage : public QueueItem {
 public:
  ControlMessage();
  explicit ControlMessage(eMsg type);
  ControlMessage(eMsg type, eRC rc);
  ControlMessage(eMsg type, eRC rc, std::int32_t value1);
  ControlMessage(eMsg type, std::int32_t value1, std::int32_t value2);
  ControlMessage(eMsg type, eRC rc, std::int32_t value1, std::int32_t value2);
  // Takes ownership of buffer, an array made with new[].
  ControlMessage(eMsg type, unsigned char* buffer, std::int32_t size);
  // Takes ownership of packet; the type is eMsg_Packet.
  explicit ControlMessage(Packet* packet);
  // A message carrying its own copy of a fixed-layout record (capabilities,
  // network status, ...), which the receiver frees with the message.
  template <typename T>
  static ControlMessage* withRecord(eMsg type, const T& record) {
    static_assert(std::is_trivially_copyable_v<T>, "records cross as bytes");
    auto* buffer = new unsigned char[sizeof(T)];
    std::memcpy(buffer, &record, sizeof(T));
    return new ControlMessage(type, buffer, static_cast<std::int32_t>(sizeof(T)));
  }
  ~ControlMessage() override;

  // A member-wise copy would leave two owners of one buffer and one packet.
  ControlMessage(const ControlMessage&) = delete;
  ControlMessage& operator=(const ControlMessage&) = delete;

  eMsg getMsgType() const { return type_; }
  void setMsgType(eMsg t) { type_ = t; }
  eMsg getMsgSubtype() const { return subtype_; }
  void setMsgSubtype(eMsg t) { subtype_ = t; }
  eRC getrc() const { return rc_; }
  void setrc(eRC rc) { rc_ = rc; }
  std::int32_t getValue1() const { return value1_; }
  void setValue1(std::int32_t v) { value1_ = v; }
  std::int32_t getValue2() const { return value2_; }
  void setValue2(std::int32_t v) { value2_ = v; }
  unsigned char* getPtr() const { return ptr_; }
  void setPtr(unsigned char* p) { ptr_ = p; }
  std::int32_t getPtrSize() const { return ptrSize_; }
  void setPtrSize(std::int32_t n) { ptrSize_ = n; }
  Packet* getPacket() const { return packet_; }
  void setPacket(Packet* p) { packet_ = p; }

 private:
  eMsg type_ = eMsg_Unassigned;
  eMsg subtype_ = eMsg_Unassigned;
  eRC rc_ = eOK;
  std::int32_t value1_ = 0;
  std::int32_t value2_ = 0;
  unsigned char* ptr_ = nullptr;
  std::int32_t ptrSize_ = 0;
  Packet* packet_ = nullptr;
};
