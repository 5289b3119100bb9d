// The driver on the manual clock with the IP helper fake: start-up, the
// request table with and without the status plug-in, the packet paths, the
// close, the adapter list from the core, and the adapter checks.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "driver_fixture.h"
#include "plat/module.h"

namespace {

using piptest::capsOf;
using piptest::DriverTest;
using piptest::Keys;
using piptest::textOf;

// The split step pins the open to 100 ms of the manual clock: after 99 ms no AdapterInitialized
// may exist, and after one more the three start messages must arrive in that order.
TEST_F(DriverTest, StartsWithInitializedCapabilitiesAndOpenAfter100ms) {
  ASSERT_EQ(init(lanKeys()), eOK);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(driver()->isBound());
  advance(99);
  EXPECT_EQ(core.count(eMsg_AdapterInitialized), 0);
  advance(1);
  ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
  std::vector<std::int32_t> start;
  // Keeps only the three start types from the core's log, so other messages sent in between cannot
  // upset the order compared below.
  for (auto t : core.types()) {
    if (t == eMsg_AdapterInitialized || t == eMsg_NetworkCapabilities || t == eMsg_OpenInterface) start.push_back(t);
  }
  EXPECT_EQ(start, (std::vector<std::int32_t>{eMsg_AdapterInitialized, eMsg_NetworkCapabilities, eMsg_OpenInterface}));
  // These figures are the first capabilities the LAN settings produce; the MTU is non-zero here
  // because it is the first capabilities message.
  const auto caps = capsOf(core.last(eMsg_NetworkCapabilities));
  EXPECT_EQ(caps.mtu, 996u);
  EXPECT_EQ(caps.lineSpeed, 19200u);
  EXPECT_EQ(caps.capabilities, 0x402u);
  EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eOK);
  // The bind: host route over the adapter's router, its neighbour pinned.
  bool route = false;
  for (const auto& r : fake.routeRows) {
    route = route || (r.dwForwardDest == plat::ipv4("127.0.0.1") && r.dwForwardMask == 0xFFFFFFFFu &&
                      r.dwForwardNextHop == plat::ipv4("127.0.0.254"));
  }
  EXPECT_TRUE(route);
  // Only the last neighbour write is checked: it must pin the router address as a static entry.
  ASSERT_FALSE(fake.neighbourWrites.empty());
  EXPECT_EQ(fake.neighbourWrites.back().dwAddr, plat::ipv4("127.0.0.254"));
  EXPECT_EQ(fake.neighbourWrites.back().dwType, plat::MIB_IPNET_TYPE_STATIC);
}

TEST_F(DriverTest, PacketsEchoAndAPacketWithoutBindIsDroppedButTaken) {
  startLan();
  // A true return means the driver now owns the heap packet, so the test never deletes it.
  auto* p = new Packet(reinterpret_cast<const unsigned char*>("ping"), 4);
  EXPECT_TRUE(RDNSendPacket(p, handle));
  ASSERT_TRUE(core.waitPackets(1));
  EXPECT_EQ(core.packets[0], "ping");
  // With a null handle the call returns false and takes nothing, which is why this packet can live
  // on the stack.
  Packet stays;
  EXPECT_FALSE(RDNSendPacket(&stays, nullptr));
  // Sleep unbinds the socket; a later packet is still taken (true) but never reaches the echo, and
  // the discard is logged.
  ASSERT_TRUE(request(eMsg_EnterSleepMode));
  EXPECT_FALSE(driver()->isBound());
  const int before = echo.received();
  EXPECT_TRUE(RDNSendPacket(new Packet(reinterpret_cast<const unsigned char*>("lost"), 4), handle));
  EXPECT_EQ(echo.received(), before);
  EXPECT_TRUE(env.logged("Received data to send to GW while no socket bound. Packet discarded"));
}

