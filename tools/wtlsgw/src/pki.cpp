/*
 * Creates test certificates by running the openssl command line in a temporary folder. The
 * constructor writes one config file whose "ca" and "leaf" sections every later request picks
 * from. make creates a fresh key and certificate, self-signed or signed by an earlier entry, and
 * stores it in issued_ under its name. forged, p12 and opensslVerifies look their names up with
 * at(), so each name must come from an earlier make, or at() throws. counter_ supplies the serial
 * numbers and the impostor numbers, so both come from one sequence.
 */
#include "wtlsgw/pki.h"

#include <stdexcept>

namespace wtlsgw {

Pki::Pki(int bits) : bits_(bits) {
  // The dn section is left empty because every request passes the subject with -subj; -extensions
  // picks "ca" or "leaf" from this file.
  dir_.write("cfg",
             std::string("[req]\ndistinguished_name = dn\n[dn]\n"
                         "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                         "[leaf]\nbasicConstraints = CA:FALSE\n"));
}

Issued Pki::make(const std::string& name, const std::string& issuer, bool ca, int days) {
  Issued out;
  out.name = name;
  out.certPath = dir_.file(name + ".pem");
  out.keyPath = dir_.file(name + ".key");
  // With only these arguments, openssl req makes a new key and a self-signed certificate. The
  // serial counts up per call, so the first make gets 1 and the second gets 2.
  std::vector<std::string> args = {"req",     "-config",   dir_.file("cfg"),
                                   "-extensions", ca ? "ca" : "leaf", "-x509", "-sha1",
                                   "-newkey", "rsa:" + std::to_string(bits_), "-nodes",
                                   "-keyout", out.keyPath, "-out", out.certPath,
                                   "-subj", "/CN=" + name, "-days", std::to_string(days),
                                   "-set_serial", std::to_string(++counter_)};
  // Adding -CA and -CAkey makes openssl req sign the new certificate with the issuer's stored key
  // instead of self-signing it.
  if (!issuer.empty()) {
    const Issued& by = issued_.at(issuer);
    args.insert(args.end(), {"-CA", by.certPath, "-CAkey", by.keyPath});
  }
  vtest::ToolResult r = vtest::runOpenssl(args);
  if (r.status != 0) throw std::runtime_error("openssl req: " + r.err);
  vtest::ToolResult der = vtest::runOpenssl({"x509", "-in", out.certPath, "-outform", "DER"});
  out.der = der.out;
  vtest::Bytes key = dir_.read(name + ".key");
  out.keyPem.assign(key.begin(), key.end());
  // A repeated name replaces the earlier entry, and its files on disk are overwritten too, since
  // the paths come only from the name.
  issued_[name] = out;
  return out;
}

// The impostor takes a number from counter_, which also advances the serials. So the impostor's
// own serial is one higher than its name suffix.
Issued Pki::forged(const std::string& name, const std::string& issuer) {
  // An impostor with the issuer's name but a key of its own.
  const std::string impostor = "impostor" + std::to_string(++counter_);
  // This first creates the impostor's key; the next request reuses that key to overwrite its
  // certificate with the issuer's subject.
  Issued fake = make(impostor, "", true);
  const std::string real = issued_.at(issuer).certPath;
  // Same subject as the real issuer.
  std::vector<std::string> args = {"req", "-config", dir_.file("cfg"), "-extensions", "ca", "-x509", "-sha1",
                                   "-key", fake.keyPath, "-out", fake.certPath, "-subj", "/CN=" + issuer,
                                   "-days", "3650"};
  if (vtest::runOpenssl(args).status != 0) throw std::runtime_error("openssl req (impostor)");
  issued_[impostor].certPath = fake.certPath;
  // The leaf is signed with the impostor's key. Its issuer name matches the real issuer, but its
  // signature fails against the real issuer's key.
  return make(name, impostor, false);
}

std::string Pki::p12(const std::string& own, const std::vector<std::string>& cas, const std::string& password) {
  const Issued& o = issued_.at(own);
  const std::string path = dir_.file(own + ".p12");
  std::string chain;
  // CA certificates are concatenated in the given order. They are passed with -certfile only when
  // at least one was named.
  for (const std::string& c : cas) {
    vtest::Bytes pem = dir_.read(c + ".pem");
    chain.append(pem.begin(), pem.end());
  }
  dir_.write(own + ".chain.pem", chain);
  std::vector<std::string> args = {"pkcs12", "-export", "-in", o.certPath, "-inkey", o.keyPath, "-out", path,
                                   "-passout", "pass:" + password, "-certpbe", "PBE-SHA1-3DES", "-keypbe",
                                   "PBE-SHA1-3DES", "-macalg", "sha1", "-name", own};
  if (!cas.empty()) args.insert(args.end(), {"-certfile", dir_.file(own + ".chain.pem")});
  vtest::ToolResult r = vtest::runOpenssl(args);
  if (r.status != 0) throw std::runtime_error("openssl pkcs12: " + r.err);
  return path;
}

bool Pki::opensslVerifies(const std::vector<std::string>& chain, const std::string& root, long long atTime,
                          int depth) const {
  std::string untrusted;
  // chain[0] is the leaf under test; every later name goes into one untrusted bundle, which each
  // call rewrites.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    vtest::Bytes pem = dir_.read(chain[i] + ".pem");
    untrusted.append(pem.begin(), pem.end());
  }
  dir_.write("untrusted.pem", untrusted);
  // atTime is given to openssl as seconds since the epoch. Only the root's certificate is trusted,
  // through -CAfile.
  std::vector<std::string> args = {"verify", "-attime", std::to_string(atTime), "-verify_depth",
                                   std::to_string(depth), "-CAfile", issued_.at(root).certPath};
  if (chain.size() > 1) args.insert(args.end(), {"-untrusted", dir_.file("untrusted.pem")});
  args.push_back(issued_.at(chain.front()).certPath);
  // openssl verify exits with status 0 only when the chain verified, so the status alone decides
  // the result.
  return vtest::runOpenssl(args).status == 0;
}

}  // namespace wtlsgw
