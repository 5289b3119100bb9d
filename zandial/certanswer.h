#pragma once
// What the dialer returns for a gateway's certificate challenge: a signature
// over the challenge made with the key held in the user's PKCS#12 file, and
// that file's certificate so the gateway can check it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zandial {

// The longest challenge signed, in bytes.
inline constexpr std::size_t kChallengeMax = 256;
// The longest certificate file path the dialog's field keeps.
inline constexpr std::size_t kCertPathMax = 127;
// The longest Base64 texts of the certificate and of the signature.
inline constexpr std::size_t kBase64Max = 4095;

// The bytes to sign: the gateway's, or without any the fixed 32 bytes 0x00
// to 0x1F (traced as a warning: such an answer proves nothing fresh). None
// for a challenge longer than kChallengeMax, which is refused rather than
// cut to other bytes.
std::optional<std::vector<std::uint8_t>> ChallengeToSign(const std::uint8_t* data, std::size_t length);

enum class CertResult {
  Ok,
  PathTooLong,  // longer than kCertPathMax: refused, not cut
  NotOpened,    // unreadable file, wrong password or no private key
  NotSigned,
  TooLarge,  // the certificate or signature exceeds the answer's fields
};

struct CertAnswer {
  std::string certificate;  // the certificate, DER, then Base64
  // Base64 of the challenge, U+0003, Base64 of the signature.
  std::string signedChallenge;
};

// Opens the file with the password, signs the challenge (PKCS#1 v1.5 over
// SHA-1) and builds the answer. The password is wiped before returning,
// whatever the outcome.
CertResult AnswerChallenge(const std::string& path, std::string& password, const std::vector<std::uint8_t>& challenge,
                           CertAnswer& out);

}  // namespace zandial
