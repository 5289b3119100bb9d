// The configuration user interface of a driver as the connection manager
// runs it, for the tests of the kit and of every plug-in's wizard and pages:
//  - ConfigUiEnv: a temporary install folder with the language library and
//    the trace stand-in copied in, ZANDOR.INI, "modems.ini" and profiles
//    written by the test, named modem lines, help requests recorded, and the
//    built plug-in copied in and loaded with dlopen;
//  - ConfigUiTest: the same folder for tests that link the kit and a
//    driver's panels into themselves, with the simulated telephony provider;
//  - PageHost, PluginPages and PageTest: property pages in a host window;
//  - what a test asks of a wizard frame: the panel shown, whether Next may
//    be pressed.
// Sections are read back from the file apart from the configuration store.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/childpage.h"
#include "plat/help.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/simtapi.h"
#include "plat/tapilocation.h"
#include "plat/telephony.h"
#include "plat/ui.h"
#include "plat/ui_script.h"
#include "rdn.h"
#include "zan/zanconfig.h"
#include "zansfc/zansfc.h"
#include "zantest/ini_readback.h"
#include "zantest/private_install.h"
#include "zantest/temp_dir.h"
#include "zantest/trace_env.h"
#include "zantest/ui_recorder.h"

namespace zantest {

using Section = IniSection;

// The interface section every test starts from.
inline constexpr const char* kPlainInterface = "[ConnInt1]\r\nSectionType=INTERFACE\r\n";

struct HelpSeen {
  std::uint32_t command;
  std::uintptr_t data;
  bool operator==(const HelpSeen&) const = default;
};

class ConfigUiEnv {
 public:
  // files: name -> text, written into the install folder (ZANDOR.INI,
  // modems.ini, profiles, telephony.ini naming the modem lines); copies:
  // files of the build's install folder copied in beside the language and
  // trace libraries.
  explicit ConfigUiEnv(const std::map<std::string, std::string>& files, const std::vector<std::string>& copies = {}) {
    std::vector<std::string> all{"zanmsg.so"};
    all.insert(all.end(), copies.begin(), copies.end());
    install_ = zantest::makePrivateInstall(dir_.path(), all);
    EXPECT_FALSE(install_.empty()) << "the registry could not be written";
    for (const auto& [name, text] : files) zantest::writeFile(path(name), text);
    if (files.count("telephony.ini") != 0) {
      plat::setTelephonyProvider(plat::SerialTelephony::fromFile(path("telephony.ini"), nullptr));
    }
    plat::setHelpObserver([this](const plat::HelpRequest& r) {
      std::lock_guard<std::mutex> g(helpMu_);
      help_.push_back({r.command, r.data});
    });
  }
  ~ConfigUiEnv() {
    unload();
    plat::setHelpObserver(nullptr);
    plat::setTelephonyProvider(nullptr);
    zantest::resetPrivateInstall();
  }
  ConfigUiEnv(const ConfigUiEnv&) = delete;
  ConfigUiEnv& operator=(const ConfigUiEnv&) = delete;

