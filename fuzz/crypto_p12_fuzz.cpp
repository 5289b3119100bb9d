// Feeds arbitrary bytes to the PKCS#12 parser with a fixed password; when
// the input starts with a byte below 0x30 it is first wrapped into a PFX
// whose MAC holds for that password, so the fuzzer reaches the contents.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto_fuzz.h"
#include "vumo/der.h"
#include "vumo/oid.h"
#include "vumo/p12.h"
#include "vumo/x509.h"

namespace {

const std::uint8_t kPassword[] = {0, 'p', 0, 'w', 0, 0};
const std::uint8_t kSalt[] = {1, 2, 3, 4, 5, 6, 7, 8};

// PFX { 3, data { authSafe }, MacData { sha1, HMAC, salt, 1 } }.
std::vector<std::uint8_t> wrap(const std::uint8_t* data, std::size_t size) {
  std::uint8_t mac[20];
  Vumo_p12Kdf(mac, 20, 1, 3, kPassword, sizeof kPassword, kSalt, sizeof kSalt, data, static_cast<std::int32_t>(size));
  Vumo_slot s[5] = {};
  s[0] = {0, 2 + vumo::oid::kData[1], vumo::oid::kData, nullptr};
  s[1] = {0, static_cast<std::int32_t>(size), data, nullptr};
  s[2] = {0, 2 + vumo::oid::kSha1[1], vumo::oid::kSha1, nullptr};
  s[3] = {0, 20, mac, nullptr};
  s[4] = {0, sizeof kSalt, kSalt, nullptr};
  std::vector<std::uint8_t> out(size + 256);
  std::int32_t start = Vumo_derEncode("30(020103 30(X[0+]A0(04[1])) 30(30(30(X[2+]0500)04[3])04[4]020101))",
                                      out.data(), static_cast<std::int32_t>(out.size()), s);
  check(start >= 0);
  return std::vector<std::uint8_t>(out.begin() + start, out.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) {
    return 0;
  }
  std::vector<std::uint8_t> pfx;
  if (size > 0 && data[0] < 0x30) {
    pfx = wrap(data + 1, size - 1);
  } else {
    pfx.assign(data, data + size);
  }
  void* store = nullptr;
  std::int32_t rc = Vumo_p12Parse(&store, context(), pfx.data(), static_cast<std::int32_t>(pfx.size()), kPassword,
                                  sizeof kPassword);
  if (rc == 0) {
    void* certs[64];
    std::int32_t n = Vumo_storeCertificates(store, certs, 64);
    check(n >= 0);
    for (std::int32_t i = 0; i < n && i < 64; ++i) {
      // Issuer chains end.
      void* c = certs[i];
      for (int steps = 0; c != nullptr && Vumo_certIssuerCert(c) != c; ++steps) {
        check(steps <= n);
        c = Vumo_certIssuerCert(c);
      }
    }
    Vumo_release(&store);
  }
  check(store == nullptr);
  return 0;
}
