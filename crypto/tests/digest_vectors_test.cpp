// The published vectors, run through every path: one-shot, buffered in
// uneven pieces, and (where the processor has them) with and without the SHA
// instructions.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "vumo/digest/md_engine.h"
#include "digest_algorithms.h"
#include "test_support.h"

namespace {

using namespace cryptotest;

// One line of the vector file. The message is text repeated count times. longCase marks lines
// written with "long", which only the buffered path runs.
struct Vector {
  std::string algorithm;
  std::string text;
  std::uint64_t count;
  bool longCase;
  std::string expected;
};

std::vector<Vector> loadVectors() {
  std::ifstream in(dataFile("digest_vectors.txt"));
  std::vector<Vector> v;
  // Captures the algorithm, an optional "repeat N" or "long N", the quoted text (no quotes
  // inside), and lowercase hex. For example, sha1 repeat 3 "ab" followed by hex gives text "ab",
  // count 3 and longCase false.
  std::regex row(R"re((\w+)\s+(?:(repeat|long)\s+(\d+)\s+)?"([^"]*)"\s+([0-9a-f]+))re");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      ADD_FAILURE() << "bad vector line: " << line;
      continue;
    }
    // Without repeat or long, count is 1.
    v.push_back({m[1], m[4], m[3].matched ? std::stoull(m[3]) : 1, m[2] == "long", m[5]});
  }
  return v;
}

// Feeds the message through the buffered digest in pieces of changing size.
std::string bufferedDigest(const DigestAlgorithm& a, const Vector& v) {
  Vumo_digest d;
  EXPECT_EQ(Vumo_digestInit(&d, nullptr, a.create, a.digest), 0);
  std::string chunk;
  while (!v.text.empty() && chunk.size() < 4096) chunk += v.text;
  std::uint64_t remaining = v.text.size() * v.count;
  std::size_t pos = 0;
  std::size_t step = 1;
  while (remaining > 0) {
    // The chunk starts at a copy boundary, so reading from pos % text.size() continues the
    // repeated message. The piece is capped by remaining, the current step and the bytes left in
    // the chunk.
    std::size_t n = std::min<std::uint64_t>({remaining, step, chunk.size() - pos % v.text.size()});
    std::size_t off = pos % v.text.size();
    EXPECT_EQ(Vumo_digestUpdate(&d, reinterpret_cast<const std::uint8_t*>(chunk.data() + off), n), 0);
    pos += n;
    remaining -= n;
    // The step sizes run 1, 8, 57, 400, 801, 608 and so on, giving uneven pieces that land across
    // block edges.
    step = step * 7 % 1000 + 1;
  }
  std::uint8_t out[VUMO_DIGEST_MAX_LENGTH];
  EXPECT_EQ(Vumo_digestFinal(&d, out), static_cast<std::int32_t>(a.length));
  Vumo_digestFree(&d);
  return toHex(out, a.length);
}

std::string oneShotDigest(const DigestAlgorithm& a, const Vector& v) {
  std::string msg;
  // The whole message is built in memory, which is why long cases skip this path.
  msg.reserve(v.text.size() * v.count);
  for (std::uint64_t i = 0; i < v.count; ++i) msg += v.text;
  std::uint8_t out[VUMO_DIGEST_MAX_LENGTH];
  EXPECT_EQ(a.digest(nullptr, reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size(), out),
            static_cast<std::int32_t>(a.length));
  return toHex(out, a.length);
}

void runVectors(bool allowShaInstructions, bool shaInstructionAlgorithmsOnly) {
  vumo::setShaExtensionsAllowed(allowShaInstructions);
  auto vectors = loadVectors();
  // Fewer than 35 loaded lines means the file was not found or was cut short.
  ASSERT_GE(vectors.size(), 35u);
  for (const auto& v : vectors) {
    const DigestAlgorithm* a = findDigest(v.algorithm);
    ASSERT_NE(a, nullptr) << v.algorithm;
    if (v.longCase && kSlowBuild) continue;
    // The rfind at position 0 is a prefix test: only names starting with sha1 or sha2 run here.
    if (shaInstructionAlgorithmsOnly && v.algorithm.rfind("sha1", 0) != 0 && v.algorithm.rfind("sha2", 0) != 0) continue;
    SCOPED_TRACE(v.algorithm + " \"" + v.text.substr(0, 16) + "\" x" + std::to_string(v.count));
    if (!v.longCase) {
      EXPECT_EQ(oneShotDigest(*a, v), v.expected);
    }
    if (a->create != nullptr) {
      EXPECT_EQ(bufferedDigest(*a, v), v.expected);
    }
    // A long case on an algorithm with no creating function ran no path at all, so it is reported
    // as a failure.
    if (a->create == nullptr && v.longCase) ADD_FAILURE() << "long cases need a creating function";
  }
  // Restored so later tests run with the instructions allowed.
  vumo::setShaExtensionsAllowed(true);
}

TEST(DigestVectors, PortableCode) { runVectors(false, false); }

TEST(DigestVectors, ShaInstructions) {
  // The instruction path is checked only on processors that have it.
  if (!vumo::shaExtensionsAvailable()) GTEST_SKIP() << "processor has no SHA instructions";
  runVectors(true, true);
}

}  // namespace
