#pragma once
// Open serial devices handed over from telephony to their new owner by a
// 32-bit handle: lineGetID ("comm/datamodem") parks a connected call's device
// here and writes the handle into its answer; the receiver takes the device
// out by that handle, once. A handle is never reused, so a stale or forged
// one finds nothing rather than another call's device.
#include <cstdint>
#include <memory>

#include "plat/serial.h"

namespace plat {

using SerialHandle = std::uint32_t;
// Never handed out: 0, and the all-ones value that means "invalid handle".
constexpr SerialHandle kNoSerialHandle = 0;
constexpr SerialHandle kInvalidSerialHandle = 0xFFFFFFFFu;

// Keeps the device until it is taken; kNoSerialHandle for a null device.
SerialHandle parkSerialDevice(std::unique_ptr<SerialDevice> device);
// The device parked under handle, now the caller's; null when there is none
// (never parked, already taken, or one of the two reserved values).
std::unique_ptr<SerialDevice> takeSerialDevice(SerialHandle handle);
// How many devices wait to be taken.
std::size_t parkedSerialDevices();

}  // namespace plat
