/*
 * Verifies a server certificate chain against the store's root and CA certificates under a
 * flag-driven policy, and parses certificate validity times. verifyChain decodes every store
 * candidate and sent certificate up front and keeps them alive in one owning vector. It then walks
 * upward from the leaf, finding each issuer by subject name and, if asked, by signature, until it
 * reaches a store root or gives up. Each problem goes through one report path that keeps the first
 * problem, informs the callback and, unless told to continue, stops the walk.
 */
#include "wtlsc/verify.h"

#include <cstring>
#include <memory>

#include "vumo/x509.h"

namespace wtlsc {
namespace {

// A minimal DER walker over outside bytes: tag, definite length, contents.
struct Tlv {
  unsigned tag = 0;
  View contents;
};
// Reads one tag byte and a short or long-form length of one to three bytes. A lone 0x80
// (indefinite length) is refused. 0x82 01 00 gives length 256.
bool readTlv(Reader& r, Tlv& t) {
  t.tag = r.u8();
  unsigned first = r.u8();
  std::size_t length = first;
  if (first & 0x80) {
    const unsigned n = first & 0x7F;
    if (n == 0 || n > 3) return false;
    length = 0;
    for (unsigned i = 0; i < n; ++i) length = (length << 8) | r.u8();
  }
  t.contents = r.take(length);
  return r.ok();
}

// Deleter for the unique_ptr holding a decoded certificate.
struct CertRelease {
  void operator()(void* c) const { Vumo_release(&c); }
};
using Cert = std::unique_ptr<void, CertRelease>;

// Empty input returns null without calling the decoder.
Cert decode(Vumo_ctx* ctx, View der) {
  void* c = nullptr;
  if (der.empty() || Vumo_certDecode(&c, ctx, der.data(), static_cast<std::int32_t>(der.size())) != 0) return nullptr;
  return Cert(c);
}

// Gives an empty string when the certificate has no subject.
std::string subjectText(void* cert) {
  std::int32_t len = 0;
  const std::uint8_t* name = Vumo_certSubject(cert, &len);
  char text[256] = {};
  if (name) Vumo_nameToText(name, len, text, sizeof text);
  return text;
}

// Names match only byte for byte at equal length.
bool sameName(const std::uint8_t* a, std::int32_t al, const std::uint8_t* b, std::int32_t bl) {
  return a && b && al == bl && std::memcmp(a, b, std::size_t(al)) == 0;
}

struct Candidate {
  void* cert;
  int usage;  // 2 root, 4 CA in the store, 0 sent by the server
};

}  // namespace

// Parses a 14-digit YYYYMMDDHHMMSS time into seconds since the Unix epoch, or -1 on any bad form.
// Day 31 is accepted for every month, and second 60 is allowed. "19700101000000": January makes y
// 1969 and era 4, so yoe is 369, doy 306 and doe 135080. 4*146097 + 135080 - 719468 = 0, giving 0.
std::int64_t validityToUnix(const char* text) {
  if (!text || std::strlen(text) != 14) return -1;
  int v[6];
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    v[i] = 0;
    for (int k = 0; k < widths[i]; ++k, ++p) {
      if (*p < '0' || *p > '9') return -1;
      v[i] = v[i] * 10 + (*p - '0');
    }
  }
  const int y0 = v[0], m = v[1], d = v[2];
  if (m < 1 || m > 12 || d < 1 || d > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return -1;
  // Days from the civil date (proleptic Gregorian).
  const int y = y0 - (m <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * unsigned(m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t(era) * 146097 + std::int64_t(doe) - 719468;
  return days * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

// True only when the first extension whose identifier equals kBasicConstraints holds a nonzero
// boolean as its first element. A missing extension, any parse error, or a tag 0xA3 element
// without that extension gives false.
bool isCaCertificate(View der) {
  static constexpr std::uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
  Reader outer(der);
  Tlv cert, tbs;
  if (!readTlv(outer, cert) || cert.tag != 0x30) return false;
  Reader c(cert.contents);
  if (!readTlv(c, tbs) || tbs.tag != 0x30) return false;
  Reader t(tbs.contents);
  while (t.left() > 0) {
    Tlv e;
    if (!readTlv(t, e)) return false;
    if (e.tag != 0xA3) continue;
    Reader wrap(e.contents);
    Tlv list;
    if (!readTlv(wrap, list) || list.tag != 0x30) return false;
    Reader l(list.contents);
    while (l.left() > 0) {
      Tlv ext;
      if (!readTlv(l, ext) || ext.tag != 0x30) return false;
      Reader x(ext.contents);
      Tlv oid;
      if (!readTlv(x, oid) || oid.tag != 0x06) return false;
      if (oid.contents.size() != 3 || std::memcmp(oid.contents.data(), kBasicConstraints, 3) != 0) continue;
      Tlv v;
      if (!readTlv(x, v)) return false;
      if (v.tag == 0x01 && !readTlv(x, v)) return false;  // the critical mark
      if (v.tag != 0x04) return false;
      Reader octets(v.contents);
      Tlv seq;
      if (!readTlv(octets, seq) || seq.tag != 0x30) return false;
      Reader s(seq.contents);
      if (s.left() == 0) return false;
      Tlv ca;
      if (!readTlv(s, ca)) return false;
      return ca.tag == 0x01 && ca.contents.size() == 1 && ca.contents[0] != 0;
    }
    return false;
  }
  return false;
}

// passed requires no problem at all, so the continue flag only lets the callback see more
// problems; it never makes a failing chain pass.
VerifyResult verifyChain(Vumo_ctx* ctx, const std::vector<Bytes>& sent, const std::vector<StoreCert>& store,
                         const VerifyPolicy& policy, std::int64_t now) {
  VerifyResult result;
  const bool goOn = (policy.flags & WTLS_VERIFY_CONTINUE) != 0;
  bool stop = false;
  auto report = [&](int depth, int problem, void* cert) {
    if (result.firstProblem == WTLS_V_OK) result.firstProblem = problem;
    if (policy.callback) policy.callback(0, depth, problem, cert ? subjectText(cert).c_str() : "", policy.arg);
    if (!goOn) stop = true;
  };

  std::vector<Cert> owned;
  std::vector<Candidate> candidates;
  // owned keeps every decoded certificate alive until return; candidates and chainSent hold raw
  // pointers into it.
  for (const StoreCert& s : store) {
    if (s.usage != WTLS_USAGE_ROOT && s.usage != WTLS_USAGE_CA) continue;
    if (Cert c = decode(ctx, s.der)) {
      candidates.push_back({c.get(), s.usage});
      owned.push_back(std::move(c));
    }
  }
  std::vector<void*> chainSent;
  for (const Bytes& der : sent) {
    Cert c = decode(ctx, der);
    if (!c) {
      // Under the continue flag an unparsable sent certificate is skipped, and the chain is built
      // from the rest.
      report(int(chainSent.size()), WTLS_V_UNPARSABLE, nullptr);
      if (stop) return result;
      continue;
    }
    chainSent.push_back(c.get());
    owned.push_back(std::move(c));
  }
  if (chainSent.empty()) {
    report(0, WTLS_V_NO_CERTIFICATE, nullptr);
    return result;
  }
  // Sent certificates after the leaf become usage-0 candidates: they can serve as issuers, but
  // they are never anchors.
  for (std::size_t i = 1; i < chainSent.size(); ++i) candidates.push_back({chainSent[i], 0});

  // An unparsable time counts as a problem. When stopping, not-yet-valid ends the check before
  // expiry is tested.
  auto checkTimes = [&](int depth, void* cert) {
    if (!(policy.flags & WTLS_VERIFY_VALIDITY)) return;
    const char* nb = nullptr;
    const char* na = nullptr;
    Vumo_certValidity(cert, &nb, &na);
    const std::int64_t from = validityToUnix(nb), until = validityToUnix(na);
    if (from < 0 || now < from) report(depth, WTLS_V_NOT_YET_VALID, cert);
    if (!stop && (until < 0 || now > until)) report(depth, WTLS_V_EXPIRED, cert);
  };
  // Anchoring is by identity with a store root, not only by a name match.
  auto isStoreRoot = [&](void* cert) {
    for (const Candidate& c : candidates)
      if (c.usage == WTLS_USAGE_ROOT && Vumo_sameItem(c.cert, cert) == 1) return true;
    return false;
  };

  void* current = chainSent.front();
  bool anchored = false;
  int depth = 0;
  // The walk ends at a store root, at a missing issuer, at a stopping problem, or after 65 steps.
  for (; !stop && depth <= 64; ++depth) {
    const int before = result.firstProblem;
    checkTimes(depth, current);
    if (stop) break;
    if (isStoreRoot(current)) {
      anchored = true;
      if (before == result.firstProblem && policy.callback)
        policy.callback(1, depth, WTLS_V_OK, subjectText(current).c_str(), policy.arg);
      break;
    }
    std::int32_t il = 0;
    const std::uint8_t* issuerName = Vumo_certIssuer(current, &il);
    const Candidate* found = nullptr;
    bool nameOnly = false;
    // Takes the first candidate whose subject equals the current issuer and, when signatures are
    // checked, that verifies current. A name match that fails its signature is remembered as
    // nameOnly.
    for (const Candidate& c : candidates) {
      if (c.cert == current) continue;
      std::int32_t sl = 0;
      const std::uint8_t* subject = Vumo_certSubject(c.cert, &sl);
      if (!sameName(subject, sl, issuerName, il)) continue;
      if (!(policy.flags & WTLS_VERIFY_SIGNATURES) || Vumo_certCheckIssuer(c.cert, current) == 1) {
        found = &c;
        break;
      }
      nameOnly = true;
    }
    // A name that matched without a valid signature is reported as a bad signature. No match at
    // all is reported only under the trusted-root flag.
    if (!found) {
      if (nameOnly)
        report(depth, WTLS_V_BAD_SIGNATURE, current);
      else if (policy.flags & WTLS_VERIFY_TRUSTED_ROOT)
        report(depth, WTLS_V_UNKNOWN_ISSUER, current);
      break;
    }
    if (before == result.firstProblem && policy.callback)
      policy.callback(1, depth, WTLS_V_OK, subjectText(current).c_str(), policy.arg);
    // Store roots are exempt from the CA check; store CAs and sent intermediates are not.
    if ((policy.flags & WTLS_VERIFY_CA_USAGE) && found->usage != WTLS_USAGE_ROOT) {
      std::int32_t dl = 0;
      const std::uint8_t* der = Vumo_certDer(found->cert, &dl);
      if (!isCaCertificate(View(der, std::size_t(dl)))) report(depth + 1, WTLS_V_ISSUER_NOT_CA, found->cert);
      if (stop) break;
    }
    // The depth counts CA certificates between the leaf and the root.
    if ((policy.flags & WTLS_VERIFY_DEPTH) && found->usage != WTLS_USAGE_ROOT && depth + 1 > policy.depth) {
      report(depth + 1, WTLS_V_TOO_DEEP, found->cert);
      break;
    }
    current = found->cert;
  }
  // A walk that ended without reaching a store root counts as unknown issuer only if nothing else
  // was reported, so an earlier problem stays the first.
  if (!anchored && (policy.flags & WTLS_VERIFY_TRUSTED_ROOT) && result.firstProblem == WTLS_V_OK)
    report(depth, WTLS_V_UNKNOWN_ISSUER, current);
  result.passed = result.firstProblem == WTLS_V_OK;
  return result;
}

}  // namespace wtlsc
