// Bytes from the Mobitex modem: the receiver never reads or writes outside
// its fields, keeps its limits, reports the same frames for split input as
// for whole input, and a frame the writer makes is received back intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "masc_lwr.h"

namespace {

// Each frame the receiver reports is kept as a short text with a leading tag character, so two
// runs can be compared as plain string vectors. Long frames are first checked against the text and
// data limits.
struct Sink : masc::RxSink {
  std::vector<std::string> seen;
  void longFrame(unsigned char type, const char* text, std::size_t textLength, const unsigned char* data,
                 std::size_t dataLength) override {
    // The strlen test fails when the text holds a NUL before textLength or runs past it without
    // one.
    if (textLength == 0 || textLength > masc::kMaxText || dataLength > masc::kMaxData ||
        std::strlen(text) != textLength)
      std::abort();
    seen.push_back(std::string(1, static_cast<char>(type)) + text + "|" +
                   std::string(reinterpret_cast<const char*>(data), dataLength));
  }
  void ackFrame(unsigned char a) override { seen.push_back(std::string("*") + static_cast<char>(a)); }
  void protocolFrame(const char* t) override {
    if (std::strlen(t) != 2) std::abort();
    seen.push_back(std::string("~") + t);
  }
  void shortFrame(unsigned char t) override { seen.push_back(std::string("s") + static_cast<char>(t)); }
  void repeatRequest(unsigned char t) override { seen.push_back(std::string("^") + static_cast<char>(t)); }
  void lineBreak() override { seen.push_back("b"); }
  void startWatchdog(std::uint32_t) override {}
  void stopWatchdog() override {}
};

// A new Sink and Receiver for each call, so nothing carries over between runs. With cut 0 the
// first chunk is empty and the second is the whole input.
std::vector<std::string> run(int mode, const std::uint8_t* data, std::size_t size, std::size_t cut) {
  Sink s;
  masc::Receiver rx(s);
  rx.lineMode = mode;
  rx.linkUp = true;
  rx.restart(0);
  rx.rxData(data, cut, 0);
  rx.rxData(data + cut, size - cut, 0);
  return s.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 8192) return 0;
  const int mode = data[0] % 3;
  // cut lies in 0..size-2, which is 0..n. For example, size 10 gives n 8 and cut from 0 to 8.
  const std::size_t cut = data[1] % (size - 1);
  const std::uint8_t* body = data + 2;
  const std::size_t n = size - 2;
  if (run(mode, body, n, 0) != run(mode, body, n, cut < n ? cut : n)) std::abort();

  // The writer's frame of this text and data comes back whole.
  std::string text;
  // Builds a text of up to 16 bytes from the body, taking only 0x20 to 0x7D and leaving out ':'.
  for (std::size_t i = 0; i < n && text.size() < 16; ++i) {
    const char c = static_cast<char>(body[i]);
    if (c >= 0x20 && c <= 0x7D && c != ':') text += c;
  }
  if (text.empty()) text = "M";
  const std::size_t dataLength = n < masc::kMaxData ? n : masc::kMaxData;
  unsigned char out[masc::kFrameBuffer];
  const auto f = masc::encodeLong(masc::kFormatByLine, mode, '0', text.data(), text.size(), body, dataLength, out);
  // A zero length means encodeLong made no frame, so there is nothing to read back.
  if (f.length == 0) return 0;
  std::vector<std::uint8_t> wire(out, out + f.onLine);
  // A binary frame gets parity on its first byte before it goes back in, and its expected type
  // character is 'o' rather than '0'.
  if (f.binary) wire[0] = masc::withParity(wire[0]);
  const auto got = run(mode, wire.data(), wire.size(), 0);
  const std::string expected = std::string(1, f.binary ? 'o' : '0') + text + "|" +
                               std::string(reinterpret_cast<const char*>(body), dataLength);
  // The receiver must report exactly one frame: the type, the text, '|' and the first dataLength
  // body bytes.
  if (got.size() != 1 || got[0] != expected) std::abort();
  return 0;
}
