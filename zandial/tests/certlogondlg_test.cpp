// The certificate logon dialog driven through the script driver, with a
// PKCS#12 file the OpenSSL command line made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certlogondlg.h"
#include "dialog_fixture.h"
#include "openssl_runner.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "vumo/text.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

// Shares one set of generated certificate files across the suite, and gives each test a fresh
// ZANDOR.INI plus recorders for what the dialog sends and signals.
class DialerCertLogonDialog : public dialtest::DialogTest {
 protected:
  // Runs once before the suite's tests, so the RSA key generation happens once. A failed OpenSSL
  // step stops the setup at that point.
  static void SetUpTestSuite() {
    files_ = new vtest::TempDir;
    ASSERT_EQ(vtest::runOpenssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", files_->file("k.pem"),
                                 "-out", files_->file("c.pem"), "-subj", "/CN=dialog test", "-days", "2"})
                  .status,
              0);
    // Bundles the certificate and key into f.p12 under the password Right1, which the first test
    // types as the correct password. The -legacy flag selects OpenSSL's older PKCS#12 encryption.
    ASSERT_EQ(vtest::runOpenssl({"pkcs12", "-export", "-legacy", "-in", files_->file("c.pem"), "-inkey",
                                 files_->file("k.pem"), "-out", files_->file("f.p12"), "-passout", "pass:Right1"})
                  .status,
              0);
    // Writes the same certificate in DER form, so the test can compare it byte for byte with what
    // the dialog sends.
    ASSERT_EQ(
        vtest::runOpenssl({"x509", "-in", files_->file("c.pem"), "-outform", "DER", "-out", files_->file("c.der")})
            .status,
        0);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    DialogTest::SetUp();
    // Office is both the current connection and a CONNECTION section, so the dialog has a section
    // to store the chosen file's path in.
    zantest::writeFile(ini(), "[ZANDOR]\r\nCurrentConnection=Office\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  }
  std::string ini() const { return env.install() + "/ZANDOR.INI"; }
  // Records each answer instead of sending it, narrowing every UTF-16 unit to one char; the values
  // compared here are ASCII. The answer function returns 0 here.
  zandial::CCertLogonDlg::SendAnswer sink() {
    return [this](const std::u16string& a, const std::u16string& b) {
      sent.emplace_back(std::string(a.begin(), a.end()), std::string(b.begin(), b.end()));
      return 0;
    };
  }
  zandial::CCertLogonDlg::ShowEvent shown() {
    return [this](std::uint32_t code) { events.push_back(code); };
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static vtest::TempDir* files_;
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<std::uint32_t> events;
};

vtest::TempDir* DialerCertLogonDialog::files_ = nullptr;

TEST_F(DialerCertLogonDialog, AWrongPasswordKeepsTheDialogOpenWithThePasswordEmptied) {
  zandial::CCertLogonDlg dlg(nullptr, sink(), shown());
  dlg.SetChallenge({'a', 'b', 'c'});
  TestScript s;
  s.type(zandial::IDC_CERT_PATH, files_->file("f.p12"));
  s.type(zandial::IDC_CERT_PASSWORD, "Wrong1");
  s.click(plat::IDOK);
  // Runs while the dialog is still open after the wrong password. A non-zero handle shows the
  // dialog stayed up, the password field was cleared, one failure event was raised, and nothing
  // was sent.
  s.then([this](plat::HWND d) {
    ASSERT_NE(d, 0u);
    EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_CERT_PASSWORD), "");
    EXPECT_EQ(events, (std::vector<std::uint32_t>{zandial::kCertFailedEvent}));
    EXPECT_TRUE(sent.empty());
  });
  s.type(zandial::IDC_CERT_PASSWORD, "Right1");
  s.click(plat::IDOK);
  // The second OK with Right1 ends the dialog with 1; cancel, further down, gives 2.
  EXPECT_EQ(dlg.DoModal(), 1);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& cert = sent[0].first;
  // Base64 output is never shorter than the bytes it encodes, so cert.size() is enough room. The
  // vector is then cut to the decoded length; for example 4 base64 characters yield 3 bytes.
  std::vector<std::uint8_t> der(cert.size());
  der.resize(
      static_cast<std::size_t>(Vumo_base64Decode(cert.c_str(), static_cast<std::int32_t>(cert.size()), der.data())));
  EXPECT_EQ(der, files_->read("c.der"));
  // The challenge {'a','b','c'} appears in base64 as YWJj at the start of the second value,
  // followed by a byte of value 3.
  EXPECT_EQ(sent[0].second.substr(0, 5), "YWJj\x03");
  // The file is offered again next time.
  EXPECT_EQ(zantest::iniValue(ini(), "Office", "CertificateIssuedTo"), files_->file("f.p12"));
  zandial::CCertLogonDlg again(nullptr, sink(), shown());
  TestScript a;
  // A new dialog with no typing already shows the path that the accepted logon stored under
  // CertificateIssuedTo.
  a.then([](plat::HWND d) { EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_CERT_PATH), files_->file("f.p12")); });
  a.click(plat::IDCANCEL);
  EXPECT_EQ(again.DoModal(), 2);
}

TEST_F(DialerCertLogonDialog, TheChooserOffersCertificateFilesAndRefusesTooLongPaths) {
  zandial::CCertLogonDlg dlg(nullptr, sink(), shown());
  // The path is one character longer than kCertPathMax, so the chooser's answer must be refused.
  const std::string tooLong = "/" + std::string(zandial::kCertPathMax, 'p');
  TestScript s;
  s.type(zandial::IDC_CERT_PATH, "/kept.p12");
  // Each answer is queued before the browse click that opens a file dialog and consumes it.
  s.answerFile(tooLong);
  s.click(zandial::IDC_CERT_BROWSE);
  // The refused path leaves the earlier typed path in place rather than a shortened one.
  s.then([](plat::HWND d) { EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_CERT_PATH), "/kept.p12"); });
  s.answerFile(std::string("/chosen.p12"));
  s.click(zandial::IDC_CERT_BROWSE);
  s.then([](plat::HWND d) { EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_CERT_PATH), "/chosen.p12"); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), 2);
  // One file dialog is recorded per browse click. The first one's first filter pattern is *.p12.
  ASSERT_EQ(s.fileDialogs().size(), 2u);
  const auto& filters = s.fileDialogs()[0].filters;
  ASSERT_FALSE(filters.empty());
  EXPECT_EQ(filters[0].second, "*.p12");
}

}  // namespace
