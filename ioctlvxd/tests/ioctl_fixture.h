/*
 * Shared helpers for the device tests. The fixture builds a TestAdapter, opens handles through
 * kDevicePath, and on TearDown drops the adapter and then unloads the device. ioctl() wraps
 * deviceIoControl and returns the whole answer. Its output buffer is filled with kFill beforehand,
 * so any byte the device did not write can be seen. put32, get32 and words pack little-endian
 * words. ConfigInput lays out a configure input and the data the adapter should then receive.
 */
#pragma once
// The device loaded through the platform's device path, an adapter on its
// other side, and DeviceIoControl calls with their whole answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "plat/device.h"
#include "plat/iphlptypes.h"  // ERROR_NOT_SUPPORTED
#include "plat/winconst.h"
#include "testadapter.h"
#include "zanioctl/zanioctl.h"

namespace zanioctl::testing {

inline constexpr const char* kDevicePath = "\\\\.\\ZANIOCTL";
// The prefill byte for output buffers. If the device writes 0xCC itself, that byte cannot be told
// apart from one it left alone.
inline constexpr std::uint8_t kFill = 0xCC;

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  bool ok;
  std::uint32_t error;  // 0 when ok
  std::uint32_t bytes;
  Bytes out;            // outSize bytes, kFill where the device wrote nothing
};

inline Answer ioctl(std::uint32_t handle, std::uint32_t code, const Bytes& in = {}, std::uint32_t outSize = 0) {
  // The byte count starts nonzero, so a call that never sets it fails the tests that expect 0 on
  // failure.
  Answer a{false, 0, 0xDEADBEEF, Bytes(outSize, kFill)};
  // Empty vectors are passed as nullptr with size 0, not as the data() of an empty vector.
  a.ok = plat::deviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()),
                               a.out.empty() ? nullptr : a.out.data(), outSize, &a.bytes);
  // lastDeviceError is read only after a failure; on success error stays 0.
  a.error = a.ok ? 0 : plat::lastDeviceError();
  return a;
}

// Writes v least significant byte first, with no bounds check, so the caller sizes b. For example,
// 0x01020304 at 0 gives 04 03 02 01.
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  // Reverses put32: bytes 04 03 02 01 read back as 0x01020304.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Packs each word in order, four bytes each: words({1, 5}) is 01 00 00 00 05 00 00 00.
inline Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes b(ws.size() * 4);
  std::size_t at = 0;
  for (std::uint32_t w : ws) put32(b, (at++) * 4, w);
  return b;
}

// Defaults for a configure input. The length field is set apart from the data, so a length such as
// 257 can be sent with the same data bytes.
struct ConfigInput {
  std::uint32_t id = 7, value2 = 0x0202, value3 = 0x0303;
  std::uint8_t byte = 0x44;
  std::uint32_t length = 5;
  std::uint8_t dataByte = 0xD0;  // data[i] = dataByte + i
  std::uint32_t a = 0xA, b = 0xB, c = 0xC, d = 0xD;

  // Always writes all kConfigDataSize data bytes, whatever length says. The A to D words are
  // written only when size reaches kConfigureSize, so a smaller size gives a short input.
  Bytes bytes(std::size_t size = kConfigureSize) const {
    Bytes in(size, 0);
    put32(in, kConfigId, id);
    put32(in, kConfigValue2, value2);
    put32(in, kConfigValue3, value3);
    in[kConfigByte] = byte;
    put32(in, kConfigLength, length);
    for (std::uint32_t i = 0; i < kConfigDataSize; ++i) in[kConfigData + i] = static_cast<std::uint8_t>(dataByte + i);
    if (size >= kConfigureSize) {
      put32(in, kConfigA, a);
      put32(in, kConfigB, b);
      put32(in, kConfigC, c);
      put32(in, kConfigD, d);
    }
    return in;
  }
  // The first length data bytes, as the adapter should see them: length 5 with dataByte 0xD0 gives
  // D0 D1 D2 D3 D4.
  Bytes data() const {
    Bytes out(length);
    for (std::uint32_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(dataByte + i);
    return out;
  }
};

class IoctlFixture : public ::testing::Test {
 protected:
  // The adapter is destroyed before the device is unloaded.
  void TearDown() override {
    adapter_.reset();
    plat::unloadDevice("ZANIOCTL");
  }

  // Replaces any earlier adapter. EXPECT rather than ASSERT lets the test go on when the table is
  // missing.
  TestAdapter& makeAdapter(TestAdapter::Options options = {}) {
    adapter_ = std::make_unique<TestAdapter>(options);
    EXPECT_NE(adapter_->table(), nullptr) << "the device's table";
    return *adapter_;
  }
  TestAdapter& adapter() { return *adapter_; }

  // Gives back the invalid handle on failure after recording it, so callers must not assume
  // success.
  std::uint32_t open() {
    const std::uint32_t h = plat::openDevice(kDevicePath);
    EXPECT_NE(h, plat::INVALID_DEVICE_HANDLE) << plat::lastDeviceError();
    return h;
  }

  // Attaches and gives the cookie that names the device block.
  std::uint32_t attach(std::uint32_t handle, std::uint32_t id = 0) {
    // The input is six zero words except the leading id; the output is kAttachSize bytes.
    const Answer a = ioctl(handle, IOCTL_ZAN_ATTACH, words({id, 0, 0, 0, 0, 0}), kAttachSize);
    EXPECT_TRUE(a.ok) << a.error;
    // 0 stands for a failed attach, which the tests check with EXPECT_NE(cookie, 0).
    return a.ok ? get32(a.out, kAttachCookie) : 0;
  }

  // Data counts up from first and wraps past 255. The result is true only for Queued, so Refused
  // and PoolEmpty both give false.
  bool indicate(std::uint32_t size, std::uint32_t* serial = nullptr, std::uint8_t first = 0) {
    Bytes data(size);
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(first + i);
    return adapter_->indicate(data, serial) == TestAdapter::Indication::Queued;
  }

  std::unique_ptr<TestAdapter> adapter_;
};

}  // namespace zanioctl::testing
