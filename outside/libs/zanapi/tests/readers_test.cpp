// The readers of an ApiEvent stay inside the record: short records give
// nothing, texts come back terminated whatever the record holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zanapi/readers.h"
#include "zanapi/wire.h"

namespace {

// A record exactly as long as its data: no slack after it, so a reader that
// runs past dataLength is caught by the address sanitizer.
struct Record {
  // Allocates the header plus exactly data.size() bytes. make_unique on an array
  // value-initializes, so code and dataLength are the only header fields not left at zero.
  explicit Record(std::int32_t code, const std::vector<std::uint8_t>& data) {
    // The size goes through a volatile so that the compiler does not try to
    // prove the readers' bounds itself; the sanitizer checks them at run time.
    volatile std::size_t size = offsetof(ApiEvent, data) + data.size();
    bytes_ = std::make_unique<std::uint8_t[]>(size);
    event()->code = code;
    event()->dataLength = static_cast<std::uint32_t>(data.size());
    // Empty data skips the copy, since data() of an empty vector may be null and the record has no
    // payload bytes to fill.
    if (!data.empty()) std::memcpy(bytes_.get() + offsetof(ApiEvent, data), data.data(), data.size());
  }
  // All header writes and all reader calls go through this view of the raw buffer.
  ApiEvent* event() { return reinterpret_cast<ApiEvent*>(bytes_.get()); }
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Copies two bytes per UTF-16 unit in host byte order. With terminate, two extra zero bytes
// follow: u"AB" with terminate gives 6 bytes, the last two zero.
std::vector<std::uint8_t> wide(const std::u16string& s, bool terminate) {
  std::vector<std::uint8_t> out(2 * s.size() + (terminate ? 2 : 0));
  std::memcpy(out.data(), s.data(), 2 * s.size());
  return out;
}

// Gives the four bytes of v in host order, so word(2) on a little-endian host is {2, 0, 0, 0}.
std::vector<std::uint8_t> word(std::uint32_t v) {
  std::vector<std::uint8_t> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// Puts the state in the first four bytes, zero-pads up to kConnectionNameOffset, then appends the
// name. u"Office" with terminate adds 14 bytes after the padding.
std::vector<std::uint8_t> connectionInfo(std::uint32_t state, const std::u16string& name, bool terminate) {
  auto data = word(state);
  data.resize(zanapi::kConnectionNameOffset);
  const auto n = wide(name, terminate);
  data.insert(data.end(), n.begin(), n.end());
  return data;
}

// Pins the header offsets, with the payload starting at 24, so that records built here match what
// the readers index.
TEST(ApiEventLayout, FieldsSitWhereCallersReadThem) {
  EXPECT_EQ(offsetof(ApiEvent, code), 0u);
  EXPECT_EQ(offsetof(ApiEvent, result), 8u);
  EXPECT_EQ(offsetof(ApiEvent, value1), 12u);
  EXPECT_EQ(offsetof(ApiEvent, value2), 16u);
  EXPECT_EQ(offsetof(ApiEvent, dataLength), 20u);
  EXPECT_EQ(offsetof(ApiEvent, data), 24u);
}

// Fewer than four bytes give no value from either reader. Longer records give their first four
// bytes, so the full connection record still yields 2.
TEST(ApiEventReaders, StateAndCapabilitiesNeedFourBytes) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> word;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{1, 0, 0}, std::nullopt},
      {word(2), 2u},
      {word(4), 4u},
      {connectionInfo(2, u"Office", true), 2u},
  };
  for (const auto& c : cases) {
    Record r(eMsg_ConnectionInfo, c.data);
    // The data size is streamed so that a failing case can be told apart from the others.
    EXPECT_EQ(zanapi::readCapabilities(r.event()), c.word) << c.data.size();
    EXPECT_EQ(zanapi::readState(r.event()).has_value(), c.word.has_value());
  }
  // 0x4 reports signal strength; 0x3, which lacks that bit, does not. A two-byte record reports
  // none even though its first byte is 4.
  Record caps(eMsg_NetworkCapabilities, word(0x4));
  EXPECT_TRUE(zanapi::signalStrengthAvailable(caps.event()));
  Record noSignal(eMsg_NetworkCapabilities, word(0x3));
  EXPECT_FALSE(zanapi::signalStrengthAvailable(noSignal.event()));
  Record shortCaps(eMsg_NetworkCapabilities, {4, 0});
  EXPECT_FALSE(zanapi::signalStrengthAvailable(shortCaps.event()));
  // A null event pointer gives no state rather than a read.
  EXPECT_FALSE(zanapi::readState(nullptr).has_value());
}