  // Copies the plug-in from the build's install folder, unless the folder
  // has it, and loads it from there as the core does; false on failure.
  bool load(const char* file) {
    unload();
    loaded_ = path(file);
    if (!std::filesystem::exists(loaded_))
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + file, loaded_);
    lib_ = ::dlopen(loaded_.c_str(), RTLD_NOW | RTLD_LOCAL);
    return lib_ != nullptr;
  }
  // Unloads the plug-in: its module-wide configuration object closes, and
  // with it what the pages changed reaches the file.
  void unload() {
    if (lib_ != nullptr) ::dlclose(lib_);
    lib_ = nullptr;
  }
  // Unloads the plug-in, checks that nothing keeps it loaded, and reads the
  // section as the file holds it then.
  Section unloadAndRead(const std::string& name = "ConnInt1") {
    unload();
    if (!loaded_.empty()) {
      EXPECT_EQ(::dlopen(loaded_.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the plug-in stays loaded";
    }
    return section(name);
  }
  // The exports; null while no plug-in is loaded.
  RDNUserConfigFn userConfig() const {
    return lib_ != nullptr ? reinterpret_cast<RDNUserConfigFn>(::dlsym(lib_, "RDNUserConfig")) : nullptr;
  }
  GetPropertyPagesFn propertyPages() const {
    return lib_ != nullptr ? reinterpret_cast<GetPropertyPagesFn>(::dlsym(lib_, "GetPropertyPages")) : nullptr;
  }

  const std::string& install() const { return install_; }
  std::string path(const std::string& name) const { return install_ + "/" + name; }
  std::string ini() const { return path("ZANDOR.INI"); }
  void writeIni(const std::string& text) const { zantest::writeFile(ini(), text); }
  Section section(const std::string& name = "ConnInt1") const { return iniSection(ini(), name); }
  std::optional<std::string> value(const char* section, const char* key) const {
    return zantest::iniValue(ini(), section, key);
  }
  // The help requests since the last call.
  std::vector<HelpSeen> takeHelp() {
    std::lock_guard<std::mutex> g(helpMu_);
    return std::exchange(help_, {});
  }

 private:
  zantest::TempDir dir_;
  std::string install_;
  std::string loaded_;
  void* lib_ = nullptr;
  std::mutex helpMu_;
  std::vector<HelpSeen> help_;
};

// The kit and a driver's panels linked into the test, on the install folder
// of a TraceEnv (the utility library's process state reset around each
// test): the language library, ZANDOR.INI with one interface section, the
// simulated telephony provider without lines, the application object, and
// help requests recorded in `helps`.
class ConfigUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
    copyInstalled("zanmsg.so");
    writeIni(kPlainInterface);
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::setTelephonyProvider(sim);
    app.SetInstanceHandle(nullptr);
    app.SetNoAutoExit(1);
    plat::setHelpObserver([this](const plat::HelpRequest& r) { helps.push_back(r); });
  }
  void TearDown() override {
    plat::setHelpObserver(nullptr);
    plat::setTelephonyProvider(nullptr);
    plat::setTelephonySettingsPath("");
    plat::setRuntimeDir("");
  }

  std::string install() const { return env.install(); }
  std::string iniPath() const { return install() + "/ZANDOR.INI"; }
  void writeIni(const std::string& text) const { zantest::writeFile(iniPath(), text); }
  void writeInstalled(const std::string& name, const std::string& text) const {
    zantest::writeFile(install() + "/" + name, text);
  }
  // A language library brings the pictures its script names.
  void copyInstalled(const std::string& name) const {
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + name, install() + "/" + name);
    if (name.rfind("zanmsg", 0) == 0 && std::filesystem::is_directory(std::string(ZAN_INSTALL_DIR) + "/pictures"))
      std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", install() + "/pictures",
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  }
  // The dialing location the number panels start from.
  void setLocation(const std::string& text) const {
    writeInstalled(plat::kTelephonySettingsFile, text);
    plat::setTelephonySettingsPath(install() + "/" + plat::kTelephonySettingsFile);
  }
  // A data-modem line (or another kind, with other media modes).
  plat::DWORD addLine(const std::string& name, plat::DWORD media = plat::LINEMEDIAMODE_DATAMODEM,
                      plat::DWORD format = plat::STRINGFORMAT_ASCII) {
    plat::SimulatedTelephony::LineSpec spec;
    spec.info.name = name;
    spec.info.mediaModes = media;
    spec.info.stringFormat = format;
    spec.devicePath = "/dev/null";
    return sim->addLine(spec);
  }
  // The section as the file holds it once the shared image is written back
  // (the last object to close a changed image writes it).
  Section section(const std::string& name = "ConnInt1") const {
    { ZANConfig flush; }
    return iniSection(iniPath(), name);
  }
  // The interface's configuration as a driver library holds it.
  std::unique_ptr<ZANConfig> config(const char* name = "ConnInt1") const {
    auto c = std::make_unique<ZANConfig>();
    c->SetSection(name);
    return c;
  }
  // The help ids asked for since the last call.
  std::vector<std::uintptr_t> takeHelps() {
    std::vector<std::uintptr_t> out;
    for (const auto& h : helps) out.push_back(h.data);
    helps.clear();
    return out;
  }

  zantest::TraceEnv env;
  CWinApp app;
  std::shared_ptr<plat::SimulatedTelephony> sim;
  std::vector<plat::HelpRequest> helps;
};

