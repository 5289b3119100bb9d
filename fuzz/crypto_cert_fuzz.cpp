// Feeds arbitrary bytes to the certificate decoder, and whatever decodes to
// the name texts, the issuer check against itself and the key export.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto_fuzz.h"
#include "vumo/keys.h"
#include "vumo/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto n = static_cast<std::int32_t>(size);
  void* cert = nullptr;
  if (Vumo_certDecode(&cert, context(), data, n) == 0) {
    char text[256];
    std::int32_t length = 0;
    const std::uint8_t* name = Vumo_certSubject(cert, &length);
    std::int32_t t = Vumo_nameToText(name, length, text, sizeof text);
    check(t < 0 || std::strlen(text) < sizeof text);
    name = Vumo_certIssuer(cert, &length);
    Vumo_nameToText(name, length, text, sizeof text);
    Vumo_certCheckIssuer(cert, cert);
    std::uint8_t out[4096];
    Vumo_keyExport(Vumo_certPublicKey(cert), VUMO_KEY_SPKI, out, sizeof out);
    const std::uint8_t* der = Vumo_certDer(cert, &length);
    check(length > 0 && length <= n && std::memcmp(der, data, static_cast<std::size_t>(length)) == 0);
    Vumo_release(&cert);
  }
  check(cert == nullptr);
  // The same bytes as a bare name, a key and a signed structure.
  char text[64];
  Vumo_nameToText(data, n, text, sizeof text);
  void* key = nullptr;
  for (std::int32_t kind = 1; kind <= 7; ++kind) {
    if (Vumo_keyImport(&key, context(), kind, data, n) == 0) {
      std::uint8_t out[2048];
      Vumo_keyExport(key, VUMO_KEY_PKCS8, out, sizeof out);
      Vumo_release(&key);
    }
  }
  return 0;
}