TEST(ApiEventReaders, ConnectionNameIsBoundedAndTerminated) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::u16string name;
  };
  // Three bytes after "AB" form one and a half characters, and the lone trailing byte is dropped.
  auto odd = connectionInfo(2, u"AB", false);
  odd.push_back('C');  // half a character at the end
  // The three last cases are records too short to reach the name, and each gives an empty name.
  const Case cases[] = {
      {connectionInfo(2, u"Office", true), u"Office"},
      {connectionInfo(2, u"Office", false), u"Office"},  // no terminator in the record
      {odd, u"AB"},
      {word(2), u""},                                     // too short for the name
      {std::vector<std::uint8_t>(31, 'x'), u""},
      {{}, u""},
  };
  for (const auto& c : cases) {
    Record r(eMsg_ConnectionInfo, c.data);
    EXPECT_EQ(zanapi::connectionName(r.event()), c.name);
    // The comparison builds a string from the buffer, so it also checks that copyWideText wrote a
    // terminator. The returned count excludes that terminator.
    char16_t buffer[64];
    const std::size_t n = zanapi::copyWideText(r.event(), zanapi::kConnectionNameOffset, buffer, 64);
    EXPECT_EQ(std::u16string(buffer), c.name);
    EXPECT_EQ(n, c.name.size());
  }
  // For a logon record the name is read from the start of the data, not at the connection-info
  // offset.
  Record logon(eMsg_Logon, wide(u"Office", false));
  EXPECT_EQ(zanapi::connectionName(logon.event()), u"Office");
}

TEST(ApiEventReaders, OversizedTextsAreCutToTheBuffer) {
  // A 100-unit name copied into 8 units gives 7 units plus the terminator, and the count 7.
  Record r(eMsg_ConnectionInfo, connectionInfo(2, std::u16string(100, u'n'), false));
  char16_t wideOut[8];
  EXPECT_EQ(zanapi::copyWideText(r.event(), zanapi::kConnectionNameOffset, wideOut, 8), 7u);
  EXPECT_EQ(std::u16string(wideOut), std::u16string(7, u'n'));

  const std::string challenge(100, 'c');
  Record text(eMsg_RadiusAuthentication, std::vector<std::uint8_t>(challenge.begin(), challenge.end()));
  // 33 bytes hold 32 characters and a zero. ansiText is not bounded by a buffer and returns all
  // 100.
  char out[33];
  EXPECT_EQ(zanapi::copyAnsiText(text.event(), out, sizeof out), 32u);
  EXPECT_EQ(std::string(out), std::string(32, 'c'));
  EXPECT_EQ(zanapi::ansiText(text.event()), challenge);
  // A zero-sized buffer copies nothing and returns 0.
  EXPECT_EQ(zanapi::copyAnsiText(text.event(), out, 0), 0u);
}

// "Pass\0word" is 9 bytes and stops at the zero, giving "Pass". Empty data still leaves out
// terminated, since out is read back as a string.
TEST(ApiEventReaders, PromptsStopAtTheDataOrAZero) {
  struct Case {
    std::string data;
    std::string text;
  };
  const Case cases[] = {
      {"Password:", "Password:"},
      {std::string("Pass\0word", 9), "Pass"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Record r(eMsg_ChangePassword, std::vector<std::uint8_t>(c.data.begin(), c.data.end()));
    char out[64];
    zanapi::copyAnsiText(r.event(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.text);
    EXPECT_EQ(zanapi::ansiText(r.event()), c.text);
  }
}

TEST(ApiWire, RequestsAndEventsRoundTripAndBadBlocksAreRefused) {
  // The second text is empty and marked absent. The round trip must keep both texts and their
  // presence flags as they were.
  zanapi::wire::Request r{zanapi::wire::kOpLogon, 7, {u"Conn", u"", u"pw"}, {true, false, true}};
  const auto block = zanapi::wire::encode(r);
  const auto back = zanapi::wire::decodeRequest(block.data(), block.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->op, r.op);
  EXPECT_EQ(back->value, 7u);
  EXPECT_EQ(back->texts, r.texts);
  EXPECT_EQ(back->present, r.present);
  // Every cut of a good block is refused, as is a trailing byte.
  for (std::size_t n = 0; n < block.size(); ++n) EXPECT_FALSE(zanapi::wire::decodeRequest(block.data(), n)) << n;
  auto longer = block;
  longer.push_back(0);
  EXPECT_FALSE(zanapi::wire::decodeRequest(longer.data(), longer.size()));

  // The fields are in order: code, result, value1, value2 and the data bytes.
  zanapi::wire::Event e{eMsg_SignalStrength, eOK, 42, 0, {1, 2, 3}};
  const auto eb = zanapi::wire::encode(e);
  const auto eback = zanapi::wire::decodeEvent(eb.data(), eb.size());
  ASSERT_TRUE(eback);
  EXPECT_EQ(eback->value1, 42);
  EXPECT_EQ(eback->data, e.data);
  for (std::size_t n = 0; n < eb.size(); ++n) EXPECT_FALSE(zanapi::wire::decodeEvent(eb.data(), n)) << n;
  // One packed value carries both numbers, and each comes back unchanged: 24 and 0x10001.
  EXPECT_EQ(zanapi::wire::answerRc(zanapi::wire::packAnswer(24, 0x10001)), 24);
  EXPECT_EQ(zanapi::wire::answerHandle(zanapi::wire::packAnswer(24, 0x10001)), 0x10001u);
}

}  // namespace
