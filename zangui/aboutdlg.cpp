/*
 * Fills the About box when it opens. The product name from the resource library is cut to 63
 * characters and put into the title format. The compiler's date is turned into "yyyymmdd" digits
 * for the build line. The program's icon is set on each static icon control the template holds,
 * and the strong-encryption line is hidden unless that cipher level is installed. formatOne
 * expands only "%s" and "%%", so library strings never reach a printf-style formatter.
 */
#include "aboutdlg.h"

#include <cstring>

#include "app.h"
#include "plat/resource.h"
#include "plat/winconst.h"
#include "zan/libservices.h"

namespace zangui {

std::string BuildDateDigits(const char* date) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Any text not of the form "Mmm dd yyyy" gives an empty string: exactly 11 characters, with
  // blanks at positions 3 and 6.
  if (date == nullptr || std::strlen(date) != 11 || date[3] != ' ' || date[6] != ' ') return {};
  int month = 0;
  // An unknown month leaves month at 0, which the check below rejects.
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(date, kMonths[i], 3) == 0) month = i + 1;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A blank-padded day such as " 7" becomes "07".
  const char d1 = date[4] == ' ' ? '0' : date[4];
  if (month == 0 || !digit(d1) || !digit(date[5])) return {};
  for (int i = 7; i < 11; ++i)
    if (!digit(date[i])) return {};
  // The year comes first, then a two-digit month (month 9 gives '0' and '9'), then the two day
  // digits.
  std::string out(date + 7, 4);
  out += static_cast<char>('0' + month / 10);
  out += static_cast<char>('0' + month % 10);
  out += d1;
  out += date[5];
  return out;
}

}  // namespace zangui

namespace {

// A library string used as a format with one text argument; the library's
// text is ours, but only "%s" is ever expanded in it.
std::string formatOne(const std::string& format, const std::string& argument) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' followed by any other character, and a trailing '%', are copied as they stand.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += argument;
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

constexpr std::size_t kProductNameMax = 63;

}  // namespace

CAboutDlg::CAboutDlg(CWnd* parent) : CDialog(GetResourceHandle(), zangui::IDD_ABOUT, parent) {}

void CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const plat::HMODULE res = GetResources();
  std::string product = plat::loadString(res, zangui::IDS_PRODUCT_NAME).value_or("");
  if (product.size() > kProductNameMax) product.resize(kProductNameMax);
  plat::setDlgItemText(m_hWnd, zangui::IDC_ABOUT_TITLE,
                       formatOne(plat::loadString(res, zangui::IDS_ABOUT_FORMAT).value_or(""), product));
  plat::setDlgItemText(
      m_hWnd, zangui::IDC_ABOUT_BUILD,
      formatOne(plat::loadString(res, zangui::IDS_BUILD_FORMAT).value_or(""), zangui::BuildDateDigits(__DATE__)));
  // The template names the program's icon; the picture is set here.
  if (const plat::HIMAGE icon = plat::loadIcon(res, zangui::IDI_MAINFRAME)) {
    for (const plat::HWND child : plat::childWindows(m_hWnd)) {
      const auto style = static_cast<std::uint32_t>(plat::getWindowLong(child, plat::GWL_STYLE));
      // Only STATIC controls whose style type is SS_ICON take the picture, so text statics keep
      // their text.
      if (plat::className(child) == "STATIC" && (style & plat::SS_TYPEMASK) == plat::SS_ICON)
        plat::sendMessage(child, plat::STM_SETICON, static_cast<plat::WPARAM>(icon), 0);
    }
  }
  if (getMaxEncryptionInstalled() != zangui::kStrongEncryption)
    plat::showWindow(GetDlgItem(zangui::IDC_ABOUT_STRONG), plat::SW_HIDE);
  CenterWindow();
}

plat::LRESULT CAboutDlg::ProcessMessage(std::uint32_t message, plat::WPARAM, plat::LPARAM) {
  // No help for the About box.
  return message == plat::WM_HELP ? 1 : 0;
}
