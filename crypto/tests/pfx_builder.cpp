/*
 * Assembles unencrypted PKCS#12 structures from DER templates and gets the integrity MAC from the
 * OpenSSL command line. The bag builders pair a payload with its type OID, and dataContent packs
 * bags into a data ContentInfo. makePfx joins ContentInfos into the authenticated safe, derives
 * the MAC key with the PKCS#12 KDF, takes the HMAC of the safe and writes the outer PFX. Each
 * template refers to its slot array by index, so the slot order must match the template.
 */
#include "pfx_builder.h"

#include <algorithm>
#include <cctype>

#include "openssl_runner.h"
#include "vumo/oid.h"

namespace vtest {

namespace {

// Keeps only hex-digit characters, lowercased, so spaces, colons and line breaks in OpenSSL's
// printed output drop out.
std::string hexOf(const Bytes& openssl) {
  std::string h;
  for (auto c : openssl) {
    if (std::isxdigit(c)) h += static_cast<char>(std::tolower(c));
  }
  return h;
}

}  // namespace

// Example: "ab" gives 00 61 00 62 00 00, and an empty string gives only the two zero bytes.
Bytes bmp(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(c));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Returns an empty string when openssl exits with a nonzero status.
std::string opensslKdf(const Bytes& password, const Bytes& salt, int iterations, int id, int length) {
  auto r = runOpenssl({"kdf", "-keylen", std::to_string(length), "-kdfopt", "digest:SHA1", "-kdfopt",
                       "hexpass:" + hex(password), "-kdfopt", "hexsalt:" + hex(salt), "-kdfopt",
                       "iter:" + std::to_string(iterations), "-kdfopt", "id:" + std::to_string(id), "PKCS12KDF"});
  return r.status == 0 ? hexOf(r.out) : std::string();
}

Bytes opensslHmacSha1(const std::string& hexKey, const Bytes& data) {
  TempDir dir;
  dir.write("data", data);
  auto r = runOpenssl({"mac", "-digest", "SHA1", "-macopt", "hexkey:" + hexKey, "-in", dir.file("data"), "HMAC"});
  return r.status == 0 ? unhex(hexOf(r.out)) : Bytes();
}

Bytes derEncode(const char* templ, const Vumo_slot* slots) {
  std::int32_t need = Vumo_derEncode(templ, nullptr, 0, slots);
  if (Vumo_derIsError(need) || need > 0) {
    return {};
  }
  // The sizing pass with no buffer reports the length negated, so -37 means 37 bytes to allocate;
  // a positive or error result gives empty bytes instead.
  Bytes out(static_cast<std::size_t>(-need));
  Vumo_derEncode(templ, out.data(), -need, slots);
  return out;
}

Bytes certBag(const Bytes& certDer) {
  Vumo_slot s[3] = {itemSlot(vumo::oid::kCertBag), itemSlot(vumo::oid::kX509Certificate), slotOf(certDer)};
  return derEncode("30(X[0+]A0(30(X[1+]A0(04[2]))))", s);
}

Bytes keyBag(const Bytes& pkcs8) {
  Vumo_slot s[2] = {itemSlot(vumo::oid::kKeyBag), slotOf(pkcs8)};
  return derEncode("30(X[0+]A0(X[1+]))", s);
}

Bytes secretBag(const Bytes& typeOidContent, const Bytes& value) {
  Vumo_slot s[3] = {itemSlot(vumo::oid::kSecretBag), slotOf(typeOidContent), slotOf(value)};
  return derEncode("30(X[0+]A0(30(06[1]A0(04[2]))))", s);
}

Bytes dataContent(const std::vector<Bytes>& bags) {
  Bytes all;
  for (const auto& b : bags) all.insert(all.end(), b.begin(), b.end());
  Vumo_slot s[2] = {itemSlot(vumo::oid::kData), slotOf(all)};
  return derEncode("30(X[0+]A0(04(30(*[1]))))", s);
}

Bytes makePfx(const std::vector<Bytes>& contentInfos, const Bytes& macCount, const std::string& password) {
  Bytes all;
  for (const auto& c : contentInfos) all.insert(all.end(), c.begin(), c.end());
  Vumo_slot a[1] = {slotOf(all)};
  Bytes authSafe = derEncode("30(*[0])", a);
  Bytes salt = unhex("1122334455667788");
  // One iteration, ID 3 (the PKCS#12 MAC-key purpose) and 20 bytes (the SHA-1 size); the iteration
  // count written into the PFX comes from macCount, not from this call.
  Bytes mac = opensslHmacSha1(opensslKdf(bmp(password), salt, 1, 3, 20), authSafe);
  Vumo_slot s[6] = {itemSlot(vumo::oid::kData), slotOf(authSafe), itemSlot(vumo::oid::kSha1), slotOf(mac),
                    slotOf(salt), slotOf(macCount, Vumo_derWriteBytes)};
  return derEncode("30(020103 30(X[0+]A0(04[1])) 30(30(30(X[2+]0500)04[3])04[4]02[5&]))", s);
}

}  // namespace vtest
