/*
 * Sets up the manager's document template over a test ZANDOR.INI and swaps the program starter and
 * the client API's functions for recorders that append to one Outside record. The fakes are plain
 * functions, so they reach that record through g_outside, which SetUp points at the fixture before
 * any hook can run and TearDown clears only after the template is gone and the queue drained.
 * Tests drive the frame by sending event records built with makeEvent and wideAt and by tick,
 * which advances the manual clock one poll interval and serves the timer. CoreWindow keeps a
 * window of the core's class alive for as long as the poll should see it.
 */
#pragma once
// The connection manager's frame, document and view made as the program
// makes them, on the manual clock, with every outside reach (programs, the
// client API, the wizard, the properties library) recorded by the test.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "document.h"
#include "gui_fixture.h"
#include "mainframe.h"
#include "plat/clock.h"
#include "plat/ui.h"
#include "plat/ui_frame.h"
#include "plat/ui_input.h"
#include "view.h"
#include "zan/libservices.h"
#include "zanapi/readers.h"
#include "zantest/ui_recorder.h"

namespace guitest {

// What reached the outside, in order.
struct Outside {
  // The argument list of each program start.
  std::vector<std::vector<std::string>> programs;
  // The names of the client API calls in call order.
  std::vector<std::string> api;
  std::uint32_t programResult = 0;
  // What fakeOpen returns, so a test can make the open fail.
  eRC openResult = eOK;
  int eventsFreed = 0;
};
// Null outside a GuiManager test; the fakes dereference it without a check.
inline Outside* g_outside = nullptr;

inline eRC fakeOpen(plat::HWND, const std::uint32_t* version) {
  // "open?" records an open called with no version or with another one.
  g_outside->api.push_back(version && *version == kZanApiVersion ? "open" : "open?");
  return g_outside->openResult;
}
inline eRC fakeClose() {
  g_outside->api.push_back("close");
  return eOK;
}
inline eRC fakeInfo() {
  g_outside->api.push_back("info");
  return eOK;
}
inline eRC fakeLogoff() {
  g_outside->api.push_back("logoff");
  return eOK;
}
inline eRC fakeFree(ApiEvent* event) {
  ++g_outside->eventsFreed;
  // Released with free because makeEvent allocates with calloc.
  std::free(event);
  return eOK;
}

// An event record as the client API hands it over, data appended.
inline ApiEvent* makeEvent(std::int32_t code, std::int32_t result, const std::vector<std::uint8_t>& data) {
  // The header up to data plus at least one byte, so even an empty event has storage behind data;
  // 10 data bytes give offset + 10.
  const std::size_t size = offsetof(ApiEvent, data) + std::max<std::size_t>(data.size(), 1);
  auto* e = static_cast<ApiEvent*>(std::calloc(1, size));
  e->code = code;
  e->result = result;
  // The true length, 0 for an empty event even though one byte is allocated.
  e->dataLength = static_cast<std::uint32_t>(data.size());
  if (!data.empty())
    std::memcpy(reinterpret_cast<std::uint8_t*>(e) + offsetof(ApiEvent, data), data.data(), data.size());
  return e;
}
// UTF-16 text, terminated, at `offset` of the data.
inline std::vector<std::uint8_t> wideAt(std::size_t offset, const std::u16string& text, std::uint32_t state = 0) {
  // Zeros up to offset, the state copied into the first four bytes when there is room, then each
  // character low byte first and a two-byte terminator; wideAt(32, u"Home", 1) is 32 + 8 + 2 = 42
  // bytes.
  std::vector<std::uint8_t> out(offset, 0);
  if (offset >= 4) std::memcpy(out.data(), &state, 4);
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

class GuiManager : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The list's pictures.
    std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", env.install() + "/pictures",
                          std::filesystem::copy_options::recursive);
    g_outside = &outside;
    // The frame and view load their resources through this handle.
    app.SetInstanceHandle(GetResourceHandle());
    oldArea_ = plat::workArea();
    // A fixed 800 by 600 work area makes the frame's place predictable; the old area comes back in
    // TearDown.
    plat::setWorkArea({0, 0, 800, 600});
    zangui::resetHooks();
    auto& h = zangui::hooks();
    h.startProgram = [this](const std::vector<std::string>& argv, plat::Process*) {
      outside.programs.push_back(argv);
      return outside.programResult;
    };
    h.api = {fakeOpen, fakeClose, fakeInfo, fakeLogoff, fakeFree};
  }
  void TearDown() override {
    // Windows are destroyed first and their queued messages served while the recording hooks are
    // still in place.
    tpl.reset();
    while (plat::pumpOneMessage()) {
    }
    zangui::resetHooks();
    plat::setWorkArea(oldArea_);
    g_outside = nullptr;
    GuiTest::TearDown();
  }

  // Opens the manager on this file.
  void open(const std::string& ini) {
    writeIni(ini);
    tpl = CSingleDocTemplate::Make<CZanguiDoc, CguiMain, CZanguiView>(240);
    ASSERT_NE(tpl->OpenDocumentFile(nullptr), nullptr);
  }
  // These casts hold because open builds the template with exactly these classes.
  CguiMain* frame() const { return static_cast<CguiMain*>(tpl->GetFrame()); }
  CZanguiView* view() const { return static_cast<CZanguiView*>(tpl->GetView()); }
  plat::HWND list() const { return view()->GetListCtrl(); }

  // The items as "text:image".
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (int i = 0; i < view()->ItemCount(); ++i) {
      const auto v = plat::viewListItem(list(), i);
      out.push_back(v->texts.at(0) + ":" + std::to_string(v->image));
    }
    return out;
  }
  // Selects exactly these items.
  void select(const std::vector<int>& indices) const {
    // Sent with index -1, which applies the state to every item, before the chosen items are
    // selected one by one.
    plat::LVITEM off;
    off.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
    plat::sendMessage(list(), plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(-1),
                      reinterpret_cast<plat::LPARAM>(&off));
    for (int i : indices) {
      plat::LVITEM on;
      on.stateMask = plat::LVIS_SELECTED;
      on.state = plat::LVIS_SELECTED;
      plat::sendMessage(list(), plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(i),
                        reinterpret_cast<plat::LPARAM>(&on));
    }
  }
  void setImage(int index, int image) const {
    plat::LVITEM it;
    it.mask = plat::LVIF_IMAGE;
    it.iItem = index;
    it.iImage = image;
    plat::sendMessage(list(), plat::LVM_SETITEM, 0, reinterpret_cast<plat::LPARAM>(&it));
  }
  // The frame answers every event with 0.
  void event(ApiEvent* e) const {
    // The event is sent rather than posted, so its effects are visible when event returns.
    EXPECT_EQ(plat::sendMessage(frame()->m_hWnd, WM_API_EVENT, 0, reinterpret_cast<plat::LPARAM>(e)), 0);
  }
  // One poll interval on the manual clock, its timer served.
  void tick() {
    clock.advance(zangui::kPollIntervalMs);
    // Pumping until the queue is empty serves the timer message and anything it posts.
    while (plat::pumpOneMessage()) {
    }
  }
  // Joined with a backslash, the form the trace-command test compares against.
  std::string install(const std::string& program) const { return env.install() + "\\" + program; }

  // Three connections; Road is the service connection and Home's backup names Office in other
  // case.
  static constexpr const char* kThree =
      "[ZANDOR]\r\nUserAuthorityLevel=1\r\nServiceConnection=Road\r\n"
      "[Office]\r\nSectionType=CONNECTION\r\n"
      "[Home]\r\nSectionType=CONNECTION\r\nBackup=office\r\n"
      "[Road]\r\nSectionType=CONNECTION\r\n";

  plat::ManualClock clock;
  Outside outside;
  std::unique_ptr<CSingleDocTemplate> tpl;

 private:
  plat::Rect oldArea_;
};

// A window of the core's, for as long as it lives.
class CoreWindow {
 public:
  explicit CoreWindow(const char* title)
      : hwnd_(plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT{0}; },
                                 zangui::kCoreClass, title)) {}
  ~CoreWindow() { close(); }
  void close() {
    if (hwnd_) plat::destroyWindow(hwnd_);
    // Zeroed so that the destructor after an explicit close destroys nothing twice.
    hwnd_ = 0;
  }

 private:
  plat::HWND hwnd_;
};

}  // namespace guitest