// A dialog holding property pages, as the connection manager's sheet does.
class PageHost {
 public:
  explicit PageHost(plat::DWORD style = plat::WS_POPUP | plat::WS_VISIBLE, int cx = 240, int cy = 160,
                    const char* caption = nullptr) {
    plat::DialogTemplate t;
    t.cx = cx;
    t.cy = cy;
    t.style = style;
    if (caption != nullptr) t.caption = caption;
    hwnd_ = plat::createDialogIndirect(t, 0, {});
    EXPECT_NE(hwnd_, 0u) << "no host window";
    if (hwnd_ != 0) wnd_.Attach(hwnd_);
  }
  ~PageHost() { close(); }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  void close() {
    if (hwnd_ == 0) return;
    wnd_.Detach();
    plat::destroyWindow(hwnd_);
    hwnd_ = 0;
  }
  CWnd* wnd() { return &wnd_; }
  plat::HWND hwnd() const { return hwnd_; }

 private:
  CWnd wnd_;
  plat::HWND hwnd_ = 0;
};

// The pages a plug-in's GetPropertyPages gives for a section, in a host of
// their own; deleted with the object, which must go before the plug-in.
class PluginPages {
 public:
  PluginPages(GetPropertyPagesFn get, const char16_t* section) {
    EXPECT_NE(get, nullptr) << "no GetPropertyPages";
    if (get != nullptr && host_.hwnd() != 0) count_ = get(host_.wnd(), section, &entries_);
  }
  ~PluginPages() { close(); }
  PluginPages(const PluginPages&) = delete;
  PluginPages& operator=(const PluginPages&) = delete;

  // Deletes the pages and the host.
  void close() {
    for (int i = 0; i < count_; ++i) delete entries_[i].page;
    delete[] entries_;
    entries_ = nullptr;
    count_ = 0;
    host_.close();
  }
  int count() const { return count_; }
  const RDNPageEntry& entry(int i) const { return entries_[i]; }
  PageHost& host() { return host_; }
  // The page with that dialog id; null (and a failure) when none has it.
  ChildPage* find(unsigned id) const {
    for (int i = 0; i < count_; ++i)
      if (entries_[i].page->GetDialogId() == id) return entries_[i].page;
    ADD_FAILURE() << "no page " << id;
    return nullptr;
  }
  // A page made and shown, for a script to act on.
  ChildPage* page(int i) const { return shown(entries_[i].page); }
  ChildPage* shown(unsigned id) const { return shown(find(id)); }

 private:
  static ChildPage* shown(ChildPage* page) {
    if (page == nullptr) return nullptr;
    page->CreatePage();
    page->Show();
    return page;
  }

  PageHost host_;
  RDNPageEntry* entries_ = nullptr;
  int count_ = 0;
};

// A built plug-in's wizard driven by the script driver: open() makes the
// folder and loads the plug-in; at() checks the frame at a step.
class PluginWizardTest : public ::testing::Test {
 protected:
  void open(const std::map<std::string, std::string>& files, const char* plugin) {
    env = std::make_unique<ConfigUiEnv>(files);
    ASSERT_TRUE(env->load(plugin)) << ::dlerror();
    script.onFailure([](const std::string& f) { ADD_FAILURE() << f; });
  }
  void at(std::function<void(plat::HWND)> check) { script.then(std::move(check)); }
  // Steps that ask for help on each control in turn; each must give the
  // requests listed with it (none for an empty list).
  void helpSteps(const std::vector<std::pair<int, std::vector<HelpSeen>>>& cases) {
    for (const auto& c : cases) {
      script.help(c.first);
      at([this, c](plat::HWND) { EXPECT_EQ(env->takeHelp(), c.second) << "control " << c.first; });
    }
  }

  std::unique_ptr<ConfigUiEnv> env;
  plat::UiScript script;
};

