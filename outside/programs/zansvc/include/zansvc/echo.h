#pragma once
// The core's check of an echo run: what came back must be what was sent,
// in order, each packet once, byte for byte.
#include <string>
#include <vector>

namespace zansvc {

// The first difference, as a line for a person; empty when there is none.
std::string echoDifference(const std::vector<std::string>& sent, const std::vector<std::string>& back);

// Packets from hex text, one a line: pairs of hex digits (either case), an
// empty line a packet of no bytes, a final line without a line feed taken
// too. False with *error naming the line when a line is not hex or is
// longer than maxBytes.
bool parseHexPackets(const std::string& text, std::size_t maxBytes, std::vector<std::string>& packets,
                     std::string* error);

}  // namespace zansvc
