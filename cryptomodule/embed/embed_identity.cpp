// Build step: writes the module's identity source from three DER
// certificates. The authority's certificate is embedded whole; the
// authority's Name is its subject and each role's Name is the subject of the
// role's certificate, so the Names cannot disagree with the certificates.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vumo/object.h"
#include "vumo/rng.h"
#include "vumo/x509.h"

namespace {

std::vector<std::uint8_t> readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeArray(std::FILE* out, const char* name, const std::uint8_t* p, std::int32_t n) {
  std::fprintf(out, "const std::uint8_t %s[] = {", name);
  for (std::int32_t i = 0; i < n; ++i) std::fprintf(out, "%s0x%02x,", i % 16 ? "" : "\n    ", p[i]);
  std::fprintf(out, "\n};\nconst Blob %sBlob{%s, sizeof %s};\n\n", name, name, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s authority.der user.der officer.der out.cpp\n", argv[0]);
    return 2;
  }
  Vumo_ctx* ctx = nullptr;
  if (Vumo_ctxNew(&ctx) < 0) return 1;
  std::vector<std::uint8_t> der[3];
  void* certs[3] = {};
  int status = 0;
  for (int i = 0; i < 3 && status == 0; ++i) {
    der[i] = readAll(argv[1 + i]);
    if (der[i].empty() ||
        Vumo_certDecode(&certs[i], ctx, der[i].data(), static_cast<std::int32_t>(der[i].size())) < 0) {
      std::fprintf(stderr, "%s: not a DER certificate\n", argv[1 + i]);
      status = 1;
    } else if (i > 0 && Vumo_certCheckIssuer(certs[0], certs[i]) != 1) {
      std::fprintf(stderr, "%s: not issued by %s\n", argv[1 + i], argv[1]);
      status = 1;
    }
  }
  if (status == 0) {
    std::FILE* out = std::fopen(argv[4], "w");
    if (out == nullptr) {
      status = 1;
    } else {
      std::int32_t n = 0;
      std::fprintf(out, "// Generated from the deployment's certificates; do not edit.\n"
                        "#include \"identity.h\"\n\nnamespace kpt::identity {\nnamespace {\n\n");
      const std::uint8_t* p = Vumo_certDer(certs[0], &n);
      writeArray(out, "authorityCert", p, n);
      p = Vumo_certSubject(certs[0], &n);
      writeArray(out, "authorityName", p, n);
      p = Vumo_certSubject(certs[1], &n);
      writeArray(out, "userName", p, n);
      p = Vumo_certSubject(certs[2], &n);
      writeArray(out, "officerName", p, n);
      std::fprintf(out, "}  // namespace\n\n"
                        "Blob authorityCertificate() { return authorityCertBlob; }\n"
                        "Blob authorityName() { return authorityNameBlob; }\n"
                        "Blob userName() { return userNameBlob; }\n"
                        "Blob officerName() { return officerNameBlob; }\n\n"
                        "}  // namespace kpt::identity\n");
      if (std::fclose(out) != 0) status = 1;
    }
  }
  for (void*& c : certs) Vumo_release(&c);
  Vumo_release(&ctx);
  if (status != 0) std::remove(argv[4]);
  return status;
}
