#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "context.h"
#include "plat/entropy.h"
#include "vumo/keys.h"
#include "vumo/rng.h"
#include "vumo/text.h"
#include "vumo/x509.h"

namespace wtlsc {

namespace {
struct ReasonEntry {
  int reason;
  const char* text;
};
constexpr ReasonEntry kReasons[] = {
    {WTLS_R_NONE, "no error"},
    {WTLS_R_SHUT_DOWN, "the session was shut down"},
    {WTLS_R_ALERT_RECEIVED, "the peer sent an alert"},
    {WTLS_R_RENEGOTIATE, "the peer asks for a new handshake"},
    {WTLS_R_WANT_READ, "a datagram is wanted"},
    {WTLS_R_WANT_WRITE, "the datagram could not be sent yet"},
    {WTLS_R_SEQUENCE_EXHAUSTED, "sequence numbers are running out"},
    {WTLS_R_DECODE, "a message could not be decoded"},
    {WTLS_R_UNEXPECTED_MESSAGE, "a message came out of order"},
    {WTLS_R_SUITE_REFUSED, "the server chose what was not offered"},
    {WTLS_R_NO_SERVER_KEY, "the server's certificate has no usable RSA key"},
    {WTLS_R_VERIFY_FAILED, "the server's certificate chain failed verification"},
    {WTLS_R_FINISHED_MISMATCH, "the server's Finished does not match"},
    {WTLS_R_KEY_EXCHANGE, "the key exchange failed"},
    {WTLS_R_SIGNING, "the certificate verify signature failed"},
    {WTLS_R_IO_FAILED, "the I/O object failed"},
    {WTLS_R_NO_SESSION, "the call needs a session in another state"},
    {WTLS_R_BAD_ARGUMENT, "a bad argument"},
    {WTLS_R_CERT_PARSE, "the certificate could not be parsed"},
    {WTLS_R_KEY_PARSE, "the private key could not be parsed"},
    {WTLS_R_NO_MEMORY, "out of memory"},
    {WTLS_R_CIPHER_LIST, "only RSA:3DES_CBC_EDE+SHA is offered"},
};
struct VerifyEntry {
  int problem;
  const char* text;
};
constexpr VerifyEntry kVerify[] = {
    {WTLS_V_OK, "ok"},
    {WTLS_V_BAD_SIGNATURE, "certificate signature failure"},
    {WTLS_V_NOT_YET_VALID, "certificate is not yet valid"},
    {WTLS_V_EXPIRED, "certificate has expired"},
    {WTLS_V_ISSUER_NOT_CA, "issuer is not a CA"},
    {WTLS_V_UNKNOWN_ISSUER, "unable to get issuer certificate"},
    {WTLS_V_TOO_DEEP, "certificate chain too long"},
    {WTLS_V_UNPARSABLE, "certificate could not be parsed"},
    {WTLS_V_NO_CERTIFICATE, "no certificate sent"},
};
const int kClientResources = 0;
}  // namespace

const char* reasonText(int reason) {
  for (const ReasonEntry& e : kReasons)
    if (e.reason == reason) return e.text;
  return "unknown reason";
}

const char* verifyText(int problem) {
  for (const VerifyEntry& e : kVerify)
    if (e.problem == problem) return e.text;
  return "unknown problem";
}

void R_LIB_CTX::debugLine(const char* format, ...) {
  if (!debug) return;
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n <= 0) return;
  std::size_t len = std::min<std::size_t>(std::size_t(n), sizeof line - 2);
  line[len++] = '\n';
  BIO_write(debug, line, int(len));
}

const void* WTLSC_client_resource_list() { return &kClientResources; }

int R_LIB_CTX_new(const void* resources, int, R_LIB_CTX** out) {
  if (!out) return WTLS_R_BAD_ARGUMENT;
  *out = nullptr;
  if (resources != &kClientResources) return WTLS_R_BAD_ARGUMENT;
  auto* lib = new (std::nothrow) R_LIB_CTX();
  if (!lib) return WTLS_R_NO_MEMORY;
  // A context of its own: its generator is seeded from collected system
  // entropy before anything draws from it.
  if (Vumo_ctxNew(&lib->crypto) != 0) {
    delete lib;
    return WTLS_R_NO_MEMORY;
  }
  *out = lib;
  return 0;
}

void R_LIB_CTX_free(R_LIB_CTX* lib) {
  if (!lib) return;
  Vumo_release(&lib->crypto);
  delete lib;
}

