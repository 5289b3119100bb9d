// Diffie-Hellman: the exported API's two sides agree, keys agree with
// OpenSSL's derivation for the same numbers, and peer values are checked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vumo/dsa/group_key.h"
#include "handles.h"
#include "openssl_runner.h"
#include "vumo/cipher.h"
#include "vumo/dh.h"
#include "vumo/dsa.h"
#include "vumo/rng.h"

namespace vtest {
namespace {

// With an empty peer the call gets a null pointer and returns the key's own public value, which
// the tests pass to the other side. Either way the output must fill Vumo_keySize bytes.
Bytes compute(void* key, const Bytes& peer) {
  Bytes out(static_cast<size_t>(Vumo_keySize(key)));
  int32_t n = Vumo_dhCompute(key, peer.empty() ? nullptr : peer.data(), static_cast<int32_t>(peer.size()), out.data());
  EXPECT_EQ(n, static_cast<int32_t>(out.size()));
  return out;
}

// Each side derives a secret from the other's 128-byte public value, and both must get the same
// 128-byte secret. The peer value 1 fails with 325.
TEST(Dh, ExportedApiBothSidesAgree) {
  eCryptoDHContext_t *a = nullptr, *b = nullptr;
  uint8_t *ya = nullptr, *yb = nullptr;
  uint16_t la = 0, lb = 0;
  ASSERT_EQ(eCryptoDHInit(&a, &ya, &la), 0u);
  ASSERT_EQ(eCryptoDHInit(&b, &yb, &lb), 0u);
  EXPECT_EQ(la, 128);
  EXPECT_EQ(lb, 128);
  uint8_t *sa = nullptr, *sb = nullptr;
  uint16_t na = 0, nb = 0;
  ASSERT_EQ(eCryptoDHDerive(a, yb, lb, &sa, &na), 0u);
  ASSERT_EQ(eCryptoDHDerive(b, ya, la, &sb, &nb), 0u);
  EXPECT_EQ(na, 128);
  EXPECT_EQ(hex(sa, na), hex(sb, nb));
  // A trivial peer value fails the derivation.
  Bytes one(128, 0);
  one[127] = 1;
  uint8_t* s = nullptr;
  uint16_t n = 0;
  EXPECT_EQ(eCryptoDHDerive(a, one.data(), 128, &s, &n), 325u);
  ::operator delete(sa);
  ::operator delete(sb);
  std::free(ya);
  std::free(yb);
  eCryptoDHExit(reinterpret_cast<eCryptoDHContext_t**>(a));
  eCryptoDHExit(reinterpret_cast<eCryptoDHContext_t**>(b));
}

TEST(Dh, EveryGroupAndGeneratedParametersAgree) {
  Ctx ctx;
  for (int32_t id : {-1, -2, -3, 512}) {
    SCOPED_TRACE(id);
    Obj params, a, b;
    ASSERT_EQ(Vumo_dhNewParams(&params.h, ctx.c, id), 0);
    ASSERT_EQ(Vumo_dhNewKey(&a.h, ctx.c, params.h, id), 0);
    ASSERT_EQ(Vumo_dhNewKey(&b.h, ctx.c, params.h, id), 0);
    // Fixed groups -1, -2 and -3 give 64, 128 and 256 bytes (64 << (-id - 1)), and the generated
    // 512 entry expects 64 bytes.
    EXPECT_EQ(Vumo_keySize(a.h), id < 0 ? 64 << (-id - 1) : 64);
    // Each side raises the other's public value, and the two secrets must match.
    EXPECT_EQ(hex(compute(a.h, compute(b.h, {}))), hex(compute(b.h, compute(a.h, {}))));
  }
  Obj bad;
  EXPECT_EQ(Vumo_dhNewParams(&bad.h, ctx.c, -4), VUMO_E_ARGUMENT);
}

TEST(Dh, PeerValuesOutsideTwoToPMinusTwoAreRefused) {
  Ctx ctx;
  Obj key;
  ASSERT_EQ(Vumo_dhNewKey(&key.h, ctx.c, nullptr, -2), 0);
  // Rebuilds the 128-byte modulus of group -2: all 0xFF except the final ef 51 27, so subtracting
  // 1 or 2 from the last byte needs no borrow.
  Bytes p(128, 0xFF);
  p[125] = 0xEF, p[126] = 0x51, p[127] = 0x27;
  Bytes pm1 = p, pm2 = p;
  pm1[127] -= 1;
  pm2[127] -= 2;
  Bytes out(128);
  struct Row {
    const char* what;
    Bytes peer;
    int32_t expect;
  };
  // Accepted peers lie in [2, p - 2]. Shorter big-endian inputs such as {2} are allowed, while 129
  // bytes exceed the modulus length.
  const Row rows[] = {{"0", Bytes(128, 0), VUMO_E_ARGUMENT},
                      {"1", Bytes{1}, VUMO_E_ARGUMENT},
                      {"p - 1", pm1, VUMO_E_ARGUMENT},
                      {"p", p, VUMO_E_ARGUMENT},
                      {"129 bytes", Bytes(129, 1), VUMO_E_ARGUMENT},
                      {"2", Bytes{2}, 128},
                      {"p - 2", pm2, 128}};
  for (const auto& r : rows) {
    EXPECT_EQ(Vumo_dhCompute(key.h, r.peer.data(), static_cast<int32_t>(r.peer.size()), out.data()), r.expect)
        << r.what;
  }
  // A context handle is not a DH key, so the call gives VUMO_E_TYPE.
  EXPECT_EQ(Vumo_dhCompute(ctx.c, nullptr, 0, out.data()), VUMO_E_TYPE);
}

// PKCS#8 and SubjectPublicKeyInfo of a DH key (PKCS#3 parameters p, g) for
// asn1parse -genconf.
std::string dhKeyConf(bool priv, const Bytes& p, const Bytes& value) {
  // The private form puts the exponent in an OCTET STRING wrapper after version 0, and the public
  // form puts the public value in a BIT STRING wrapper.
  std::string s = priv ? "asn1=SEQUENCE:pk\n[pk]\nv=INTEGER:0\nalg=SEQUENCE:alg\nkey=OCTWRAP,INTEGER:0x" +
                             hex(value) + "\n"
                       : "asn1=SEQUENCE:pk\n[pk]\nalg=SEQUENCE:alg\nkey=BITWRAP,INTEGER:0x" + hex(value) + "\n";
  return s + "[alg]\noid=OID:dhKeyAgreement\nparams=SEQUENCE:params\n[params]\np=INTEGER:0x" + hex(p) +
         "\ng=INTEGER:7\n";
}

TEST(Dh, AgreesWithOpensslDerivationForTheSameKeys) {
  Ctx ctx;
  Obj a, b;
  ASSERT_EQ(Vumo_dhNewKey(&a.h, ctx.c, nullptr, -2), 0);
  ASSERT_EQ(Vumo_dhNewKey(&b.h, ctx.c, nullptr, -2), 0);
  Bytes p(128), x(20);
  // Exports a's modulus and its 20-byte private exponent, five words long, so OpenSSL can rebuild
  // the same key.
  Vumo_bnToBytes(p.data(), 128, a.body().p(), a.body().pWords);
  Vumo_bnToBytes(x.data(), 20, a.body().x, 5);
  Bytes yb = compute(b.h, {});
  TempDir t;
  t.write("a.cnf", dhKeyConf(true, p, x));
  t.write("b.cnf", dhKeyConf(false, p, yb));
  for (const char* f : {"a", "b"}) {
    ToolResult r = runOpenssl({"asn1parse", "-genconf", t.file(std::string(f) + ".cnf"), "-out",
                               t.file(std::string(f) + ".der"), "-noout"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ToolResult d = runOpenssl({"pkeyutl", "-derive", "-keyform", "DER", "-inkey", t.file("a.der"), "-peerform", "DER",
                             "-peerkey", t.file("b.der")});
  ASSERT_EQ(d.status, 0) << d.err;
  Bytes ours = compute(a.h, yb);
  // OpenSSL leaves out leading zero bytes; ours pads to the modulus length.
  size_t lead = 0;
  while (lead < ours.size() && ours[lead] == 0) ++lead;
  EXPECT_EQ(hex(d.out), hex(Bytes(ours.begin() + static_cast<long>(lead), ours.end())));
}

TEST(Dh, KeySizes) {
  Ctx ctx;
  // A null handle reports 0 and a context handle gives VUMO_E_ARGUMENT. The AES key created with
  // last argument 24 reports a size of 24.
  EXPECT_EQ(Vumo_keySize(nullptr), 0);
  EXPECT_EQ(Vumo_keySize(ctx.c), VUMO_E_ARGUMENT);
  void* aes = nullptr;
  uint8_t k[32] = {};
  ASSERT_EQ(Vumo_aesNewKey(&aes, ctx.c, 0, k, 16, 24), 0);
  EXPECT_EQ(Vumo_keySize(aes), 24);
  Vumo_release(&aes);
}

}  // namespace
}  // namespace vtest