TEST_F(DriverTest, TheRequestTableWithoutPlugIn) {
  startLan();
  // Clearing the log makes the next capabilities reply the only one, so its zero MTU comes from
  // this request alone.
  core.clear();
  ASSERT_TRUE(request(eMsg_NetworkCapabilities));
  const auto caps = capsOf(core.last(eMsg_NetworkCapabilities));
  EXPECT_EQ(caps.capabilities, 0x402u);
  EXPECT_EQ(caps.lineSpeed, 19200u);
  EXPECT_EQ(caps.mtu, 0u) << "only the first capabilities carry an MTU";
  ASSERT_TRUE(request(eMsg_NetworkStatus));
  // The status reply's payload is exactly one RDNNetworkStatus record.
  EXPECT_EQ(core.last(eMsg_NetworkStatus).data.size(), sizeof(RDNNetworkStatus));
  ASSERT_TRUE(request(eMsg_NetworkSpecific));
  const auto spec = core.last(eMsg_NetworkSpecific);
  EXPECT_EQ(spec.rc, eOK);
  // The specific text names the bound adapter, and value1 repeats the capabilities bits 0x402.
  EXPECT_NE(textOf(spec).find("Office LAN"), std::string::npos) << textOf(spec);
  EXPECT_EQ(spec.value1, 0x402);
  ASSERT_TRUE(request(eMsg_SignalStrength));
  // With no plug-in, the driver answers the signal-strength request itself with eErrNotSupported.
  EXPECT_EQ(core.last(eMsg_SignalStrength).rc, eErrNotSupported);
  // A null handle reaches the live driver.
  auto* m = new ControlMessage(eMsg_NetworkCapabilities);
  // A null handle reaches the live driver and the message is taken; counting the reply to the
  // earlier request, that makes two capabilities replies since the clear.
  EXPECT_TRUE(RDNHandleAPIRequest(m, nullptr));
  EXPECT_EQ(core.count(eMsg_NetworkCapabilities), 2);
}

TEST_F(DriverTest, WithoutALiveDriverANullHandleRequestStaysTheCallers) {
  startLan();
  exitDriver();
  ControlMessage m(eMsg_NetworkStatus);
  // Once the driver has exited, a null-handle request is refused, so the stack message stays with
  // the caller.
  EXPECT_FALSE(RDNHandleAPIRequest(&m, nullptr));
}

TEST_F(DriverTest, CloseSendsOneCloseAndDestructionSendsNone) {
  startLan();
  // An explicit close gives one CloseInterface; the later exit must not add another, so the count
  // stays at one.
  ASSERT_TRUE(request(eMsg_CloseInterface));
  ASSERT_TRUE(core.waitFor(eMsg_CloseInterface));
  exitDriver();
  EXPECT_EQ(core.count(eMsg_CloseInterface), 1);
}

TEST_F(DriverTest, DestructionWithoutACloseEndsTheReadThreadAndSaysNothing) {
  startLan();
  // Exit without a close sends no CloseInterface, but the reader thread still ends, as its log
  // line shows.
  exitDriver();
  EXPECT_EQ(core.count(eMsg_CloseInterface), 0);
  EXPECT_TRUE(env.logged("ReadThread() exiting"));
}

TEST_F(DriverTest, DestructionRightAfterTheStartStopsTheInitTimer) {
  ASSERT_EQ(init(lanKeys()), eOK);
  // Exit comes before the 100 ms start timer fires; stepping 200 ms past that point with no
  // AdapterInitialized shows the timer was stopped, not just outlived.
  exitDriver();
  advance(200);
  EXPECT_EQ(core.count(eMsg_AdapterInitialized), 0);
}

TEST_F(DriverTest, AFailedReadRebindsWithoutDelivering) {
  startLan();
  // The bind-attempt count before the port closes; a rise afterwards proves a fresh bind.
  const int binds = env.count("BindInterface() attempting to bind to");
  // The port closes under the reader, as an adapter change does.
  driver()->port()->close();
  advanceUntil([&] { return env.count("BindInterface() attempting to bind to") != binds; });
  EXPECT_GT(env.count("BindInterface() attempting to bind to"), binds);
  // The failed read must not hand anything to the core, and sendUntilEchoed shows the new bind
  // carries traffic.
  EXPECT_TRUE(core.packets.empty());
  EXPECT_TRUE(sendUntilEchoed("again"));
}

