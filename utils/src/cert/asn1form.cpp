// One certificate record: its kind, name, DER and (own certificate) private
// key as PKCS#8 and PEM.
#include <cstring>
#include <new>

#include "plat/entropy.h"
#include "vumo/oid.h"
#include "vumo/text.h"
#include "zan/cert.h"

namespace {

char16_t* copyName(const char16_t* name) {
  std::size_t n = 0;
  while (name != nullptr && name[n] != 0) {
    ++n;
  }
  auto* out = new char16_t[n + 1];
  if (n > 0) {
    std::memcpy(out, name, n * sizeof(char16_t));
  }
  out[n] = 0;
  return out;
}

unsigned char* copyBytes(const unsigned char* p, std::uint32_t n) {
  auto* out = new unsigned char[n];
  std::memcpy(out, p, n);
  return out;
}

// ASCII-only, case-insensitive comparison with a narrow literal.
bool sameText(const char16_t* a, const char* b) {
  if (a == nullptr) {
    return false;
  }
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char16_t x = *a >= 'a' && *a <= 'z' ? static_cast<char16_t>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != static_cast<char16_t>(y)) {
      return false;
    }
  }
  return *a == 0 && *b == 0;
}

}  // namespace

CCertASN1Form::CCertASN1Form(const char16_t* typeName, const char16_t* nameText, const unsigned char* cert,
                             std::uint32_t certLen, const unsigned char* key, std::uint32_t keyLen)
    : type(sameText(typeName, "CA")     ? CERT_CA
           : sameText(typeName, "Root") ? CERT_ROOT
                                        : CERT_OWN),
      name(copyName(nameText)),
      encodedCert(nullptr),
      encodedCertLen(0),
      pkcs8PrivateKey(nullptr),
      pkcs8PrivateKeyLen(0),
      pemPrivateKey(nullptr),
      idCert(0),
      idSigner(0),
      next(nullptr) {
  setEncodedCert(cert, certLen);
  setPKCS8PrivateKey(key, keyLen);
}

CCertASN1Form::CCertASN1Form(const CCertASN1Form& other)
    : CCertASN1Form(nullptr, other.name, other.encodedCert, other.encodedCertLen, other.pkcs8PrivateKey,
                    other.pkcs8PrivateKeyLen) {
  type = other.type;
  idCert = other.idCert;
  idSigner = other.idSigner;
}

CCertASN1Form& CCertASN1Form::operator=(const CCertASN1Form& other) {
  if (this != &other) {
    char16_t* copy = copyName(other.name);
    delete[] name;
    name = copy;
    setEncodedCert(other.encodedCert, other.encodedCertLen);
    setPKCS8PrivateKey(other.pkcs8PrivateKey, other.pkcs8PrivateKeyLen);
    type = other.type;
    idCert = other.idCert;
    idSigner = other.idSigner;
  }
  return *this;
}

CCertASN1Form::~CCertASN1Form() {
  delete[] name;
  delete[] encodedCert;
  freeKey();
  // The records that follow are deleted one by one rather than by
  // recursion, so a long list cannot exhaust the stack.
  CCertASN1Form* rest = next;
  next = nullptr;
  while (rest != nullptr) {
    CCertASN1Form* following = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = following;
  }
}

bool CCertASN1Form::operator==(const CCertASN1Form& other) const {
  return idCert != 0 && other.idCert != 0 && idCert == other.idCert && idSigner == other.idSigner;
}

void CCertASN1Form::setEncodedCert(const unsigned char* cert, std::uint32_t length) {
  delete[] encodedCert;
  encodedCert = nullptr;
  encodedCertLen = 0;
  if (cert != nullptr && length > 0) {
    encodedCert = copyBytes(cert, length);
    encodedCertLen = length;
  }
}

void CCertASN1Form::freeKey() {
  if (pkcs8PrivateKey != nullptr) {
    plat::secureWipe(pkcs8PrivateKey, pkcs8PrivateKeyLen);
  }
  if (pemPrivateKey != nullptr) {
    plat::secureWipe(pemPrivateKey, std::strlen(pemPrivateKey));
  }
  delete[] pkcs8PrivateKey;
  delete[] pemPrivateKey;
  pkcs8PrivateKey = nullptr;
  pkcs8PrivateKeyLen = 0;
  pemPrivateKey = nullptr;
}

void CCertASN1Form::setPKCS8PrivateKey(const unsigned char* key, std::uint32_t length) {
  // Copy first: the argument may be this record's own key.
  unsigned char* copy = key != nullptr && length > 0 ? copyBytes(key, length) : nullptr;
  freeKey();
  if (copy != nullptr) {
    pkcs8PrivateKey = copy;
    pkcs8PrivateKeyLen = length;
    pemPrivateKey = pkcs8ToPEM(copy, length);
  }
}

