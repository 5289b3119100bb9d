#pragma once
// Certificate logon: the user picks a PKCS#12 file and types its password;
// the key in it answers the gateway's challenge through the client API. The chosen path is kept in the
// connection's section so the next logon offers it again.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zansfc/zansfc.h"

namespace zandial {

inline constexpr unsigned IDD_CERT_LOGON = 460;
inline constexpr int IDC_CERT_TEXT = 1271;
inline constexpr int IDC_CERT_PASSWORD = 1265;
inline constexpr int IDC_CERT_PATH = 1272;
inline constexpr int IDC_CERT_BROWSE = 1273;
inline constexpr int IDC_CERT_PASSWORD_LABEL = 1274;
inline constexpr unsigned IDS_OPEN_TITLE = 1267;
inline constexpr unsigned IDS_PROFILE_FILES = 1268;
inline constexpr unsigned IDS_ALL_FILES = 1269;
// Event whose text tells the user the file could not be used.
inline constexpr std::uint32_t kCertFailedEvent = 0xC002010A;

class CCertLogonDlg : public CDialog {
 public:
  // Sends the answer (certificate, signed challenge); 0 when it went out.
  using SendAnswer = std::function<int(const std::u16string&, const std::u16string&)>;
  // Tells the user an event's text.
  using ShowEvent = std::function<void(std::uint32_t)>;

  // send and show default to the client API and the pop-up program.
  explicit CCertLogonDlg(CWnd* parent, SendAnswer send = {}, ShowEvent show = {});

  // The gateway's challenge as bytes; none signs a fixed default.
  void SetChallenge(std::vector<std::uint8_t> challenge) { challenge_ = std::move(challenge); }

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  // Ends with 1 once the answer went out; a file that cannot be used keeps
  // the dialog open with the password emptied.
  void OnOK() override;
  void OnCancel() override;

 private:
  void browse();
  void fail();

  SendAnswer send_;
  ShowEvent show_;
  std::vector<std::uint8_t> challenge_;
};

}  // namespace zandial