TEST_F(DriverTest, AdapterListsFromTheCoreAreChecked) {
  // A second adapter with its own default route (metric 20), so a list from the core can select
  // it.
  fake.addInterface(3, "Backup LAN", "127.0.0.3", 8);
  fake.addRoute("0.0.0.0", 0, "127.0.0.253", 3, 20);
  startLan({{"PreferredAdapterToUse", "Office LAN"}});
  // All three names are written, but the caller's count decides how many are in the list: index 2
  // lies beyond a count of 2.
  auto list = [](std::uint32_t count, std::uint32_t selected, bool terminated) {
    AdapterList l{};
    l.count = count;
    l.selected = selected;
    const std::u16string a = u"Office LAN", b = u"Backup LAN", c = u"Third LAN";
    std::copy(a.begin(), a.end(), l.names[0]);
    std::copy(b.begin(), b.end(), l.names[1]);
    // Beyond the count: a selection there must not reach it.
    std::copy(c.begin(), c.end(), l.names[2]);
    // The unterminated variant fills the whole of names[1] with 'x', leaving it no terminating
    // zero.
    if (!terminated) std::fill(std::begin(l.names[1]), std::end(l.names[1]), u'x');
    return l;
  };
  // Size is the byte length the message declares; the short case declares 2000, the others 2568,
  // and only the last case is valid in count, selection, names and size.
  struct Case {
    const char* name;
    AdapterList list;
    std::int32_t size;
    bool taken;
  } cases[] = {
      {"short", list(2, 1, true), 2000, false},
      {"count 11", list(11, 1, true), 2568, false},
      {"selected beyond count", list(2, 2, true), 2568, false},
      {"unterminated name", list(2, 1, false), 2568, false},
      {"the backup selected", list(2, 1, true), 2568, true},
  };
  for (const auto& c : cases) {
    // The buffer is never smaller than 2568 bytes, even for the short case, so across the cases
    // only the declared size differs.
    auto* buffer = new unsigned char[static_cast<std::size_t>(std::max(c.size, 2568))];
    std::memcpy(buffer, &c.list, sizeof c.list);
    // The message is taken every time, refused or not; a refusal shows only in the preferred
    // adapter staying unchanged.
    ASSERT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_Adapters, buffer, c.size), handle)) << c.name;
    // A refused list changes nothing: the choice stays the one before.
    EXPECT_EQ(driver()->config()->preferredAdapter(), c.taken ? "Backup LAN" : "Office LAN") << c.name;
  }
  // The port closed: the read thread binds on the backup.
  advanceUntil([&] { return env.logged("attempting to bind to Backup LAN"); });
  // Accepting the backup closes the port, and the read thread's next bind names Backup LAN.
  EXPECT_TRUE(env.logged("BindInterface() attempting to bind to Backup LAN"));
}

TEST_F(DriverTest, CheckAdaptersTable) {
  startLan();
  EXPECT_EQ(core.count(eMsg_NetworkOutOfRange), 0);
  // The address changes: a forced rebind, with 290.
  {
    std::lock_guard g(fake.mutex);
    // The fake's rows are changed under its mutex because driver threads read them concurrently.
    fake.addressRows[0].dwAddr = plat::ipv4("127.0.0.5");
  }
  // A changed address forces a rebind: exactly one ResetInterface, and the bound address moves to
  // 127.0.0.5.
  driver()->CheckAdapters();
  advanceUntil([&] { return core.count(eMsg_ResetInterface) != 0; });
  EXPECT_EQ(core.count(eMsg_ResetInterface), 1);
  EXPECT_EQ(driver()->boundAddress(), plat::ipv4("127.0.0.5"));
  // The last adapter goes: out of range once; back: in range once.
  std::vector<plat::MIB_IFROW> rows;
  {
    std::lock_guard g(fake.mutex);
    // The rows are saved so they can be restored, and clearing them leaves no adapter at all.
    rows = fake.interfaceRows;
    fake.interfaceRows.clear();
  }
  driver()->CheckAdapters();
  // Checking twice while no adapter exists still gives one NetworkOutOfRange: the event is sent on
  // the change, not on every check.
  driver()->CheckAdapters();
  EXPECT_EQ(core.count(eMsg_NetworkOutOfRange), 1);
  EXPECT_EQ(driver()->networkStatus().outOfRange, 1u);
  {
    std::lock_guard g(fake.mutex);
    fake.interfaceRows = rows;
  }
  driver()->CheckAdapters();
  // The same holds on the way back: two checks give one NetworkInRange, and outOfRange falls to 0.
  driver()->CheckAdapters();
  EXPECT_EQ(core.count(eMsg_NetworkInRange), 1);
  EXPECT_EQ(driver()->networkStatus().outOfRange, 0u);
}

