/*
 * Recomputes WTLS cryptography through OpenSSL's command line, using vtest::runOpenssl to run each
 * command with optional standard input and collect its output. PRF, HMAC and SHA-1 results are
 * parsed from the hex the tool prints. 3DES decryption returns the raw bytes, with no padding
 * removed.
 */
#include "oracle.h"

#include <gtest/gtest.h>

#include <cctype>

namespace wtlsc::oracle {

Bytes hexOutput(const vtest::ToolResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  // The first word: "AB:CD:..." or "abcd... *stdin".
  std::string h;
  // Leading whitespace is skipped, and the first word ends at the next whitespace. For example,
  // "AB:CD *stdin" gives "ABCD", which becomes the bytes 0xAB 0xCD.
  for (std::uint8_t c : r.out) {
    if (std::isspace(c)) {
      if (!h.empty()) break;
      continue;
    }
    if (c != ':') h.push_back(static_cast<char>(c));
  }
  return vtest::unhex(h);
}

Bytes prf(View secret, const std::string& label, View seed, std::size_t length) {
  // The label is passed as the first seed and the bytes as the second, so the PRF sees the label
  // followed by the seed.
  return hexOutput(vtest::runOpenssl({"kdf", "-keylen", std::to_string(length), "-kdfopt", "digest:SHA1", "-kdfopt",
                                      "hexsecret:" + hex(secret), "-kdfopt", "seed:" + label, "-kdfopt",
                                      "hexseed:" + hex(seed), "TLS1-PRF"}));
}

Bytes hmacSha1(View key, View data) {
  return hexOutput(vtest::runOpenssl({"mac", "-digest", "SHA1", "-macopt", "hexkey:" + hex(key), "HMAC"},
                                     Bytes(data.begin(), data.end())));
}

Bytes des3CbcDecrypt(View key, View iv, View data) {
  // -nopad keeps the output the same length as the ciphertext, so the caller can split off the MAC
  // and any padding itself.
  vtest::ToolResult r = vtest::runOpenssl({"enc", "-d", "-des-ede3-cbc", "-nopad", "-K", hex(key), "-iv", hex(iv)},
                                          Bytes(data.begin(), data.end()));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

Bytes sha1(View data) {
  return hexOutput(vtest::runOpenssl({"dgst", "-sha1", "-r"}, Bytes(data.begin(), data.end())));
}

}  // namespace wtlsc::oracle
