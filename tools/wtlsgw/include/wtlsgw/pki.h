#pragma once
// Certificates for WTLS tests, made with the OpenSSL command line (signed
// with SHA-1, the digest the crypto library verifies) in a temporary folder: roots, CAs and leaves with their keys, certificates
// signed by the wrong key, PKCS#12 files, and `openssl verify` as oracle.
#include <map>
#include <string>
#include <vector>

#include "openssl_runner.h"
#include "wtlsgw/gateway.h"

namespace wtlsgw {

struct Issued {
  std::string name;
  std::string certPath, keyPath;  // PEM files
  Bytes der;
  std::string keyPem;
};

class Pki {
 public:
  explicit Pki(int bits = 1024);
  const std::string& dir() const { return dir_.path(); }
  // Self-signed when issuer is empty; ca sets the CA mark.
  Issued make(const std::string& name, const std::string& issuer, bool ca, int days = 3650);
  // A certificate naming `issuer` but signed by another key of that name.
  Issued forged(const std::string& name, const std::string& issuer);
  const Issued& get(const std::string& name) const { return issued_.at(name); }
  // A PKCS#12 file (SHA-1 and 3DES throughout) with the own certificate and
  // key first, then the given CAs.
  std::string p12(const std::string& own, const std::vector<std::string>& cas, const std::string& password);
  // `openssl verify` of the chain (leaf first, then untrusted CAs) against
  // the root, at a moment, with a depth limit.
  bool opensslVerifies(const std::vector<std::string>& chain, const std::string& root, long long atTime,
                       int depth = 10) const;

 private:
  int bits_;
  vtest::TempDir dir_;
  std::map<std::string, Issued> issued_;
  int counter_ = 0;
};

}  // namespace wtlsgw