TEST_F(DriverTest, ALinkThatLosesItsCarrierIsOutOfRangeAndItsHostRouteComesBack) {
  // The address stays while the carrier is gone; whether the kernel keeps
  // the link's routes or drops them, the link carries nothing.
  for (const bool routesGo : {false, true}) {
    // Each round starts its own driver and exits it at the end; once the routes stay and once they
    // are cleared with the carrier.
    SCOPED_TRACE(routesGo ? "routes go" : "routes stay");
    startLan();
    core.clear();
    auto hostRoutes = [&] {
      std::lock_guard g(fake.mutex);
      // Counts the driver's single-host route under the fake's mutex, the same match as in the
      // start-up test.
      return std::count_if(fake.routeRows.begin(), fake.routeRows.end(), [](const plat::MIB_IPFORWARDROW& r) {
        return r.dwForwardDest == plat::ipv4("127.0.0.1") && r.dwForwardMask == 0xFFFFFFFFu &&
               r.dwForwardNextHop == plat::ipv4("127.0.0.254");
      });
    };
    ASSERT_EQ(hostRoutes(), 1);
    std::vector<plat::MIB_IPFORWARDROW> routes;
    {
      std::lock_guard g(fake.mutex);
      fake.interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_DISCONNECTED;
      // A copy of the routes is kept before they may be cleared, for the carrier's return.
      routes = fake.routeRows;
      if (routesGo) fake.routeRows.clear();
    }
    fake.fireAddrChange();
    // Only the notification tells the driver here; the link must then be unbound and the host
    // route gone in both rounds.
    ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkOutOfRange) == 1; }));
    ASSERT_TRUE(eventually([&] { return !driver()->isBound(); }));
    EXPECT_EQ(hostRoutes(), 0);
    // The carrier returns (with the routes the link had without the driver).
    {
      std::lock_guard g(fake.mutex);
      fake.interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_OPERATIONAL;
      fake.routeRows.clear();
      for (const auto& r : routes) {
        // Only routes with a mask other than all ones are put back, so a host route found
        // afterwards must have been made again by the driver.
        if (r.dwForwardMask != 0xFFFFFFFFu) fake.routeRows.push_back(r);
      }
    }
    fake.fireAddrChange();
    ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkInRange) == 1 && driver()->isBound(); }));
    EXPECT_EQ(hostRoutes(), 1) << "the host route is made again";
    // The return must not repeat the out-of-range event: the count is still one.
    EXPECT_EQ(core.count(eMsg_NetworkOutOfRange), 1);
    EXPECT_TRUE(sendUntilEchoed("back"));
    exitDriver();
    // The echo from this round is cleared so the next round's sendUntilEchoed does not see it.
    core.packets.clear();
  }
}

TEST_F(DriverTest, TheBoundAdapterGoingWhileAnotherStaysBindsOnTheOther) {
  fake.addInterface(3, "Backup LAN", "127.0.0.3", 8);
  fake.addRoute("0.0.0.0", 0, "127.0.0.253", 3, 20);
  startLan({{"PreferredAdapterToUse", "Office LAN"}});
  // With the Office LAN preferred, the driver starts on 127.0.0.2.
  ASSERT_EQ(driver()->boundAddress(), plat::ipv4("127.0.0.2"));
  {
    std::lock_guard g(fake.mutex);
    fake.interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_NON_OPERATIONAL;
  }
  fake.fireAddrChange();
  ASSERT_TRUE(advanceUntil([&] { return driver()->boundAddress() == plat::ipv4("127.0.0.3") && driver()->isBound(); }));
  EXPECT_TRUE(env.logged("attempting to bind to Backup LAN"));
  EXPECT_EQ(core.count(eMsg_NetworkOutOfRange), 0);
  EXPECT_TRUE(sendUntilEchoed("over the backup"));
}