int CCertASN1Form::translateASN1Len(const unsigned char* p, unsigned int available, unsigned int* length,
                                    unsigned int* octetCount) {
  if (p == nullptr || available < 1) {
    return -1;
  }
  if (p[0] < 0x80) {
    *length = p[0];
    *octetCount = 1;
    return 0;
  }
  unsigned int n = p[0] & 0x7F;
  // More than four length bytes cannot be a length this side holds.
  if (n > 4 || n + 1 > available) {
    return -1;
  }
  std::uint64_t value = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    value = (value << 8) | p[i];
  }
  if (value > 0x7FFFFFFF) {
    return -1;
  }
  *length = static_cast<unsigned int>(value);
  *octetCount = n + 1;
  return 0;
}

int CCertASN1Form::asciiToFormattedString(ITEM* text, unsigned int lineLength, char** out) {
  if (text == nullptr || out == nullptr || lineLength == 0) {
    return -1;
  }
  unsigned int n = text->len;
  std::size_t size = static_cast<std::size_t>(n) + (n + lineLength - 1) / lineLength + 1;
  char* buffer = new (std::nothrow) char[size]();
  if (buffer == nullptr) {
    return -1;
  }
  std::size_t w = 0;
  for (unsigned int i = 0; i < n; ++i) {
    buffer[w++] = static_cast<char>(text->data[i]);
    if ((i + 1) % lineLength == 0 || i + 1 == n) {
      buffer[w++] = '\n';
    }
  }
  *out = buffer;
  return 0;
}

int CCertASN1Form::asciiToPem(int kind, ITEM* base64, ITEM* out) {
  const char* begin = kind == 0 ? "-----BEGIN RSA PRIVATE KEY-----\n" : "-----BEGIN CERTIFICATE-----\n";
  const char* end = kind == 0 ? "-----END RSA PRIVATE KEY-----\n" : "-----END CERTIFICATE-----\n";
  char* lines = nullptr;
  if (asciiToFormattedString(base64, 64, &lines) != 0) {
    return -1;
  }
  std::size_t linesLength = std::strlen(lines);
  std::size_t total = std::strlen(begin) + linesLength + std::strlen(end);
  auto* text = new (std::nothrow) unsigned char[total + 1];
  if (text != nullptr) {
    std::memcpy(text, begin, std::strlen(begin));
    std::memcpy(text + std::strlen(begin), lines, linesLength);
    std::memcpy(text + std::strlen(begin) + linesLength, end, std::strlen(end) + 1);
    out->data = text;
    out->len = static_cast<unsigned int>(total);
  }
  plat::secureWipe(lines, linesLength);
  delete[] lines;
  return text != nullptr ? 0 : -1;
}

char* CCertASN1Form::pkcs8ToPEM(const unsigned char* der, std::uint32_t length) {
  // PrivateKeyInfo: SEQUENCE { version, AlgorithmIdentifier, OCTET STRING {
  // RSAPrivateKey } }, walked within the length given.
  if (der == nullptr || length < 2 || der[0] != 0x30) {
    return nullptr;
  }
  unsigned int len = 0, count = 0;
  if (translateASN1Len(der + 1, length - 1, &len, &count) != 0) {
    return nullptr;
  }
  std::uint64_t pos = 1 + count;
  const unsigned char* algorithm = nullptr;
  for (int element = 0; element < 3; ++element) {
    if (pos + 1 >= length || translateASN1Len(der + pos + 1, static_cast<unsigned int>(length - pos - 1), &len, &count) != 0) {
      return nullptr;
    }
    if (element == 1) {
      algorithm = der + pos;
      // The label says RSA: other keys get no PEM form.
      const std::uint64_t size = 1 + count + std::uint64_t{len};
      if (size != sizeof vumo::oid::kAlgRsaEncryption || pos + size > length ||
          std::memcmp(algorithm, vumo::oid::kAlgRsaEncryption, sizeof vumo::oid::kAlgRsaEncryption) != 0) {
        return nullptr;
      }
    }
    pos += 1 + count + (element < 2 ? std::uint64_t{len} : 0);
  }
  // pos is at the RSAPrivateKey; its size comes from its own header.
  if (pos + 1 >= length || translateASN1Len(der + pos + 1, static_cast<unsigned int>(length - pos - 1), &len, &count) != 0) {
    return nullptr;
  }
  std::uint64_t keySize = 1 + count + std::uint64_t{len};
  if (pos + keySize > length) {
    return nullptr;
  }
  std::int32_t base64Length = Vumo_base64Encode(der + pos, static_cast<std::int32_t>(keySize), nullptr);
  auto* base64 = new (std::nothrow) unsigned char[static_cast<std::size_t>(base64Length)];
  if (base64 == nullptr) {
    return nullptr;
  }
  Vumo_base64Encode(der + pos, static_cast<std::int32_t>(keySize), reinterpret_cast<char*>(base64));
  ITEM text{base64, static_cast<unsigned int>(base64Length)};
  ITEM pem{nullptr, 0};
  int rc = asciiToPem(0, &text, &pem);
  plat::secureWipe(base64, static_cast<std::size_t>(base64Length));
  delete[] base64;
  return rc == 0 ? reinterpret_cast<char*>(pem.data) : nullptr;
}
