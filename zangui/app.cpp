#include "app.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "document.h"
#include "mainframe.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/ui_frame.h"
#include "plat/winconst.h"
#include "view.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace {

std::atomic_ref<std::uint32_t> handleIn(const plat::SharedMemory& block) {
  return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(block.data()));
}

// A library string with each "%s" replaced by the next argument in turn;
// the library's text is ours, and nothing else in it is expanded.
std::string expand(const std::string& format, std::initializer_list<std::string> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != arguments.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The damaged lines of the file in the program's language: how many, the
// first few as they stand, and how many more; empty when the file reads.
std::string unreadableLines(ZANConfig& config, plat::HMODULE res) {
  constexpr std::size_t kNamed = 5;
  std::vector<std::string> shown;
  std::string path;
  const std::size_t n = config.UnreadableLines(shown, kNamed, &path);
  if (n == 0) return {};
  std::string text =
      expand(plat::loadString(res, zangui::IDS_LINES_UNREADABLE).value_or(""), {path, std::to_string(n)});
  for (const std::string& line : shown) text += "\n\"" + line + "\"";
  if (n > shown.size())
    text += "\n" + expand(plat::loadString(res, zangui::IDS_LINES_MORE).value_or(""), {std::to_string(n - shown.size())});
  return text;
}

// A file the store cannot open (too large, a full disk) or cannot read whole
// (a damaged file) is told to the person before the list shows what could be
// read: the list alone would hide it.
void tellWhatTheStoreCannotRead(plat::HMODULE res) {
  std::string said;
  {
    ZANConfig config;
    said = ZANConfigProblem();
    if (said.empty()) said = unreadableLines(config, res);
  }
  if (said.empty()) return;
  plat::messageBox(0, said, plat::loadString(res, zangui::IDS_APP_CAPTION).value_or(""),
                   plat::MB_OK | plat::MB_ICONWARNING);
}

}  // namespace

CZanguiApp::CZanguiApp() = default;

CZanguiApp::~CZanguiApp() { ExitInstance(); }

CguiMain* CZanguiApp::MainFrame() const { return template_ ? dynamic_cast<CguiMain*>(template_->GetFrame()) : nullptr; }

bool CZanguiApp::InitInstance() {
  SetInstanceHandle(GetResourceHandle());
  block_ = plat::SharedMemory::open(zangui::kMainGuiBuffer, sizeof(std::uint32_t));
  if (!block_) return false;
  if (!block_->created()) {
    // Another copy runs: bring its window back and leave it the work.
    const plat::HWND other = handleIn(*block_).load();
    block_.reset();
    if (other != 0) {
      plat::showWindow(other, plat::SW_RESTORE);
      plat::setForegroundWindow(other);
    }
    return false;
  }
  tellWhatTheStoreCannotRead(GetInstanceHandle());
  template_ = CSingleDocTemplate::Make<CZanguiDoc, CguiMain, CZanguiView>(zangui::IDR_MAINFRAME);
  if (!template_->OpenDocumentFile(nullptr)) {
    template_.reset();
    return false;
  }
  CFrameWnd* frame = template_->GetFrame();
  handleIn(*block_).store(frame->m_hWnd);
  const plat::HMODULE res = GetInstanceHandle();
  std::string caption = plat::loadString(res, zangui::IDS_APP_CAPTION).value_or("");
  if (caption.size() > zangui::kCaptionMax) caption.resize(zangui::kCaptionMax);
  plat::setWindowText(frame->m_hWnd, caption);
  if (const plat::HIMAGE icon = plat::loadIcon(res, zangui::IDI_MAINFRAME)) {
    plat::sendMessage(frame->m_hWnd, plat::WM_SETICON, plat::ICON_BIG, static_cast<plat::LPARAM>(icon));
    plat::sendMessage(frame->m_hWnd, plat::WM_SETICON, plat::ICON_SMALL, static_cast<plat::LPARAM>(icon));
  }
  plat::showWindow(frame->m_hWnd, plat::SW_SHOW);
  plat::updateWindow(frame->m_hWnd);
  return true;
}

int CZanguiApp::ExitInstance() {
  template_.reset();
  block_.reset();
  return 0;
}
