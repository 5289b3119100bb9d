/*
 * Lets the user sign a logon challenge with a certificate file. OnInitDialog fills the path field
 * from the current connection's CertificateIssuedTo value, and browse can replace it from a file
 * picker. OnOK turns the path, the password and challenge_ into a CertAnswer, stores the path, and
 * hands the certificate and signature to send_. Each failure goes through fail, which empties the
 * password and reports kCertFailedEvent through show_, leaving the dialog open.
 */
#include "certlogondlg.h"

#include <cstdlib>

#include "certanswer.h"
#include "cmdline.h"
#include "dlgitem.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"
#include "zanapi.h"

namespace zandial {
namespace {

constexpr char kCertProductSection[] = "ZANDOR";
// Read with room to spare, so that an over-long path is seen and refused.
constexpr std::size_t kFieldBytes = 512;

// Leaves config on the kCertProductSection section, so callers switch to the returned connection's
// section themselves. Any failed read gives an empty name, which every caller treats as no current
// connection.
std::string currentConnection(ZANConfig& config) {
  config.SetSection(kCertProductSection);
  char name[256] = {};
  std::uint32_t size = sizeof name;
  if (config.GetString(u"CurrentConnection", name, size) != ZANCFG_OK) return {};
  return name;
}

}  // namespace

CCertLogonDlg::CCertLogonDlg(CWnd* parent, SendAnswer send, ShowEvent show)
    : CDialog(GetResourceHandle(), IDD_CERT_LOGON, parent), send_(std::move(send)), show_(std::move(show)) {
  // When send is empty, eAuthenticate is used; its result becomes the int that OnOK tests, where
  // anything but 0 counts as failure.
  if (!send_) {
    send_ = [](const std::u16string& first, const std::u16string& second) {
      return static_cast<int>(eAuthenticate(first.c_str(), second.c_str()));
    };
  }
  // The formatted text is released with std::free, so FormatMsg must hand back malloc'd memory. A
  // null result shows nothing.
  if (!show_) {
    show_ = [](std::uint32_t code) {
      CTrace trace("JUNK");
      if (char* text = trace.FormatMsg(code, "%s", "")) {
        ZanPopupMessage(text, 3);
        std::free(text);
      }
    };
  }
}

void CCertLogonDlg::OnInitDialog() {
  // Over the connect dialog's middle, not at its corner.
  CenterWindow();
  plat::showWindow(m_hWnd, plat::SW_SHOW);
  CDlgItem(this, IDC_CERT_PATH).LimitText(kCertPathMax);
  ZANConfig config;
  const std::string connection = currentConnection(config);
  if (connection.empty()) return;
  config.SetSection(connection.c_str());
  // One byte more than the field limit leaves room for the terminator.
  char path[kCertPathMax + 1] = {};
  std::uint32_t size = sizeof path;
  // A failed read leaves the field empty for the user to type or browse.
  if (config.GetString(u"CertificateIssuedTo", path, size) == ZANCFG_OK) CDlgItem(this, IDC_CERT_PATH).SetText(path);
}

plat::LRESULT CCertLogonDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    // A help request on the password label is answered as if it were for the password field.
    const int id = HelpControl(lParam, {{IDC_CERT_PASSWORD_LABEL, IDC_CERT_PASSWORD}});
    if (id == IDC_CERT_PASSWORD || id == IDC_CERT_PATH || id == IDC_CERT_BROWSE) {
      ZanHelp(m_hWnd, kDialerHelpComponent, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    } else {
      // Elsewhere the dialog's own topic.
      ZanHelp(m_hWnd, kDialerHelpComponent, ZANHELP_CONTEXT, IDD_CERT_LOGON);
    }
    return 1;
  }
  // The low word of wParam is the control id and the high word is the notification code.
  if (message == plat::WM_COMMAND && (wParam & 0xFFFF) == IDC_CERT_BROWSE && (wParam >> 16) == plat::BN_CLICKED) {
    browse();
    return 1;
  }
  return CDialog::ProcessMessage(message, wParam, lParam);
}

void CCertLogonDlg::browse() {
  plat::OpenFileRequest request;
  request.owner = m_hWnd;
  request.title = CResString(IDS_OPEN_TITLE).str();
  request.filters = {{CResString(IDS_PROFILE_FILES).str(), "*.p12"}, {CResString(IDS_ALL_FILES).str(), "*.*"}};
  const auto chosen = plat::getOpenFileName(request);
  if (!chosen) return;
  if (chosen->size() > kCertPathMax) {
    // A cut path would name another file.
    CTrace("DIALER").TraceInfo(ZAN_LOCATION, "chosen certificate path of %zu bytes is too long, refused",
                               chosen->size());
    return;
  }
  // Only a path that fits the field reaches it; a refused choice leaves the earlier text in place.
  CDlgItem(this, IDC_CERT_PATH).SetText(*chosen);
}

void CCertLogonDlg::fail() {
  CDlgItem(this, IDC_CERT_PASSWORD).SetText("");
  show_(kCertFailedEvent);
}

void CCertLogonDlg::OnOK() {
  const std::string path = CDlgItem(this, IDC_CERT_PATH).GetText(kFieldBytes);
  std::string password = CDlgItem(this, IDC_CERT_PASSWORD).GetText(kFieldBytes);
  // An empty challenge_ passes null and zero rather than the data pointer of an empty vector.
  const auto challenge =
      challenge_.empty() ? ChallengeToSign(nullptr, 0) : ChallengeToSign(challenge_.data(), challenge_.size());
  if (!challenge) {
    WipeString(password);
    fail();
    return;
  }
  CertAnswer answer;
  const CertResult result = AnswerChallenge(path, password, *challenge, answer);
  // Only these two results skip storing the path. A file that opened is remembered even when its
  // password or signing then fails at the next check.
  if (result == CertResult::NotOpened || result == CertResult::PathTooLong) {
    fail();
    return;
  }
  {
    ZANConfig config;
    const std::string connection = currentConnection(config);
    if (!connection.empty()) {
      config.SetSection(connection.c_str());
      config.SetString(u"CertificateIssuedTo", path.c_str());
    }
  }
  if (result != CertResult::Ok) {
    fail();
    return;
  }
  // Each element of the answer becomes one char16_t, with no decoding as text.
  const std::u16string first(answer.certificate.begin(), answer.certificate.end());
  const std::u16string second(answer.signedChallenge.begin(), answer.signedChallenge.end());
  if (send_(first, second) != 0) {
    fail();
    return;
  }
  // 1 tells the caller that the answer went out; OnCancel ends with 2.
  EndDialog(1);
}

void CCertLogonDlg::OnCancel() { EndDialog(2); }

}  // namespace zandial
