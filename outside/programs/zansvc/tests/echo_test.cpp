// The core's echo check and its hex packet files.
#include <gtest/gtest.h>

#include <fstream>

#include "coretest.h"
#include "zansvc/echo.h"

namespace {

using V = std::vector<std::string>;

// Each case lists the packets sent and those that came back; echoDifference names the first
// mismatch, counting packets from 1 and showing the returned bytes escaped, or gives an empty text
// when both lists match, including two empty lists.
TEST(EchoCheck, NamesTheFirstDifference) {
  struct Case {
    V sent;
    V back;
    std::string difference;
  };
  const Case cases[] = {
      {{"a", "", std::string("\0\xff", 2)}, {"a", "", std::string("\0\xff", 2)}, ""},
      {{}, {}, ""},
      {{"a", "b"}, {"a"}, "packet 2 did not come back"},
      {{"a", "b"}, {"b", "a"}, "packet 1 came back as 1 bytes: b"},
      {{"a"}, {"a", "a"}, "packet 2 came back but was not sent: a"},
      {{"abc"}, {"abd"}, "packet 1 came back as 3 bytes: abd"},
      {{""}, {std::string(1, '\0')}, "packet 1 came back as 1 bytes: \\x00"},
  };
  for (const auto& c : cases) EXPECT_EQ(zansvc::echoDifference(c.sent, c.back), c.difference);
}

TEST(EchoCheck, HexLinesArePacketsAndBadLinesAreNamed) {
  struct Case {
    std::string text;
    bool ok;
    V packets;
    std::string error;
  };
  // Each line is one packet, ending in "\n" or "\r\n"; a blank line is an empty packet and a last
  // line without an end still counts. An empty text gives no packets, while "\n" gives one empty
  // packet.
  const Case cases[] = {
      {"48690a\n\n00ff\r\nAB", true, {"Hi\n", "", std::string("\0\xff", 2), "\xab"}, ""},
      {"", true, {}, ""},
      {"\n", true, {""}, ""},
      {"abc\n", false, {}, "line 1: not a packet in hex"},
      {"00\nzz\n", false, {}, "line 2: not a packet in hex"},
      {"000000\n", false, {}, "line 1: not a packet in hex"},  // longer than 2 bytes
  };
  for (const auto& c : cases) {
    V packets;
    std::string error;
    // The limit is 3 bytes for the cases that parse and 2 for the failing ones, so "000000" fails
    // on its length alone.
    EXPECT_EQ(zansvc::parseHexPackets(c.text, 2 + (c.ok ? 1 : 0), packets, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(packets, c.packets);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

class EchoProgramTest : public coretest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // With 318/309 as its start script, the sample driver opens the interface once the spawned
    // core starts it.
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=318/309\r\n");
  }
};

TEST_F(EchoProgramTest, BinaryAndEmptyPacketsFromAHexFileComeBackChecked) {
  const std::string file = dir_ + "/packets.hex";
  // The file holds three packets: four bytes including a NUL and CR LF, an empty one, and "Hello".
  std::ofstream(file, std::ios::binary) << "00ff0d0a\n\n48656c6c6f\n";
  const std::string out = dir_ + "/run.out";
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "@" + file}, out, "/dev/null", dir_ + "/err")), 0)
      << read(out) << read(dir_ + "/err");
  const std::string said = read(out);
  // Unprintable bytes show up as \xNN escapes in what the run prints.
  EXPECT_NE(said.find("sent 4 bytes: \\x00\\xFF\\x0D\\x0A"), std::string::npos) << said;
  EXPECT_NE(said.find("sent 0 bytes: \n"), std::string::npos) << said;
  EXPECT_NE(said.find("packet 0 bytes: \n"), std::string::npos) << said;
  EXPECT_NE(said.find("packet 5 bytes: Hello"), std::string::npos) << said;
}

TEST_F(EchoProgramTest, BadPacketFilesFailTheRun) {
  const std::string bad = dir_ + "/bad.hex";
  std::ofstream(bad, std::ios::binary) << "00\nnot hex\n";
  // The run exits with 1 for a bad line, whose number appears on stderr, for a missing file, and
  // for an argument after the file.
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "@" + bad}, dir_ + "/bad.out", "/dev/null", dir_ + "/err")), 1);
  EXPECT_NE(read(dir_ + "/err").find("line 2: not a packet in hex"), std::string::npos) << read(dir_ + "/err");
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "@" + dir_ + "/none.hex"}, dir_ + "/none.out")), 1);
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "@" + bad, "more"}, dir_ + "/two.out")), 1);
}

}  // namespace