int R_LIB_CTX_set_debug(R_LIB_CTX* lib, int, BIO* out) {
  if (!lib) return WTLS_R_BAD_ARGUMENT;
  lib->debug = out;
  return 0;
}

int WTLS_CTX_new(R_LIB_CTX* lib, int, WTLS_CTX** out) {
  if (!out) return WTLS_R_BAD_ARGUMENT;
  *out = nullptr;
  if (!lib) return WTLS_R_BAD_ARGUMENT;
  auto* ctx = new (std::nothrow) WTLS_CTX();
  if (!ctx) return WTLS_R_NO_MEMORY;
  ctx->lib = lib;
  *out = ctx;
  return 0;
}

void WTLS_CTX_free(WTLS_CTX* ctx) {
  if (!ctx) return;
  for (StoreCert& c : ctx->store) wipe(c.der);
  Vumo_release(&ctx->privateKey);
  delete ctx;
}

void WTLS_CTX::random(std::uint8_t* out, std::size_t n) {
  std::lock_guard<std::mutex> g(lib->rngMutex);
  if (Vumo_rngRandom(lib->crypto->rng, out, static_cast<std::int32_t>(n)) < 0) {
    // The generator's continuous test failed: take the kernel's bytes rather
    // than anything predictable.
    plat::secureWipe(out, n);
    plat::osRandom(out, n);
  }
}

int WTLS_CTX_set_options(WTLS_CTX* ctx, std::uint32_t options) {
  if (!ctx) return WTLS_R_BAD_ARGUMENT;
  ctx->options = options;
  return 0;
}
std::uint32_t WTLS_CTX_get_options(const WTLS_CTX* ctx) { return ctx ? ctx->options : 0; }

int WTLS_CTX_seed(WTLS_CTX* ctx, const std::uint8_t* bytes, int length) {
  if (!ctx || !bytes || length <= 0) return ctx ? ctx->fail(WTLS_ERROR_USAGE, WTLS_R_BAD_ARGUMENT) : WTLS_R_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(ctx->lib->rngMutex);
  // Mixed into a pool that entropy already filled: the bytes add, never replace.
  Vumo_rngSeed(ctx->lib->crypto->rng, bytes, length);
  return 0;
}

int WTLS_CTX_set_verify_depth(WTLS_CTX* ctx, int depth) {
  if (!ctx || depth < 0) return WTLS_R_BAD_ARGUMENT;
  ctx->verifyDepth = depth;
  return 0;
}
int WTLS_CTX_set_verify_flags(WTLS_CTX* ctx, std::uint32_t flags) {
  if (!ctx) return WTLS_R_BAD_ARGUMENT;
  ctx->verifyFlags = flags;
  return 0;
}
int WTLS_CTX_set_verify_cb(WTLS_CTX* ctx, WTLS_verify_cb callback, void* arg) {
  if (!ctx) return WTLS_R_BAD_ARGUMENT;
  ctx->verifyCallback = callback;
  ctx->verifyArg = arg;
  return 0;
}
int WTLS_CTX_set_verify_mode(WTLS_CTX* ctx, int mode) {
  if (!ctx || (mode != WTLS_VERIFY_NONE && mode != WTLS_VERIFY_PEER)) return WTLS_R_BAD_ARGUMENT;
  ctx->verifyMode = mode;
  return 0;
}

int WTLS_CTX_set_cipher_list(WTLS_CTX* ctx, const char* list) {
  if (!ctx) return WTLS_R_BAD_ARGUMENT;
  if (!list || std::strcmp(list, "RSA:3DES_CBC_EDE+SHA") != 0) return ctx->fail(WTLS_ERROR_USAGE, WTLS_R_CIPHER_LIST);
  return 0;
}

R_CERT_CTX* WTLS_CTX_get_cert_ctx(WTLS_CTX* ctx, int kind) { return ctx && kind == 1 ? &ctx->certCtx : nullptr; }
R_PKEY_CTX* WTLS_CTX_get_pkey_ctx(WTLS_CTX* ctx, int kind) { return ctx && kind == 6 ? &ctx->pkeyCtx : nullptr; }
int WTLS_CTX_get_error(const WTLS_CTX* ctx) { return ctx ? ctx->error : WTLS_ERROR_USAGE; }
int WTLS_CTX_get_error_reason(const WTLS_CTX* ctx) { return ctx ? ctx->reason : WTLS_R_BAD_ARGUMENT; }

namespace {
Bytes drain(BIO* in) {
  Bytes all;
  std::uint8_t chunk[1024];
  int n;
  while ((n = BIO_read(in, chunk, sizeof chunk)) > 0) all.insert(all.end(), chunk, chunk + n);
  plat::secureWipe(chunk, sizeof chunk);
  return all;
}
}  // namespace