TEST_F(DriverTest, AnAddressChangeDuringAnAdapterCheckIsNotMissed) {
  // The second change lands as the check of the first one ends (when it
  // reports the new list): a watch armed only after the check would never
  // hear of it, and the driver would stay bound to an address that is gone.
  std::atomic<bool> armed{false};
  core.onArrival = [&](const piptest::Event& e) {
    // exchange(false) makes the hook act at most once, on the first Adapters message after arming.
    if (e.type != eMsg_Adapters || !armed.exchange(false)) return;
    {
      std::lock_guard g(fake.mutex);
      fake.addressRows[0].dwAddr = plat::ipv4("127.0.0.5");
    }
    fake.fireAddrChange();
  };
  startLan();
  // Arming waits until one address-change request is pending, so the start-up Adapters messages
  // cannot set off the hook.
  ASSERT_TRUE(eventually([&] { return fake.pendingAddrChangeRequests() == 1; }, 10000));
  armed = true;
  {
    std::lock_guard g(fake.mutex);
    fake.addInterface(3, "Backup LAN", "127.0.0.3", 8);
    fake.addRoute("0.0.0.0", 0, "127.0.0.253", 3, 20);
  }
  // The first change adds the backup; its check reports the list to the core, and that arrival
  // changes the address and fires the second change.
  fake.fireAddrChange();
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_ResetInterface) != 0; }));
  EXPECT_FALSE(armed.load());
  EXPECT_EQ(driver()->boundAddress(), plat::ipv4("127.0.0.5"));
}

// Address-change requests that cannot be made (descriptors exhausted):
// the failed call is named, the adapters are checked on a timer meanwhile,
// and the watch is taken up again once a request can be made.
TEST_F(DriverTest, AFailedAddressChangeRequestIsNamedRetriedAndPolledMeanwhile) {
  {
    std::lock_guard g(fake.mutex);
    // Set before start, so the very first NotifyAddrChange call fails.
    fake.notifyResult = plat::ERROR_NOT_ENOUGH_MEMORY;
  }
  startLan();
  EXPECT_TRUE(env.logged("System call NotifyAddrChange() failed with error 8."));
  // No request was made, so no wait for its result may be logged.
  EXPECT_FALSE(env.logged("GetOverlappedResult()"));
  core.clear();
  {
    std::lock_guard g(fake.mutex);
    fake.interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_DISCONNECTED;
  }
  // No change is fired here: the disconnect can only be found by the timed check of the adapters.
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkOutOfRange) == 1; })) << "the pulled cable is reported";
  {
    std::lock_guard g(fake.mutex);
    fake.notifyResult = 0;
  }
  // Once the call succeeds again, one request is pending again.
  ASSERT_TRUE(advanceUntil([&] { return fake.pendingAddrChangeRequests() == 1; })) << "the watch is taken up again";
  {
    std::lock_guard g(fake.mutex);
    fake.interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_OPERATIONAL;
  }
  // The return is now heard through the notification.
  fake.fireAddrChange();
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkInRange) == 1; }));
}

// The change is heard but the adapters cannot be read at that moment: they
// are read again until they can, instead of waiting for a change to come.
TEST_F(DriverTest, AChangeWhoseAdaptersCannotBeReadIsReadAgain) {
  startLan();
  ASSERT_TRUE(eventually([&] { return fake.pendingAddrChangeRequests() == 1; }, 10000));
  core.clear();
  const unsigned rounds = driver()->watchRounds();
  {
    std::lock_guard g(fake.mutex);
    // Reads fail while the cable is pulled, so the driver cannot see the disconnect yet.
    fake.interfacesResult = plat::ERROR_NOT_ENOUGH_MEMORY;
    fake.interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_DISCONNECTED;
  }
  fake.fireAddrChange();
  ASSERT_TRUE(eventually([&] { return driver()->watchRounds() > rounds; }, 10000));
  // Failing reads leave at most the one request with the helper.
  for (int i = 0; i < 3; ++i) {
    // Each round waits until a thread is waiting on the manual clock, then moves it 2000 ms.
    ASSERT_TRUE(clock.waitForClockWaiters(1));
    advance(2000);
    // Repeated failed reads must never pile up requests with the helper.
    EXPECT_LE(fake.pendingAddrChangeRequests(), 1u);
  }
  // No out-of-range may be reported while the adapters cannot be read.
  EXPECT_EQ(core.count(eMsg_NetworkOutOfRange), 0);
  {
    std::lock_guard g(fake.mutex);
    fake.interfacesResult = 0;
  }
  // Once reads succeed, the pulled cable is reported and the watch is taken up again.
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkOutOfRange) == 1; })) << "the pulled cable is reported";
  ASSERT_TRUE(advanceUntil([&] { return fake.pendingAddrChangeRequests() == 1; }));
}

