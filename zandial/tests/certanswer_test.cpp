// The certificate challenge answer, checked against the OpenSSL command
// line: a key and certificate it made, exported as PKCS#12; the answer's
// certificate is its DER form and the signature verifies over the challenge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certanswer.h"
#include "openssl_runner.h"
#include "vumo/text.h"

using vtest::Bytes;
using vtest::runOpenssl;

namespace {

// Calls Vumo_base64Decode twice: the first call, with no buffer, gives the size to allocate, and
// the second fills the buffer. Its count then trims the vector, and a count of zero or less leaves
// it empty.
Bytes decode(const std::string& text) {
  Bytes out(static_cast<std::size_t>(Vumo_base64Decode(text.c_str(), static_cast<std::int32_t>(text.size()), nullptr)));
  const std::int32_t n = Vumo_base64Decode(text.c_str(), static_cast<std::int32_t>(text.size()), out.data());
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

// Every test shares one key, certificate and PKCS#12 file, kept in the static temporary directory
// that the suite creates once and deletes at the end.
class DialerCertAnswer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vtest::TempDir;
    // Creates a self-signed 1024-bit RSA certificate. It is exported as PKCS#12 with password
    // "Right1". The certificate is also written in DER form, for comparison with the answer, and
    // its public key is saved for the signature check.
    const auto key = runOpenssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", dir_->file("k.pem"),
                                 "-out", dir_->file("c.pem"), "-subj", "/CN=dialer test", "-days", "2"});
    ASSERT_EQ(key.status, 0) << key.err;
    const auto p12 = runOpenssl({"pkcs12", "-export", "-legacy", "-in", dir_->file("c.pem"), "-inkey",
                                 dir_->file("k.pem"), "-out", dir_->file("f.p12"), "-passout", "pass:Right1"});
    ASSERT_EQ(p12.status, 0) << p12.err;
    ASSERT_EQ(runOpenssl({"x509", "-in", dir_->file("c.pem"), "-outform", "DER", "-out", dir_->file("c.der")}).status,
              0);
    ASSERT_EQ(
        runOpenssl({"x509", "-in", dir_->file("c.pem"), "-pubkey", "-noout", "-out", dir_->file("pub.pem")}).status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Whether OpenSSL accepts the signature over the data.
  static bool verifies(const Bytes& data, const Bytes& signature) {
    dir_->write("sig.bin", signature);
    // Each call overwrites sig.bin and passes the data to runOpenssl with the arguments. Only exit
    // status 0 counts as verified, and the digest is SHA-1.
    const auto r =
        runOpenssl({"dgst", "-sha1", "-verify", dir_->file("pub.pem"), "-signature", dir_->file("sig.bin")}, data);
    return r.status == 0;
  }
  // Checks the answer against the certificate and the challenge.
  static void expectAnswer(const zandial::CertAnswer& a, const Bytes& challenge) {
    EXPECT_EQ(decode(a.certificate), dir_->read("c.der"));
    // The signed challenge is the challenge in base64, a 0x03 byte, then the signature in base64.
    const auto mark = a.signedChallenge.find('\x03');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(decode(a.signedChallenge.substr(0, mark)), challenge);
    const Bytes signature = decode(a.signedChallenge.substr(mark + 1));
    EXPECT_TRUE(verifies(challenge, signature));
    Bytes other = challenge;
    // Flipping one bit of the first byte must break verification, so the signature is bound to
    // these exact bytes. The challenge must therefore hold at least one byte.
    other[0] ^= 1;
    EXPECT_FALSE(verifies(other, signature));
  }
  static vtest::TempDir* dir_;
};

vtest::TempDir* DialerCertAnswer::dir_ = nullptr;

TEST_F(DialerCertAnswer, SignsTheGatewaysChallengeUpTo256Bytes) {
  // Lengths of 3, 33 and 256 bytes are tested, 256 being the largest accepted. Bytes run down from
  // 255, so at length 256 they cover 255 to 0.
  for (std::size_t length : {std::size_t{3}, std::size_t{33}, std::size_t{256}}) {
    Bytes challenge(length);
    for (std::size_t i = 0; i < length; ++i) challenge[i] = static_cast<std::uint8_t>(255 - i);
    const auto toSign = zandial::ChallengeToSign(challenge.data(), challenge.size());
    ASSERT_TRUE(toSign.has_value());
    EXPECT_EQ(*toSign, challenge);
    std::string password = "Right1";
    zandial::CertAnswer answer;
    ASSERT_EQ(zandial::AnswerChallenge(dir_->file("f.p12"), password, *toSign, answer), zandial::CertResult::Ok)
        << length;
    // AnswerChallenge clears the password it was given once it has used it.
    EXPECT_TRUE(password.empty());
    expectAnswer(answer, challenge);
  }
  const Bytes abc = {'a', 'b', 'c'};
  std::string password = "Right1";
  zandial::CertAnswer answer;
  ASSERT_EQ(zandial::AnswerChallenge(dir_->file("f.p12"), password, abc, answer), zandial::CertResult::Ok);
  // "abc" in base64 is "YWJj", so the answer starts with that text and then the 0x03 mark.
  EXPECT_EQ(answer.signedChallenge.substr(0, 5), "YWJj\x03");
}

TEST_F(DialerCertAnswer, WithoutAChallengeSignsTheFixedDefault) {
  // With no challenge (a null pointer and length 0), the default to sign is the 32 bytes 0 to 31.
  const auto toSign = zandial::ChallengeToSign(nullptr, 0);
  ASSERT_TRUE(toSign.has_value());
  Bytes fixed(32);
  for (std::size_t i = 0; i < fixed.size(); ++i) fixed[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*toSign, fixed);
  std::string password = "Right1";
  zandial::CertAnswer answer;
  ASSERT_EQ(zandial::AnswerChallenge(dir_->file("f.p12"), password, *toSign, answer), zandial::CertResult::Ok);
  expectAnswer(answer, fixed);
}

TEST_F(DialerCertAnswer, RefusesWhatItCannotAnswerFaithfully) {
  const Bytes tooLong(257, 7);
  // One byte over the 256-byte limit gives no value to sign at all.
  EXPECT_FALSE(zandial::ChallengeToSign(tooLong.data(), tooLong.size()).has_value());

  const Bytes challenge = {1, 2, 3};
  zandial::CertAnswer answer;
  std::string password = "Wrong1";
  // A wrong password and a missing file both report NotOpened. The password is still cleared and
  // no certificate is filled in.
  EXPECT_EQ(zandial::AnswerChallenge(dir_->file("f.p12"), password, challenge, answer), zandial::CertResult::NotOpened);
  EXPECT_TRUE(password.empty());
  EXPECT_TRUE(answer.certificate.empty());
  password = "Right1";
  EXPECT_EQ(zandial::AnswerChallenge(dir_->file("missing.p12"), password, challenge, answer),
            zandial::CertResult::NotOpened);
  // A path the field cannot hold is not cut to another file.
  const std::string longPath = dir_->path() + "/" + std::string(zandial::kCertPathMax, 'p') + ".p12";
  password = "Right1";
  // A path of more than kCertPathMax characters is reported as PathTooLong, and the password is
  // cleared even then.
  EXPECT_EQ(zandial::AnswerChallenge(longPath, password, challenge, answer), zandial::CertResult::PathTooLong);
  EXPECT_TRUE(password.empty());
}

}  // namespace
