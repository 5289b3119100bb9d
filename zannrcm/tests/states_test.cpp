// The NORCOM driver's road from RDNInit to the connection and back, against
// the modem simulator, time-outs on the manual clock.
#include <algorithm>

#include "nr_fixture.h"

namespace nrtest {
namespace {

TEST_F(NorcomTest, StartsConnectsAndReportsTheMtu) {
  bringUp();
  // Reset, status, connect: each frame of its own, acknowledged.
  EXPECT_EQ(framesIn(), "XCc");
  EXPECT_EQ(core.count(eMsg_AdapterInitialized), 1u);
  const auto caps = core.all(eMsg_NetworkCapabilities);
  ASSERT_EQ(caps.size(), 1u);
  RDNCapabilities c{};
  ASSERT_EQ(caps[0].buffer.size(), sizeof c);
  std::memcpy(&c, caps[0].buffer.data(), sizeof c);
  EXPECT_EQ(c.capabilities, 2u);
  EXPECT_EQ(c.lineSpeed, 9600u);
  EXPECT_EQ(c.mtu, 477u);
  const auto open = core.all(eMsg_OpenInterface);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rc, eOK);
  EXPECT_EQ(open[0].buffer.size(), sizeof(u"ConnInt3"));
  EXPECT_EQ(sim->framesIn().back().params, "A31102");
  // Every change of state is logged once, with the interface's section.
  EXPECT_EQ(env.count("ConnInt3: NORCOMContext state NORCOM_ModemNotReady -> NORCOM_Initialize"), 1) << lastLog();
  EXPECT_EQ(env.count("ConnInt3: NORCOMContext state NORCOM_Initialize2 -> NORCOM_ModemReady"), 1) << lastLog();
  EXPECT_EQ(env.count("NORCOMContext state "), env.count("ConnInt3: NORCOMContext state ")) << lastLog();
}

TEST_F(NorcomTest, PacketsGoOutWithTheMpakHeaderAndComeBack) {
  bringUp();
  sendPacket("hello");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(core.packetList()[0], "hello");
  EXPECT_EQ(framesIn(), "XCcdt");
  const auto d = sim->framesIn().at(3);
  EXPECT_EQ(d.params, "I42");
  EXPECT_EQ(nrsim::hex(d.data), "00 00 09 00 00 07 00 04 00 00 00 93 68 65 6C 6C 6F");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted));
  ASSERT_TRUE(waitEvent(eMsg_PacketReceived));
  // 286 tells the length of the data request on the line.
  EXPECT_EQ(core.all(eMsg_PacketTransmitted)[0].v1, static_cast<std::int32_t>(nrsim::encode(d).size()));
}

// A MAN is read as the configuration's numbers are: 0x hexadecimal, a
// leading 0 octal, else decimal; the largest 24-bit value goes out whole.
TEST_F(NorcomTest, MansAreReadInTheirBaseOnTheWire) {
  struct Case {
    const char* gateway;
    const char* terminal;
    const char* wire;  // terminal MAN, then gateway MAN
  };
  for (const Case& m : {Case{"0000010", "16777215", "FF FF FF 00 00 08"}, Case{"0x1F", "017", "00 00 0F 00 00 1F"},
                        Case{"0XaB", "10", "00 00 0A 00 00 AB"}}) {
    SCOPED_TRACE(m.gateway);
    Settings s;
    s.gatewayMan = m.gateway;
    s.terminalMan = m.terminal;
    sim->clearLog();
    bringUp(s);
    sendPacket("x");
    ASSERT_TRUE(eventually([&] { return framesIn().find('d') != std::string::npos; })) << lastLog();
    const auto frames = sim->framesIn();
    const auto d = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.primitive == 'd'; });
    ASSERT_NE(d, frames.end());
    EXPECT_EQ(nrsim::hex(d->data).substr(0, 17), m.wire);
    stop();
  }
}

}  // namespace
}  // namespace nrtest