int R_CERT_read_bio(BIO* in, R_CERT_CTX* cctx, R_CERT** out, int format, int) {
  if (!in || !cctx || !out || format != 1) return WTLS_R_BAD_ARGUMENT;
  *out = nullptr;
  Bytes der = drain(in);
  void* probe = nullptr;
  if (der.empty() ||
      Vumo_certDecode(&probe, cctx->owner->lib->crypto, der.data(), static_cast<std::int32_t>(der.size())) != 0)
    return cctx->owner->fail(WTLS_ERROR_PROTOCOL, WTLS_R_CERT_PARSE);
  Vumo_release(&probe);
  auto* cert = new (std::nothrow) R_CERT{std::move(der)};
  if (!cert) return WTLS_R_NO_MEMORY;
  *out = cert;
  return 0;
}

void R_CERT_free(R_CERT* cert) {
  if (!cert) return;
  wipe(cert->der);
  delete cert;
}

int WTLS_CTX_add_cert(WTLS_CTX* ctx, R_CERT* cert, int usage, int) {
  if (!ctx || !cert || (usage != WTLS_USAGE_OWN && usage != WTLS_USAGE_ROOT && usage != WTLS_USAGE_CA)) {
    R_CERT_free(cert);
    return ctx ? ctx->fail(WTLS_ERROR_USAGE, WTLS_R_BAD_ARGUMENT) : WTLS_R_BAD_ARGUMENT;
  }
  ctx->store.push_back({std::move(cert->der), usage});
  R_CERT_free(cert);
  return 0;
}

int R_PKEY_read_bio(BIO* in, R_PKEY_CTX* kctx, R_PKEY** out, int type, int format) {
  if (!in || !kctx || !out || type != 6 || format != 2) return WTLS_R_BAD_ARGUMENT;
  *out = nullptr;
  Bytes pem = drain(in);
  // PEM: the base64 between the BEGIN and END lines, PKCS#8 or PKCS#1.
  std::string text(pem.begin(), pem.end());
  wipe(pem);
  int rc = WTLS_R_KEY_PARSE;
  const std::size_t begin = text.find("-----BEGIN ");
  const std::size_t bodyStart = begin == std::string::npos ? begin : text.find('\n', begin);
  const std::size_t end = text.find("-----END ");
  if (bodyStart != std::string::npos && end != std::string::npos && end > bodyStart) {
    std::string b64;
    for (std::size_t i = bodyStart; i < end; ++i)
      if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ') b64.push_back(text[i]);
    Bytes der(b64.size());
    const std::int32_t n = Vumo_base64Decode(b64.data(),
                                             static_cast<std::int32_t>(b64.size()), der.data());
    void* key = nullptr;
    if (n > 0) {
      const bool pkcs8 = text.compare(begin, 27, "-----BEGIN PRIVATE KEY-----") == 0;
      if (Vumo_keyImport(&key, kctx->owner->lib->crypto, pkcs8 ? VUMO_KEY_PKCS8 : VUMO_KEY_RSA_PRIVATE, der.data(),
                         n) == 0) {
        if (Vumo_isType(key, &Vumo_typeRsaPrivate)) {
          auto* k = new (std::nothrow) R_PKEY{key};
          if (k) {
            *out = k;
            rc = 0;
          } else {
            Vumo_release(&key);
            rc = WTLS_R_NO_MEMORY;
          }
        } else {
          Vumo_release(&key);
        }
      }
    }
    plat::secureWipe(b64.data(), b64.size());
    wipe(der);
  }
  plat::secureWipe(text.data(), text.size());
  if (rc != 0) kctx->owner->fail(WTLS_ERROR_PROTOCOL, rc);
  return rc;
}

void R_PKEY_free(R_PKEY* key) {
  if (!key) return;
  Vumo_release(&key->key);
  delete key;
}

int WTLS_CTX_add_private_key(WTLS_CTX* ctx, R_PKEY* key, int) {
  if (!ctx || !key) {
    R_PKEY_free(key);
    return ctx ? ctx->fail(WTLS_ERROR_USAGE, WTLS_R_BAD_ARGUMENT) : WTLS_R_BAD_ARGUMENT;
  }
  Vumo_release(&ctx->privateKey);
  ctx->privateKey = key->key;
  key->key = nullptr;
  R_PKEY_free(key);
  return 0;
}

}  // namespace wtlsc
