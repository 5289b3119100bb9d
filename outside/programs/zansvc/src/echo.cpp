/*
 * Checks the outcome of an echo test and reads the packets for one. echoDifference walks the sent
 * and returned lists side by side up to the longer one and names the first mismatch by its 1-based
 * packet number, or returns an empty string when all match. parseHexPackets turns text with one
 * hex packet per line into byte strings, all or nothing.
 */
#include "zansvc/echo.h"

#include "zansvc/core.h"

namespace zansvc {

std::string echoDifference(const std::vector<std::string>& sent, const std::vector<std::string>& back) {
  for (std::size_t i = 0; i < sent.size() || i < back.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (i >= back.size()) return "packet " + n + " did not come back";
    if (i >= sent.size()) return "packet " + n + " came back but was not sent: " + printable(back[i]);
    if (back[i] != sent[i]) {
      return "packet " + n + " came back as " + std::to_string(back[i].size()) + " bytes: " + printable(back[i]);
    }
  }
  return {};
}

// Each line, with a trailing CR dropped, must hold an even number of hex digits in either case and
// at most maxBytes bytes. A blank line gives an empty packet, and a final newline adds none:
// "0aFF\r\n" gives one packet of bytes 0x0A 0xFF. On the first bad line, packets is left as it
// was.
bool parseHexPackets(const std::string& text, std::size_t maxBytes, std::vector<std::string>& packets,
                     std::string* error) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::string> out;
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string bytes;
    bool ok = line.size() % 2 == 0 && line.size() / 2 <= maxBytes;
    for (std::size_t i = 0; ok && i < line.size(); i += 2) {
      const int hi = digit(line[i]);
      const int lo = digit(line[i + 1]);
      ok = hi >= 0 && lo >= 0;
      bytes += static_cast<char>(hi * 16 + lo);
    }
    if (!ok) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": not a packet in hex";
      return false;
    }
    out.push_back(std::move(bytes));
  }
  packets = std::move(out);
  return true;
}

}  // namespace zansvc