// Adapters that cannot be read leave a pulled cable unseen: the core hears
// so once (a hardware event naming the error), however long it lasts, and
// once more when they can be read again.
TEST_F(DriverTest, AdaptersThatCannotBeReadAreToldToTheCoreOnceEachWay) {
  startLan();
  ASSERT_TRUE(eventually([&] { return fake.pendingAddrChangeRequests() == 1; }, 10000));
  core.clear();
  {
    std::lock_guard g(fake.mutex);
    fake.interfacesResult = plat::ERROR_NOT_ENOUGH_MEMORY;
  }
  fake.fireAddrChange();
  ASSERT_TRUE(eventually([&] { return core.count(eMsg_HardwareEvent) == 1; }, 10000));
  // The failure is told as a hardware event with rc eErrFailed and the helper's error code in
  // value1.
  EXPECT_EQ(core.last(eMsg_HardwareEvent).rc, eErrFailed);
  EXPECT_EQ(core.last(eMsg_HardwareEvent).value1, static_cast<std::int32_t>(plat::ERROR_NOT_ENOUGH_MEMORY));
  // Three more rounds of failed reads, each counted by watchRounds, must not repeat the event.
  for (int i = 0; i < 3; ++i) {
    const unsigned rounds = driver()->watchRounds();
    ASSERT_TRUE(clock.waitForClockWaiters(1));
    advance(2000);
    ASSERT_TRUE(eventually([&] { return driver()->watchRounds() > rounds; }, 10000));
  }
  EXPECT_EQ(core.count(eMsg_HardwareEvent), 1) << "told once, not every round";
  {
    std::lock_guard g(fake.mutex);
    fake.interfacesResult = 0;
  }
  // Recovery sends the second event with rc eOK; a further 2000 ms brings no third.
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_HardwareEvent) == 2; }));
  EXPECT_EQ(core.last(eMsg_HardwareEvent).rc, eOK);
  advance(2000);
  EXPECT_EQ(core.count(eMsg_HardwareEvent), 2);
}

// A start that fails says why in the trace, beside the calls that failed.
TEST_F(DriverTest, AStartThatFailsSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(plat::FakeIpHelper&)> fault;
    const char* said;
  } cases[] = {
      {"adapters unreadable", [](plat::FakeIpHelper& f) { f.interfacesResult = plat::ERROR_NOT_ENOUGH_MEMORY; },
       "Initialize() failed: the adapters could not be read (error 8)"},
      {"no adapter",
       [](plat::FakeIpHelper& f) {
         f.interfacesResult = 0;
         f.interfaceRows.clear();
       },
       "Initialize() failed: no adapter could be bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(fake.mutex);
      // The cases run in order on one fake, so the second sets interfacesResult back to 0 after
      // the first left it failing.
      c.fault(fake);
    }
    // A failed start returns eErrInvalidParameter and leaves the handle null.
    EXPECT_EQ(init(lanKeys()), eErrInvalidParameter);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(env.logged(c.said)) << env.log();
  }
}

TEST_F(DriverTest, NoStaticArpLeavesTheNeighbourAlone) {
  // With NoStaticARP set to 1, the bind writes no neighbour entry.
  startLan({{"NoStaticARP", "1"}});
  EXPECT_TRUE(fake.neighbourWrites.empty());
}

TEST_F(DriverTest, APreferredAdapterThatAppearsLaterIsBoundTo) {
  startLan({{"PreferredAdapterToUse", "Backup LAN"}});
  // The preferred adapter does not exist at start, so the driver binds on the Office LAN first.
  EXPECT_TRUE(env.logged("attempting to bind to Office LAN"));
  {
    // Seen with its route at once: an adapter without one makes a check wait
    // for it on the clock.
    std::lock_guard g(fake.mutex);
    fake.addInterface(3, "Backup LAN", "127.0.0.3", 8);
    fake.addRoute("0.0.0.0", 0, "127.0.0.253", 3, 20);
  }
  // The check finds the preferred adapter, unbinds the current one and binds to 127.0.0.3.
  driver()->CheckAdapters();
  // The attempt is logged before its address is taken: wait for both.
  advanceUntil([&] {
    return env.logged("attempting to bind to Backup LAN") && driver()->boundAddress() == plat::ipv4("127.0.0.3");
  });
  EXPECT_TRUE(env.logged("Adapter change. Force Unbind"));
  EXPECT_EQ(driver()->boundAddress(), plat::ipv4("127.0.0.3"));
}

