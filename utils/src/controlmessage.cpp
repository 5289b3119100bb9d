/*
 * The constructors fill only the fields a message kind needs, and the rest keep the defaults the
 * class declares. The message owns its buffer, freed with delete[], and its packet, deleted in the
 * destructor, so callers must not free either after handing it over.
 */
#include "zan/controlmessage.h"

#include "zan/packet.h"

ControlMessage::ControlMessage() = default;

ControlMessage::ControlMessage(eMsg type) : type_(type) {}

ControlMessage::ControlMessage(eMsg type, eRC rc) : type_(type), rc_(rc) {}

ControlMessage::ControlMessage(eMsg type, eRC rc, std::int32_t value1)
    : type_(type), rc_(rc), value1_(value1) {}

ControlMessage::ControlMessage(eMsg type, std::int32_t value1, std::int32_t value2)
    : type_(type), value1_(value1), value2_(value2) {}

ControlMessage::ControlMessage(eMsg type, eRC rc, std::int32_t value1, std::int32_t value2)
    : type_(type), rc_(rc), value1_(value1), value2_(value2) {}

ControlMessage::ControlMessage(eMsg type, unsigned char* buffer, std::int32_t size)
    : type_(type), ptr_(buffer), ptrSize_(size) {}

ControlMessage::ControlMessage(Packet* packet) : type_(eMsg_Packet), packet_(packet) {}

ControlMessage::~ControlMessage() {
  delete[] ptr_;
  delete packet_;
}
