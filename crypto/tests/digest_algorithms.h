#pragma once
// The digest algorithms as the tests see them: one row per algorithm.
#include <cstring>
#include <string>

#include "vumo/digest.h"

namespace cryptotest {

struct DigestAlgorithm {
  const char* name;       // as in the vector file and OpenSSL's command line
  Vumo_newFn create;      // null for the one-shot digests
  Vumo_digestFn digest;
  std::uint32_t length;
  std::uint32_t block;
};

inline const DigestAlgorithm kDigests[] = {
    {"md2", &Vumo_md2New, &Vumo_md2Digest, 16, 16},
    {"md5", &Vumo_md5New, &Vumo_md5Digest, 16, 64},
    {"sha1", &Vumo_sha1New, &Vumo_sha1Digest, 20, 64},
    {"sha224", nullptr, &Vumo_sha224Digest, 28, 64},
    {"sha256", nullptr, &Vumo_sha256Digest, 32, 64},
    {"sha384", &Vumo_sha384New, &Vumo_sha384Digest, 48, 128},
    {"sha512", &Vumo_sha512New, &Vumo_sha512Digest, 64, 128},
};

inline const DigestAlgorithm* findDigest(const std::string& name) {
  for (const auto& d : kDigests)
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace cryptotest
