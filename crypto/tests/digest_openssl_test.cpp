// Random messages digested here and by OpenSSL's command line in the same run.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "vumo/digest/md_engine.h"
#include "digest_algorithms.h"
#include "test_support.h"

namespace {

using namespace cryptotest;

TEST(DigestOpenSsl, RandomMessagesMatch) {
  TempDir dir;
  // A fixed seed gives the same messages in every run, so a mismatch can be reproduced.
  std::mt19937 rng(20261214);
  // The lengths cross the padding edges of 64-byte blocks (55/56, 63/64/65) and of 128-byte blocks
  // (111/112, 119/120, 127/128/129), plus multi-block sizes.
  const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000, 4095, 8192, 65537, 300001};
  std::vector<std::string> files;
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    std::vector<std::uint8_t> m(lengths[i]);
    for (auto& b : m) b = static_cast<std::uint8_t>(rng());
    std::string name = (dir.path / ("m" + std::to_string(i))).string();
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size()));
    files.push_back(name);
    messages.push_back(std::move(m));
  }
  for (const char* alg : {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(alg);
    const DigestAlgorithm* a = findDigest(alg);
    // One openssl run digests every file. With -r each output line is the hex digest then the file
    // name, in argument order.
    std::vector<std::string> argv = {"openssl", "dgst", std::string("-") + alg, "-r"};
    argv.insert(argv.end(), files.begin(), files.end());
    RunResult r = run(argv);
    ASSERT_EQ(r.status, 0) << "openssl dgst failed";
    std::istringstream lines(r.out);
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string expected, rest;
      lines >> expected;
      // Only the first word, the digest, is kept; the rest of the line is dropped.
      std::getline(lines, rest);
      // Each message is checked with the SHA instructions both refused and allowed, so both code
      // paths must agree with OpenSSL.
      for (bool hw : {false, true}) {
        vumo::setShaExtensionsAllowed(hw);
        std::uint8_t out[64];
        ASSERT_EQ(a->digest(nullptr, messages[i].data(), messages[i].size(), out), static_cast<std::int32_t>(a->length));
        EXPECT_EQ(toHex(out, a->length), expected) << "length " << messages[i].size();
      }
      // Restored so later tests run with the default.
      vumo::setShaExtensionsAllowed(true);
    }
  }
}

}  // namespace