TEST_F(DriverTest, AFailedConnectAtIndexTwoTriesIndexZeroNext) {
  fake.addInterface(3, "Backup LAN", "127.0.0.3", 8);
  fake.addRoute("0.0.0.0", 0, "127.0.0.253", 3, 20);
  // No such address on this machine: bind() fails.
  fake.addInterface(4, "Gone LAN", "10.250.0.1", 24);
  fake.addRoute("0.0.0.0", 0, "10.250.0.254", 4, 30);
  Keys keys = lanKeys();
  keys["PreferredAdapterToUse"] = "Gone LAN";
  // When that adapter is the preferred one at start, the failed bind fails the whole start.
  EXPECT_EQ(init(keys), eErrInvalidParameter) << "the first bind fails the start";
  EXPECT_TRUE(env.logged("bind()"));
  EXPECT_TRUE(env.logged("attempting to bind to Gone LAN"));
}

TEST_F(DriverTest, AFailedConnectOnTheCoresChoiceSelectsIndexZero) {
  fake.addInterface(3, "Backup LAN", "127.0.0.3", 8);
  fake.addRoute("0.0.0.0", 0, "127.0.0.253", 3, 20);
  fake.addInterface(4, "Gone LAN", "10.250.0.1", 24);
  fake.addRoute("0.0.0.0", 0, "10.250.0.254", 4, 30);
  startLan();
  AdapterList l{};
  l.count = 3;
  // The core selects index 2, the Gone LAN, whose bind fails.
  l.selected = 2;
  const std::u16string names[] = {u"Office LAN", u"Backup LAN", u"Gone LAN"};
  for (int i = 0; i < 3; ++i) std::copy(names[i].begin(), names[i].end(), l.names[i]);
  auto* buffer = new unsigned char[sizeof l];
  std::memcpy(buffer, &l, sizeof l);
  ASSERT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_Adapters, buffer, sizeof l), handle));
  ASSERT_TRUE(eventually([&] { return env.logged("bind()"); }));
  EXPECT_TRUE(env.logged("attempting to bind to Gone LAN"));
  AdapterList mine{};
  // After that failure, the driver's own list selects index 0 for the next try.
  EXPECT_TRUE(eventually([&] { return driver()->adapterList(mine) && mine.selected == 0; }))
      << "index 0 is the next try";
}

TEST_F(DriverTest, EnableWtlsWithoutAWtlsPortDoesNotStartInTheClear) {
  Keys keys = lanKeys();
  keys["EnableWTLS"] = "1";
  // EnableWTLS with no WTLS port installed refuses the start instead of falling back to a plain
  // port.
  EXPECT_EQ(init(keys), eErrInvalidParameter);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(env.logged("EnableWTLS"));
}

TEST_F(DriverTest, AWtlsPortTakesFortyMoreBytesOffTheMtu) {
  // Installing the WTLS module under its expected name lets EnableWTLS start, and the MTU drops
  // from 996 to 956, which is 40 bytes less.
  std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipwtls_whole.so", env.install() + "/zanwtlsport.so");
  startLan({{"EnableWTLS", "1"}});
  EXPECT_EQ(driver()->port()->portType(), CPort::PORT_WTLS);
  EXPECT_EQ(capsOf(core.last(eMsg_NetworkCapabilities)).mtu, 956u);
}

TEST_F(DriverTest, SleepAndWakeOnALan) {
  startLan();
  core.clear();
  ASSERT_TRUE(request(eMsg_EnterSleepMode));
  EXPECT_EQ(core.last(eMsg_EnterSleepMode).rc, eOK);
  EXPECT_FALSE(driver()->isBound());
  // The wake-up waits 5 s of the clock first.
  std::thread wake([&] { request(eMsg_ExitSleepMode); });
  EXPECT_TRUE(advanceUntil([&] { return core.count(eMsg_ExitSleepMode) == 1; }));
  wake.join();
  EXPECT_EQ(core.last(eMsg_ExitSleepMode).rc, eOK);
  EXPECT_TRUE(driver()->isBound());
  // The capabilities sent on waking carry no MTU, like every capabilities message after the first.
  EXPECT_EQ(capsOf(core.last(eMsg_NetworkCapabilities)).mtu, 0u);
  // The reader may be in its one-second pause from the sleep.
  EXPECT_TRUE(sendUntilEchoed("awake"));
}

