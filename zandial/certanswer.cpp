/*
 * Turns a gateway's challenge into a certificate answer: ChallengeToSign picks the bytes, then
 * AnswerChallenge opens the PKCS#12 store, signs them with its private key and Base64-encodes the
 * certificate and signature. AnswerChallenge repeats the kChallengeMax check, so it also refuses
 * bytes that did not pass through ChallengeToSign. Every failing result leaves out empty.
 */
#include "certanswer.h"

#include <memory>

#include "cmdline.h"
#include "vumo/rsa.h"
#include "vumo/text.h"
#include "zan/cert.h"
#include "zan/trace.h"

namespace zandial {
namespace {

// SHA-1 digest id, digested first, PKCS#1 v1.5 formatting.
constexpr std::int32_t kSignFlags = 0x1023;
constexpr std::size_t kDefaultChallengeLength = 32;

// Two passes: a null output buffer asks only for the encoded length, and the second call fills a
// string of that size.
std::string base64(const std::uint8_t* data, std::size_t length) {
  const std::int32_t n = Vumo_base64Encode(data, static_cast<std::int32_t>(length), nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) Vumo_base64Encode(data, static_cast<std::int32_t>(length), text.data());
  return text;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ChallengeToSign(const std::uint8_t* data, std::size_t length) {
  CTrace trace("DIALER");
  if (data == nullptr || length == 0) {
    trace.TraceInfo(ZAN_LOCATION, "warning: no challenge from the gateway, signing the fixed default");
    std::vector<std::uint8_t> fixed(kDefaultChallengeLength);
    for (std::size_t i = 0; i < fixed.size(); ++i) fixed[i] = static_cast<std::uint8_t>(i);
    return fixed;
  }
  if (length > kChallengeMax) {
    trace.TraceInfo(ZAN_LOCATION, "challenge of %zu bytes is longer than %zu, refused", length, kChallengeMax);
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(data, data + length);
}

CertResult AnswerChallenge(const std::string& path, std::string& password, const std::vector<std::uint8_t>& challenge,
                           CertAnswer& out) {
  // Cleared first and filled only at the end, so any early return hands back an empty answer.
  out = {};
  // The destructor runs on every return below, early ones included, so the password is wiped on
  // all paths.
  struct Wipe {
    std::string& text;
    ~Wipe() { WipeString(text); }
  } wipe{password};
  if (path.size() > kCertPathMax) return CertResult::PathTooLong;
  if (challenge.empty() || challenge.size() > kChallengeMax) return CertResult::NotSigned;

  const auto store = std::make_unique<CCertP12>(path.c_str(), password.c_str());
  void* key = nullptr;
  unsigned char* cert = nullptr;
  unsigned int certLength = 0;
  // The call may have allocated cert even when it fails, so it is freed here before the early
  // return.
  if (store->getAssociatedHCryptProvAndCert(nullptr, &key, &cert, &certLength) == 0 || key == nullptr) {
    delete[] cert;
    return CertResult::NotOpened;
  }
  // From here on, cert is freed on every return.
  const std::unique_ptr<unsigned char[]> certOwner(cert);
  const auto length = static_cast<std::int32_t>(challenge.size());
  // The first call sizes the buffer; the second may write fewer bytes, hence the resize.
  const std::int32_t size = Vumo_rsaSign(key, kSignFlags, nullptr, challenge.data(), length, nullptr);
  if (size <= 0) return CertResult::NotSigned;
  std::vector<std::uint8_t> signature(static_cast<std::size_t>(size));
  const std::int32_t signedBytes = Vumo_rsaSign(key, kSignFlags, nullptr, challenge.data(), length, signature.data());
  if (signedBytes <= 0) return CertResult::NotSigned;
  signature.resize(static_cast<std::size_t>(signedBytes));

  std::string certText = base64(cert, certLength);
  std::string signatureText = base64(signature.data(), signature.size());
  // Checked before anything is moved into out, so TooLarge also leaves it empty.
  if (certText.size() > kBase64Max || signatureText.size() > kBase64Max) return CertResult::TooLarge;
  out.certificate = std::move(certText);
  out.signedChallenge = base64(challenge.data(), challenge.size()) + '\x03' + signatureText;
  return CertResult::Ok;
}

}  // namespace zandial
