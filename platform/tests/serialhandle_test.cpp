/*
 * Tests the table that owns parked SerialDevice objects under numeric handles. Parking a device
 * returns a fresh handle, and taking it back removes it, so a second take finds nothing. Handles
 * are not reused, and the two reserved values and unknown handles find nothing.
 */
#include <gtest/gtest.h>

#include <set>

#include "plat/serialhandle.h"
#include "zantest/pty_pair.h"

namespace {

using namespace plat;

std::unique_ptr<SerialDevice> openPty(const zantest::PtyPair& pty) { return SerialDevice::open(pty.path(), nullptr); }

TEST(SerialHandle, AParkedDeviceIsTakenOnceByItsHandle) {
  zantest::PtyPair a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  // The count is compared relative to its starting value, not to zero.
  const std::size_t before = parkedSerialDevices();
  const SerialHandle ha = parkSerialDevice(openPty(a));
  const SerialHandle hb = parkSerialDevice(openPty(b));
  EXPECT_NE(ha, hb);
  EXPECT_EQ(parkedSerialDevices(), before + 2);
  auto db = takeSerialDevice(hb);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->path(), b.path());
  EXPECT_EQ(takeSerialDevice(hb), nullptr);
  auto da = takeSerialDevice(ha);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da->path(), a.path());
  EXPECT_EQ(parkedSerialDevices(), before);
}

TEST(SerialHandle, HandlesAreNeverReusedAndReservedValuesFindNothing) {
  zantest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  std::set<SerialHandle> seen;
  for (int i = 0; i < 5; ++i) {
    const SerialHandle h = parkSerialDevice(openPty(pty));
    ASSERT_NE(h, kNoSerialHandle);
    ASSERT_NE(h, kInvalidSerialHandle);
    EXPECT_TRUE(seen.insert(h).second) << h;
    // Taking the device back destroys it, which releases the terminal's exclusive open for the
    // next pass.
    ASSERT_NE(takeSerialDevice(h), nullptr);  // closed again, so the next open succeeds
  }
  // Parking a null device gives kNoSerialHandle and parks nothing.
  EXPECT_EQ(parkSerialDevice(nullptr), kNoSerialHandle);
  for (SerialHandle h : {kNoSerialHandle, kInvalidSerialHandle, *seen.rbegin() + 1000}) {
    EXPECT_EQ(takeSerialDevice(h), nullptr) << h;
  }
}

}  // namespace