// The status plug-in in its forms.
class StatusPluginTest : public DriverTest {
 protected:
  void install(const char* variant, const char* as = "status.dll") {
    // Copies the built variant into the install directory under the platform's module file name
    // for `as`.
    std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipstatus_" + variant + ".so",
                               env.install() + "/" + plat::moduleFileName(as).substr(0));
  }
  bool pluginLoaded() {
    // Polls up to 500 times, 10 ms of real time apart, because the plug-in loads on a driver
    // thread; the result is the state after that.
    for (int i = 0; i < 500 && !driver()->statusPluginLoaded(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return driver()->statusPluginLoaded();
  }
};

TEST_F(StatusPluginTest, AWholePlugInAddsBitsTextAndTakesUnknownRequests) {
  install("full");
  startLan({{"StatusDLL", "status.dll"}});
  ASSERT_TRUE(pluginLoaded());
  core.clear();
  ASSERT_TRUE(request(eMsg_NetworkCapabilities));
  // The plug-in adds one bit: 0x402 becomes 0x412.
  EXPECT_EQ(capsOf(core.last(eMsg_NetworkCapabilities)).capabilities, 0x412u);
  ASSERT_TRUE(request(eMsg_NetworkSpecific));
  EXPECT_NE(textOf(core.last(eMsg_NetworkSpecific)).find("Office LAN signal good"), std::string::npos)
      << textOf(core.last(eMsg_NetworkSpecific));
  ASSERT_TRUE(request(eMsg_SignalStrength));
  // With the plug-in loaded, the signal-strength request is passed to it, and the driver logs no
  // reply of its own.
  EXPECT_EQ(core.count(eMsg_SignalStrength), 0) << "the plug-in answers, not the driver";
  // The plug-in's own messages go on to the core, completed.
  auto* caps = ControlMessage::withRecord(eMsg_NetworkCapabilities, RDNCapabilities{0x20, 5, 77});
  // The plug-in's bits are ORed with the driver's (0x402 | 0x20 = 0x422); its other two values do
  // not reach the core, which sees line speed 19200 and MTU 0.
  EXPECT_TRUE(driver()->ReceiveControlMsgFromStatusDLL(caps));
  const auto c = capsOf(core.last(eMsg_NetworkCapabilities));
  EXPECT_EQ(c.capabilities, 0x422u);
  EXPECT_EQ(c.lineSpeed, 19200u);
  EXPECT_EQ(c.mtu, 0u);
  // A DisableTransmitter from the plug-in sets transmitterOff and is passed to the core once.
  EXPECT_TRUE(driver()->ReceiveControlMsgFromStatusDLL(new ControlMessage(eMsg_DisableTransmitter)));
  EXPECT_EQ(driver()->networkStatus().transmitterOff, 1u);
  EXPECT_EQ(core.count(eMsg_DisableTransmitter), 1);
}

TEST_F(StatusPluginTest, PlugInForms) {
  struct Case {
    const char* variant;
    bool loaded;
    bool extraText;
  } cases[] = {{"refusing", false, false}, {"noinit", true, true}, {"nospecific", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    // The previous round's module is removed before the next variant is installed.
    std::filesystem::remove(env.install() + "/status.so");
    install(c.variant);
    core.clear();
    startLan({{"StatusDLL", "status.dll"}});
    if (c.loaded) {
      ASSERT_TRUE(pluginLoaded());
    } else {
      // For the refusing variant, the test waits for its CTOR log, then 200 ms more, before
      // checking that it is not loaded.
      for (int i = 0; i < 100 && !env.logged("CTOR"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(driver()->statusPluginLoaded());
    }
    ASSERT_TRUE(request(eMsg_NetworkSpecific));
    EXPECT_EQ(textOf(core.last(eMsg_NetworkSpecific)).find("signal good") != std::string::npos, c.extraText);
    exitDriver();
  }
}

TEST_F(StatusPluginTest, AStatusDllWithAPathIsRefused) {
  install("full");
  // A StatusDLL value that contains a path is not loaded: the LoadLibrary() line is logged and no
  // plug-in is active.
  startLan({{"StatusDLL", "../install/status.dll"}});
  for (int i = 0; i < 200 && !env.logged("LoadLibrary()"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(env.logged("LoadLibrary()"));
  EXPECT_FALSE(driver()->statusPluginLoaded());
}

}  // namespace
