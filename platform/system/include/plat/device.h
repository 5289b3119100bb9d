#pragma once
// The Win32 path to a virtual device: CreateFile on "\\.\NAME",
// DeviceIoControl and CloseHandle on what it gave.
//
// Opening loads the device's module (the name NAME.vxd, mapped to a file in
// the one place modules are named, plat/module.h) and sends it
// SYS_DYNAMIC_DEVICE_INIT once per load, then DIOC_OPEN with a new handle.
// Handles are 32 bits, never 0 or 0xFFFFFFFF, and never reused in the
// process. A device stays loaded until unloadDevice.
//
// Threads: every call may come from any thread; a call blocked inside the
// device (a reader waiting for a packet) holds no lock of this layer.
#include <cstdint>
#include <string_view>

#include "plat/vxd.h"

namespace plat {

constexpr std::uint32_t INVALID_DEVICE_HANDLE = 0xFFFFFFFFu;

// Opens "\\.\NAME" (or "\\.\NAME.VXD"). INVALID_DEVICE_HANDLE on failure,
// with the reason as the thread's last device error: ERROR_FILE_NOT_FOUND
// for another path form or no such module or descriptor block,
// ERROR_GEN_FAILURE when the device refused to start, or what DIOC_OPEN
// answered.
std::uint32_t openDevice(std::string_view path);

// Sends W32_DEVICEIOCONTROL. True when the device answered 0; else false
// with its answer as the last device error (ERROR_INVALID_HANDLE for a
// handle that is not open). *bytesReturned, when given, gets what the
// device wrote there, 0 when it wrote nothing.
bool deviceIoControl(std::uint32_t handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                     void* out, std::uint32_t outSize, std::uint32_t* bytesReturned);

// Sends DIOC_CLOSEHANDLE and forgets the handle; the device's answer is not
// looked at. False with ERROR_INVALID_HANDLE for a handle that is not open.
bool closeDevice(std::uint32_t handle);

// The error of the last failed call above on this thread.
std::uint32_t lastDeviceError();

// Calls service `index` of the named device (VxDCall), loading the device
// first when needed. False when the device cannot be loaded or has no such
// service.
bool vxdCall(std::string_view device, std::uint32_t index, std::uintptr_t* result);

// Unloads a device: its open handles are closed first (so that a reader
// blocked inside it is woken), calls still running inside it are waited
// for, then it gets SYS_DYNAMIC_DEVICE_EXIT, its application-time calls are
// waited for, and its module is freed. Whoever holds addresses it gave out
// through its services must be done with them. False when not loaded.
bool unloadDevice(std::string_view device);

}  // namespace plat