// A built plug-in's property pages for a section: open() makes the folder,
// loads the plug-in and asks for its pages; close() deletes them and
// unloads the plug-in, so what they saved is in the file.
class PluginPagesTest : public ::testing::Test {
 protected:
  void open(const std::map<std::string, std::string>& files, const char* plugin, const char16_t* section) {
    env = std::make_unique<ConfigUiEnv>(files);
    ASSERT_TRUE(env->load(plugin)) << ::dlerror();
    pages = std::make_unique<PluginPages>(env->propertyPages(), section);
  }
  void TearDown() override { close(); }
  void close() {
    pages.reset();
    if (env) env->unload();
  }
  int count() const { return pages ? pages->count() : 0; }
  ChildPage* page(int i) const { return pages->page(i); }
  // Asks for help on each control of the page in turn; each must give
  // exactly the request listed with it.
  void expectHelp(ChildPage* page, const std::vector<std::pair<int, HelpSeen>>& cases) {
    plat::UiScript s;
    s.setTarget(page->m_hWnd);
    for (const auto& [control, help] : cases) {
      s.help(control);
      ASSERT_TRUE(s.runSteps());
      EXPECT_EQ(env->takeHelp(), std::vector<HelpSeen>{help}) << "control " << control;
    }
  }

  std::unique_ptr<ConfigUiEnv> env;
  std::unique_ptr<PluginPages> pages;
};

// One page of a driver linked into the test at a time, on the interface
// section as the file holds it when the page opens, in a host window.
template <class Base = ConfigUiTest>
class PageTest : public Base {
 public:
  void SetUp() override {
    Base::SetUp();
    host = std::make_unique<PageHost>(plat::WS_POPUP);
  }
  void TearDown() override {
    page.reset();
    pageConfig.reset();
    host.reset();
    Base::TearDown();
  }
  // A page of type T on ConnInt1 with these keys (each line ending CR LF).
  template <typename T>
  T& open(const std::string& keys) {
    // The configuration image is shared while any object holds it: drop
    // the last page's before the file changes.
    page.reset();
    pageConfig.reset();
    this->writeIni("[ConnInt1]\r\n" + keys);
    pageConfig = this->config();
    auto p = std::make_unique<T>(pageConfig.get(), host->wnd());
    T& ref = *p;
    page = std::move(p);
    page->CreatePage();
    page->Show();
    return ref;
  }
  std::string text(int id) const { return plat::getDlgItemText(page->m_hWnd, id); }
  bool enabled(int id) const { return plat::isWindowEnabled(plat::getDlgItem(page->m_hWnd, id)); }
  bool checked(int id) const { return plat::isDlgButtonChecked(page->m_hWnd, id) == plat::BST_CHECKED; }
  // Runs steps on the page now.
  void act(const std::function<void(zantest::TestScript&)>& steps) {
    zantest::TestScript s;
    s.setTarget(page->m_hWnd);
    steps(s);
    EXPECT_TRUE(s.runSteps());
  }

  std::unique_ptr<PageHost> host;
  std::unique_ptr<ZANConfig> pageConfig;
  std::unique_ptr<ChildPage> page;
};

// The panel of a wizard frame that is shown now (its template's id is the
// panel's dialog id as the kit keeps it); 0 when none.
inline plat::HWND shownPanel(plat::HWND frame) {
  for (plat::HWND child : plat::childWindows(frame)) {
    if (plat::className(child) == "#32770" && plat::isWindowVisible(child)) return child;
  }
  return 0;
}

// The control of that id on the panel shown now; 0 when it has none.
inline plat::HWND panelControl(plat::HWND frame, int id) {
  const plat::HWND panel = shownPanel(frame);
  return panel != 0 ? plat::getDlgItem(panel, id) : 0;
}

// The panel of a wizard frame that holds the control, shown or not; 0 when
// none does (a chain may leave a panel out).
inline plat::HWND panelWithControl(plat::HWND frame, int id) {
  for (plat::HWND child : plat::childWindows(frame))
    if (plat::className(child) == "#32770" && plat::getDlgItem(child, id)) return child;
  return 0;
}

// Whether the panel that holds the control is the one shown.
inline bool panelWithControlShows(plat::HWND frame, int id) {
  const plat::HWND panel = panelWithControl(frame, id);
  return panel != 0 && plat::isWindowVisible(panel);
}

inline bool nextEnabled(plat::HWND frame) { return plat::isWindowEnabled(plat::getDlgItem(frame, 1247)); }

}  // namespace zantest
