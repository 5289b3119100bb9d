// The TAPI functions over the process's telephony provider: line
// applications with their message windows, line and call handles, request
// ids, and the routing of the provider's reports to the applications.
#include "plat/tapi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "plat/dialingproperties.h"
#include "plat/message.h"
#include "plat/serialhandle.h"
#include "plat/serialtapi.h"
#include "plat/telephony.h"
#include "plat/telephonylines.h"
#include "plat/thread.h"
#include "plat/window.h"

namespace plat {
namespace {

// Private messages of a line application's window: deliver the oldest
// queued TAPI message; destroy the window (asked from another thread).
constexpr std::uint32_t kDeliverMessage = WM_USER + 0x7A1;
// Posted by lineShutdown when it runs on another thread than the window's owner.
constexpr std::uint32_t kCloseWindow = WM_USER + 0x7A2;

// One pending callback invocation; its fields map one-to-one onto the LINECALLBACK arguments in
// appWindowProc.
struct TapiMessage {
  DWORD hDevice;
  DWORD message;
  std::uintptr_t instance;
  std::uintptr_t p1, p2, p3;
};

// One per lineInitialize. post sends one kDeliverMessage per queued entry, and each delivery pops
// one, so the queue and the window's messages stay in step. alive is cleared at shutdown, so later
// posts and deliveries are discarded.
struct App {
  HLINEAPP handle = 0;
  LINECALLBACK callback = nullptr;
  std::uint32_t threadId = 0;
  HWND window = 0;
  bool alive = true;
  std::deque<TapiMessage> queue;
};

// lineStates is the LINEDEVSTATE mask set by lineSetStatusMessages. It starts at 0, so only
// re-initialisation notices get through until it is set.
struct Line {
  HLINE handle = 0;
  std::shared_ptr<App> app;
  DWORD deviceId = 0;
  std::uintptr_t instance = 0;
  DWORD privileges = 0;
  DWORD lineStates = 0;
};

// Maps a layer call handle to the provider's CallId and to the line that owns it.
struct Call {
  HCALL handle = 0;
  HLINE line = 0;
  CallId id = 0;
};


// Fills a variable-sized structure: the fixed part always, the variable
// pieces only when all of them fit.
class VarFill {
 public:
  // Reads dwTotalSize from the first DWORD and zeroes the rest of the fixed part, so every size
  // and offset field starts at 0. Needs a buffer of at least fixedSize, which checkStruct checks
  // first.
  VarFill(void* base, DWORD fixedSize) : base_(static_cast<char*>(base)), fixed_(fixedSize) {
    total_ = *reinterpret_cast<DWORD*>(base_);
    std::memset(base_ + sizeof(DWORD), 0, fixed_ - sizeof(DWORD));
  }
  // Records a piece to place; its size and offset fields are set by finish.
  void add(std::string data, DWORD* size, DWORD* offset) { pieces_.push_back({std::move(data), size, offset}); }
  // header[1] and header[2] are the needed and used sizes after dwTotalSize. With fixed 100 and a
  // 6-byte name: a total of 104 gives needed 106, used 100 and the name's fields left at 0; a
  // total of 200 places the name at 100, with used 106.
  void finish() {
    DWORD needed = fixed_;
    for (const auto& p : pieces_) needed += static_cast<DWORD>(p.data.size());
    auto* header = reinterpret_cast<DWORD*>(base_);
    header[1] = needed;
    header[2] = fixed_;
    if (needed > total_) return;
    DWORD at = fixed_;
    for (const auto& p : pieces_) {
      if (p.data.empty()) continue;
      std::memcpy(base_ + at, p.data.data(), p.data.size());
      *p.size = static_cast<DWORD>(p.data.size());
      *p.offset = at;
      at += static_cast<DWORD>(p.data.size());
    }
    header[2] = at;
  }
  // Makes the same sum as finish without writing anything, so a caller can decide before acting on
  // the result.
  bool fits() const {
    DWORD needed = fixed_;
    for (const auto& p : pieces_) needed += static_cast<DWORD>(p.data.size());
    return needed <= total_;
  }

 private:
  struct Piece {
    std::string data;
    DWORD* size;
    DWORD* offset;
  };
  char* base_;
  DWORD fixed_;
  DWORD total_;
  std::vector<Piece> pieces_;
};

// Rejects a null structure, or one whose dwTotalSize is below its fixed part.
template <class T>
LONG checkStruct(const T* p) {
  if (!p) return LINEERR_INVALPOINTER;
  if (p->dwTotalSize < sizeof(T)) return LINEERR_STRUCTURETOOSMALL;
  return 0;
}

std::string withTerminator(const std::string& s) { return s + '\0'; }

// A name in its string format, terminated.
std::string encodedName(const LineDeviceInfo& info) {
  if (info.stringFormat == STRINGFORMAT_UNICODE) return info.name + std::string(2, '\0');
  if (info.stringFormat == STRINGFORMAT_ASCII || info.stringFormat == STRINGFORMAT_DBCS) return withTerminator(info.name);
  return info.name;
}

// The process's single TAPI state. Provider reports arrive through the TelephonyEvents overrides
// and take m, the lock every TAPI function also holds. Because m is recursive, a provider may
// report on the same thread during a call made under the lock.
class Layer final : public TelephonyEvents {
 public:
  std::recursive_mutex m;

  // The provider, chosen on first use when none was installed.
  std::shared_ptr<TelephonyProvider> provider() {
    // chosen_ is also set by install, so an explicitly installed null provider stays null and
    // every TAPI function then returns LINEERR_OPERATIONUNAVAIL.
    if (!chosen_) {
      chosen_ = true;
      install(std::make_shared<SerialTelephony>(telephonyLines(telephonySettingsPath())));
    }
    return provider_;
  }

  // Returns the provider it replaced, for the caller to release once the
  // layer's lock is free: a provider's threads may be waiting for that lock
  // to report, and its destructor waits for them.
  std::shared_ptr<TelephonyProvider> install(std::shared_ptr<TelephonyProvider> p) {
    // The old provider is unbound first so it reports here no more. Lines, calls and requests
    // refer to its devices and are dropped, while applications survive with emptied queues.
    if (provider_) provider_->bind(nullptr);
    for (auto& [h, app] : apps) app->queue.clear();
    lines.clear();
    calls.clear();
    requests.clear();
    std::shared_ptr<TelephonyProvider> old = std::move(provider_);
    provider_ = std::move(p);
    chosen_ = true;
    if (provider_) provider_->bind(this);
    return old;
  }

  // Handles of apps, lines and calls share one counter. On wrap-around it restarts at 0x10000, so
  // a handle is never 0.
  std::uint32_t newHandle() {
    if (++nextHandle_ == 0) nextHandle_ = 0x10000;
    return nextHandle_;
  }
  // Ids stay within 1..0x7FFFFFFF, so returned as a LONG they are positive and cannot be mistaken
  // for the negative LINEERR codes.
  DWORD newRequest() {
    if (++nextRequest_ > 0x7FFFFFFF) nextRequest_ = 1;
    return nextRequest_;
  }
  CallId newCallId() { return ++nextCall_; }

  Line* line(HLINE h) {
    auto it = lines.find(h);
    return it == lines.end() ? nullptr : &it->second;
  }
  Call* call(HCALL h) {
    auto it = calls.find(h);
    return it == calls.end() ? nullptr : &it->second;
  }
  // Linear scan; provider reports name calls by CallId, while the map is keyed by handle.
  Call* callById(CallId id) {
    for (auto& [h, c] : calls) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  // Only queues the message under the lock. The callback runs later, when the window handles
  // kDeliverMessage.
  void post(const std::shared_ptr<App>& app, const TapiMessage& msg) {
    if (!app || !app->alive) return;
    app->queue.push_back(msg);
    postMessage(app->window, kDeliverMessage, 0, 0);
  }

  // Forgets the calls of a line; tells the provider when asked.
  void dropCallsOf(HLINE h, bool tellProvider) {
    for (auto it = calls.begin(); it != calls.end();) {
      if (it->second.line == h) {
        if (tellProvider && provider_) provider_->deallocate(it->second.id);
        it = calls.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = requests.begin(); it != requests.end();) {
      if (it->second == h) it = requests.erase(it);
      else ++it;
    }
  }

  // ---- TelephonyEvents ----
  void reply(DWORD requestId, LONG result) override {
    // Erasing the request before posting makes each request id reply at most once. The result
    // travels as p2, cast to 32 bits.
    std::lock_guard<std::recursive_mutex> g(m);
    auto it = requests.find(requestId);
    if (it == requests.end()) return;
    Line* l = line(it->second);
    requests.erase(it);
    if (!l) return;
    post(l->app, {0, LINE_REPLY, l->instance, requestId, static_cast<std::uint32_t>(result), 0});
  }

  void callState(CallId id, DWORD state, DWORD detail, DWORD privilege) override {
    std::lock_guard<std::recursive_mutex> g(m);
    // Reports for a call without a handle are dropped, so incoming calls must be announced through
    // newCall first.
    Call* c = callById(id);
    if (!c) return;
    Line* l = line(c->line);
    if (!l) return;
    post(l->app, {c->handle, LINE_CALLSTATE, l->instance, state, detail, privilege});
  }

  void newCall(DWORD deviceId, CallId id) override {
    std::lock_guard<std::recursive_mutex> g(m);
    // A duplicate announcement is ignored. The call goes to the first line, in handle order, open
    // on the device with owner privilege; if there is none, it gets no handle.
    if (callById(id)) return;
    for (auto& [h, l] : lines) {
      if (l.deviceId == deviceId && (l.privileges & LINECALLPRIVILEGE_OWNER)) {
        Call c{newHandle(), h, id};
        calls[c.handle] = c;
        return;
      }
    }
  }

  void callInfo(CallId id, DWORD infoState) override {
    std::lock_guard<std::recursive_mutex> g(m);
    Call* c = callById(id);
    if (!c) return;
    Line* l = line(c->line);
    if (l) post(l->app, {c->handle, LINE_CALLINFO, l->instance, infoState, 0, 0});
  }

  void lineDevState(DWORD deviceId, DWORD state, std::uintptr_t p2, std::uintptr_t p3) override {
    std::lock_guard<std::recursive_mutex> g(m);
    for (auto& [h, l] : lines) {
      // A re-initialisation notice cannot be switched off.
      if (l.deviceId == deviceId && (state == LINEDEVSTATE_REINIT || (l.lineStates & state))) {
        post(l.app, {h, LINE_LINEDEVSTATE, l.instance, state, p2, p3});
      }
    }
  }

  // Provider-initiated close. The line is copied before erasing, and its calls are forgotten
  // without telling the provider, which closed the device itself.
  void lineClosed(DWORD deviceId) override {
    std::lock_guard<std::recursive_mutex> g(m);
    for (auto it = lines.begin(); it != lines.end();) {
      if (it->second.deviceId == deviceId) {
        Line l = it->second;
        it = lines.erase(it);
        dropCallsOf(l.handle, false);
        post(l.app, {l.handle, LINE_CLOSE, l.instance, 0, 0, 0});
      } else {
        ++it;
      }
    }
  }

  void lineCreated(DWORD deviceId) override {
    std::lock_guard<std::recursive_mutex> g(m);
    // Every application is told: once per line it has open, with that line's instance, or once
    // with instance 0 if it has none.
    for (auto& [h, app] : apps) {
      bool told = false;
      for (auto& [lh, l] : lines) {
        if (l.app == app) {
          post(app, {0, LINE_CREATE, l.instance, deviceId, 0, 0});
          told = true;
        }
      }
      if (!told) post(app, {0, LINE_CREATE, 0, deviceId, 0, 0});
    }
  }

  // Public maps used directly by the TAPI functions; callers hold m.
  std::map<HLINEAPP, std::shared_ptr<App>> apps;
  std::map<HLINE, Line> lines;
  std::map<HCALL, Call> calls;
  std::map<DWORD, HLINE> requests;

 private:
  std::shared_ptr<TelephonyProvider> provider_;
  bool chosen_ = false;
  std::uint32_t nextHandle_ = 0x10000;
  DWORD nextRequest_ = 0;
  CallId nextCall_ = 0;
};

Layer& layer() {
  static Layer l;
  return l;
}

using TapiGuard = std::lock_guard<std::recursive_mutex>;

// Delivers one queued message of the application, on its thread.
LRESULT appWindowProc(const std::weak_ptr<App>& weak, HWND hwnd, std::uint32_t msg) {
  if (msg == kCloseWindow) {
    destroyWindow(hwnd);
    return 0;
  }
  if (msg != kDeliverMessage) return 0;
  TapiMessage m{};
  LINECALLBACK cb = nullptr;
  {
    TapiGuard g(layer().m);
    auto app = weak.lock();
    if (!app || !app->alive || app->queue.empty()) return 0;
    m = app->queue.front();
    app->queue.pop_front();
    cb = app->callback;
  }
  if (cb) cb(m.hDevice, m.message, m.instance, m.p1, m.p2, m.p3);
  return 0;
}

}  // namespace

// old outlives the guard's scope, so the replaced provider is released only after the lock is
// free.
void setTelephonyProvider(std::shared_ptr<TelephonyProvider> provider) {
  std::shared_ptr<TelephonyProvider> old;
  {
    TapiGuard g(layer().m);
    old = layer().install(std::move(provider));
  }
}

std::shared_ptr<TelephonyProvider> telephonyProvider() {
  TapiGuard g(layer().m);
  return layer().provider();
}

// The device is ignored; translation uses the provider's current location.
LONG TelephonyProvider::translate(DWORD, const std::string& number, std::string& dialable, std::string& displayable) {
  TranslatedNumber t;
  if (LONG e = translateNumber(location(), number, 0, t)) return e;
  dialable = t.dialable;
  displayable = t.displayable;
  return 0;
}

// Every TAPI function locks, picks the provider and consumes an injected error before any argument
// check, so an injected error wins even over invalid arguments.
#define TAPI_PROLOGUE(fn)                          \
  Layer& L = layer();                              \
  TapiGuard g(L.m);                                    \
  auto provider = L.provider();                    \
  if (!provider) return LINEERR_OPERATIONUNAVAIL;  \
  if (LONG injected = provider->injectedError(TapiFunction::fn)) return injected

// Callbacks are delivered through this window. If it cannot be created, nothing is registered and
// LINEERR_NOMEM is returned.
LONG lineInitialize(HLINEAPP* app, void*, LINECALLBACK callback, const char*, DWORD* numDevs) {
  TAPI_PROLOGUE(Initialize);
  if (!app || !numDevs) return LINEERR_INVALPOINTER;
  auto a = std::make_shared<App>();
  a->handle = L.newHandle();
  a->callback = callback;
  a->threadId = currentThreadId();
  std::weak_ptr<App> weak = a;
  a->window = createWindow([weak](HWND hwnd, std::uint32_t msg, WPARAM, LPARAM) -> LRESULT {
    return appWindowProc(weak, hwnd, msg);
  });
  if (a->window == 0) return LINEERR_NOMEM;
  L.apps[a->handle] = a;
  *app = a->handle;
  *numDevs = provider->deviceCount();
  return 0;
}

// Each of the app's lines is closed at the provider after its calls are deallocated there.
// Clearing alive and the queue discards deliveries already posted.
LONG lineShutdown(HLINEAPP app) {
  std::shared_ptr<App> a;
  {
    TAPI_PROLOGUE(Shutdown);
    auto it = L.apps.find(app);
    if (it == L.apps.end()) return LINEERR_INVALAPPHANDLE;
    a = it->second;
    L.apps.erase(it);
    for (auto lit = L.lines.begin(); lit != L.lines.end();) {
      if (lit->second.app == a) {
        L.dropCallsOf(lit->first, true);
        provider->closeLine(lit->second.deviceId, lit->second.privileges);
        lit = L.lines.erase(lit);
      } else {
        ++lit;
      }
    }
    a->alive = false;
    a->queue.clear();
  }
  // The window belongs to the application's thread: destroyed there.
  if (currentThreadId() == a->threadId) destroyWindow(a->window);
  else postMessage(a->window, kCloseWindow, 0, 0);
  return 0;
}

// Accepted when the two ranges overlap; the result is the smaller high bound. An app range of
// 0x10004..0x20000 against a device range of 0x10003..0x10004 gives 0x10004.
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD deviceId, DWORD apiLow, DWORD apiHigh, DWORD* apiVersion,
                             LINEEXTENSIONID* extensionId) {
  TAPI_PROLOGUE(NegotiateAPIVersion);
  if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  if (!apiVersion) return LINEERR_INVALPOINTER;
  if (deviceId >= provider->deviceCount()) return LINEERR_BADDEVICEID;
  LineDeviceInfo info;
  if (LONG e = provider->deviceInfo(deviceId, info)) return e;
  if (apiLow > apiHigh || apiHigh < info.apiLow || apiLow > info.apiHigh) return LINEERR_INCOMPATIBLEAPIVERSION;
  *apiVersion = apiHigh < info.apiHigh ? apiHigh : info.apiHigh;
  if (extensionId) *extensionId = LINEEXTENSIONID{0, 0, 0, 0};
  return 0;
}

// The fixed fields are set after VarFill has zeroed them. The name offset is shifted by
// nameOffsetShift only when the name was placed, using signed arithmetic before the cast back.
LONG lineGetDevCaps(HLINEAPP app, DWORD deviceId, DWORD, DWORD, LINEDEVCAPS* caps) {
  TAPI_PROLOGUE(GetDevCaps);
  if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  if (deviceId >= provider->deviceCount()) return LINEERR_BADDEVICEID;
  if (LONG e = checkStruct(caps)) return e;
  LineDeviceInfo info;
  if (LONG e = provider->deviceInfo(deviceId, info)) return e;
  VarFill fill(caps, sizeof(LINEDEVCAPS));
  caps->dwStringFormat = info.stringFormat;
  caps->dwPermanentLineID = deviceId;
  caps->dwNumAddresses = 1;
  caps->dwBearerModes = info.bearerModes;
  caps->dwMaxRate = info.maxRate;
  caps->dwMediaModes = info.mediaModes;
  caps->dwLineFeatures = info.lineFeatures;
  if (info.hasName) fill.add(encodedName(info), &caps->dwLineNameSize, &caps->dwLineNameOffset);
  fill.finish();
  if (info.nameOffsetShift != 0 && caps->dwLineNameSize != 0)
    caps->dwLineNameOffset = static_cast<DWORD>(std::int64_t{caps->dwLineNameOffset} + info.nameOffsetShift);
  return 0;
}

// Each line has the single address 0.
LONG lineGetAddressCaps(HLINEAPP app, DWORD deviceId, DWORD addressId, DWORD, DWORD, LINEADDRESSCAPS* caps) {
  TAPI_PROLOGUE(GetAddressCaps);
  if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  if (deviceId >= provider->deviceCount()) return LINEERR_BADDEVICEID;
  if (addressId != 0) return LINEERR_INVALADDRESSID;
  if (LONG e = checkStruct(caps)) return e;
  LineDeviceInfo info;
  if (LONG e = provider->deviceInfo(deviceId, info)) return e;
  VarFill fill(caps, sizeof(LINEADDRESSCAPS));
  caps->dwLineDeviceID = deviceId;
  caps->dwMaxNumActiveCalls = 1;
  caps->dwCallFeatures = info.callFeatures;
  fill.finish();
  return 0;
}

LONG lineOpen(HLINEAPP app, DWORD deviceId, HLINE* line, DWORD, DWORD, std::uintptr_t callbackInstance,
              DWORD privileges, DWORD mediaModes, const LINECALLPARAMS*) {
  TAPI_PROLOGUE(Open);
  auto it = L.apps.find(app);
  if (it == L.apps.end()) return LINEERR_INVALAPPHANDLE;
  if (!line) return LINEERR_INVALPOINTER;
  if (deviceId >= provider->deviceCount()) return LINEERR_BADDEVICEID;
  // Privileges must be nonzero, use only known bits, and NONE must stand alone: OWNER|MONITOR
  // passes, NONE|MONITOR fails. Owners must name media modes.
  const DWORD known = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
  if (privileges == 0 || (privileges & ~known) ||
      ((privileges & LINECALLPRIVILEGE_NONE) && privileges != LINECALLPRIVILEGE_NONE)) {
    return LINEERR_INVALCALLPRIVILEGE;
  }
  if ((privileges & LINECALLPRIVILEGE_OWNER) && mediaModes == 0) return LINEERR_INVALMEDIAMODE;
  // The provider opens first; the layer records the line only on success.
  if (LONG e = provider->openLine(deviceId, privileges, mediaModes)) return e;
  Line l;
  l.handle = L.newHandle();
  l.app = it->second;
  l.deviceId = deviceId;
  l.instance = callbackInstance;
  l.privileges = privileges;
  L.lines[l.handle] = l;
  *line = l.handle;
  return 0;
}

LONG lineClose(HLINE line) {
  TAPI_PROLOGUE(Close);
  Line* l = L.line(line);
  if (!l) return LINEERR_INVALLINEHANDLE;
  DWORD dev = l->deviceId;
  DWORD privileges = l->privileges;
  // Calls are deallocated at the provider before the device is closed.
  L.dropCallsOf(line, true);
  L.lines.erase(line);
  provider->closeLine(dev, privileges);
  return 0;
}

LONG lineSetStatusMessages(HLINE line, DWORD lineStates, DWORD) {
  TAPI_PROLOGUE(SetStatusMessages);
  Line* l = L.line(line);
  if (!l) return LINEERR_INVALLINEHANDLE;
  // Replaces the whole mask; the bits are not checked.
  l->lineStates = lineStates;
  return 0;
}

LONG lineGetAddressStatus(HLINE line, DWORD addressId, LINEADDRESSSTATUS* status) {
  TAPI_PROLOGUE(GetAddressStatus);
  Line* l = L.line(line);
  if (!l) return LINEERR_INVALLINEHANDLE;
  if (addressId != 0) return LINEERR_INVALADDRESSID;
  if (LONG e = checkStruct(status)) return e;
  DWORD features = 0;
  DWORD active = 0;
  if (LONG e = provider->addressStatus(l->deviceId, features, active)) return e;
  VarFill fill(status, sizeof(LINEADDRESSSTATUS));
  status->dwNumInUse = 1;
  status->dwNumActiveCalls = active;
  status->dwAddressFeatures = features;
  fill.finish();
  return 0;
}

LONG lineTranslateAddress(HLINEAPP app, DWORD deviceId, DWORD, const char* addressIn, DWORD, DWORD options,
                          LINETRANSLATEOUTPUT* output) {
  // The cancel-call-waiting prefix is added only to the dialable string, after the provider's
  // translation. The second translation only looks up the destination country; its error is
  // ignored, and a zero country falls back to the current one.
  TAPI_PROLOGUE(TranslateAddress);
  if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  if (!addressIn) return LINEERR_INVALPOINTER;
  if (deviceId >= provider->deviceCount()) return LINEERR_BADDEVICEID;
  if (LONG e = checkStruct(output)) return e;
  std::string dialable;
  std::string displayable;
  if (LONG e = provider->translate(deviceId, addressIn, dialable, displayable)) return e;
  const TelephonyLocation loc = provider->location();
  if ((options & LINETRANSLATEOPTION_CANCELCALLWAITING) && !loc.cancelCallWaiting.empty()) {
    dialable = loc.cancelCallWaiting + dialable;
  }
  TranslatedNumber countries;
  translateNumber(loc, addressIn, 0, countries);
  VarFill fill(output, sizeof(LINETRANSLATEOUTPUT));
  output->dwCurrentCountry = loc.countryCode;
  output->dwDestCountry = countries.destCountry ? countries.destCountry : loc.countryCode;
  fill.add(withTerminator(dialable), &output->dwDialableStringSize, &output->dwDialableStringOffset);
  fill.add(withTerminator(displayable), &output->dwDisplayableStringSize, &output->dwDisplayableStringOffset);
  fill.finish();
  return 0;
}

namespace {

// Separate from the layer's lock, so a dialog can run while TAPI calls go on.
std::mutex g_dialogLock;
TranslateDialog g_translateDialog;

}  // namespace

// Layout: the fixed part, then the entry array, then every text. Offsets are computed for that
// layout up front; if it does not fit, only the needed size, the used size and the current id are
// set, with counts left at 0.
LONG lineGetTranslateCaps(HLINEAPP app, DWORD, LINETRANSLATECAPS* caps) {
  TAPI_PROLOGUE(GetTranslateCaps);
  if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  if (LONG e = checkStruct(caps)) return e;
  const TelephonyLocations locations = readTelephonyLocations();
  const DWORD count = static_cast<DWORD>(locations.list.size());
  const DWORD listSize = count * static_cast<DWORD>(sizeof(LINELOCATIONENTRY));
  // The records first, then each location's texts in the order of their
  // fields.
  std::vector<LINELOCATIONENTRY> entries(count);
  std::string texts;
  const DWORD textsAt = static_cast<DWORD>(sizeof(LINETRANSLATECAPS)) + listSize;
  auto place = [&](const std::string& text, DWORD& size, DWORD& offset) {
    const std::string t = withTerminator(text);
    size = static_cast<DWORD>(t.size());
    offset = textsAt + static_cast<DWORD>(texts.size());
    texts += t;
  };
  for (DWORD i = 0; i < count; ++i) {
    const TelephonyLocation& loc = locations.list[i];
    LINELOCATIONENTRY& e = entries[i];
    e = LINELOCATIONENTRY{};
    e.dwPermanentLocationID = loc.id;
    e.dwCountryCode = loc.countryCode;
    place(loc.name, e.dwLocationNameSize, e.dwLocationNameOffset);
    place(loc.areaCode, e.dwCityCodeSize, e.dwCityCodeOffset);
    place(loc.longDistancePrefix, e.dwLongDistancePrefixSize, e.dwLongDistancePrefixOffset);
    place(loc.internationalPrefix, e.dwInternationalPrefixSize, e.dwInternationalPrefixOffset);
    place(loc.cancelCallWaiting, e.dwCancelCallWaitingSize, e.dwCancelCallWaitingOffset);
  }
  const DWORD total = caps->dwTotalSize;
  const DWORD needed = textsAt + static_cast<DWORD>(texts.size());
  std::memset(reinterpret_cast<char*>(caps) + sizeof(DWORD), 0, sizeof(LINETRANSLATECAPS) - sizeof(DWORD));
  caps->dwNeededSize = needed;
  caps->dwUsedSize = sizeof(LINETRANSLATECAPS);
  caps->dwCurrentLocationID = locations.currentId;
  if (needed > total) return 0;
  char* base = reinterpret_cast<char*>(caps);
  std::memcpy(base + sizeof(LINETRANSLATECAPS), entries.data(), listSize);
  std::memcpy(base + textsAt, texts.data(), texts.size());
  caps->dwNumLocations = count;
  caps->dwLocationListSize = listSize;
  caps->dwLocationListOffset = sizeof(LINETRANSLATECAPS);
  caps->dwUsedSize = needed;
  return 0;
}

LONG lineSetCurrentLocation(HLINEAPP app, DWORD location) {
  TAPI_PROLOGUE(SetCurrentLocation);
  if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  return setCurrentTelephonyLocation(location);
}

// Returns the previous dialog. An empty one makes lineTranslateDialog use dialingPropertiesDialog.
TranslateDialog setTranslateDialog(TranslateDialog dialog) {
  std::lock_guard g(g_dialogLock);
  std::swap(g_translateDialog, dialog);
  return dialog;
}

// The layer's lock is released before the dialog runs. A null address is passed on as an empty
// string.
LONG lineTranslateDialog(HLINEAPP app, DWORD deviceId, DWORD, HWND owner, const char* addressIn) {
  {
    TAPI_PROLOGUE(TranslateDialog);
    if (!L.apps.count(app)) return LINEERR_INVALAPPHANDLE;
    if (deviceId >= provider->deviceCount()) return LINEERR_BADDEVICEID;
  }
  TranslateDialog dialog;
  {
    std::lock_guard g(g_dialogLock);
    dialog = g_translateDialog;
  }
  if (!dialog) return dialingPropertiesDialog(owner);
  return dialog(owner, addressIn ? addressIn : "");
}

LONG lineMakeCall(HLINE line, HCALL* call, const char* destAddress, DWORD, const LINECALLPARAMS* params) {
  TAPI_PROLOGUE(MakeCall);
  Line* l = L.line(line);
  if (!l) return LINEERR_INVALLINEHANDLE;
  if (!call) return LINEERR_INVALPOINTER;
  // Owners, or lines opened with NONE alone, may call; monitor-only lines may not.
  if (!(l->privileges & LINECALLPRIVILEGE_OWNER) && l->privileges != LINECALLPRIVILEGE_NONE) {
    return LINEERR_NOTOWNER;
  }
  CallRequest req;
  if (params) {
    if (params->dwTotalSize < sizeof(LINECALLPARAMS)) return LINEERR_STRUCTURETOOSMALL;
    // Zero bearer or media modes keep CallRequest's defaults.
    if (params->dwBearerMode) req.bearerMode = params->dwBearerMode;
    if (params->dwMediaMode) req.mediaMode = params->dwMediaMode;
    req.callParamFlags = params->dwCallParamFlags;
  }
  Call c{L.newHandle(), line, L.newCallId()};
  DWORD request = L.newRequest();
  // The call and the request are registered before the provider runs, because the provider may
  // reply and report state synchronously on this thread. On failure both are removed and *call is
  // reset to 0.
  L.calls[c.handle] = c;
  L.requests[request] = line;
  *call = c.handle;
  if (LONG e = provider->makeCall(l->deviceId, c.id, request, destAddress ? destAddress : "", req)) {
    L.calls.erase(c.handle);
    L.requests.erase(request);
    *call = 0;
    return e;
  }
  return static_cast<LONG>(request);
}

namespace {

// The shape of lineAnswer and lineDrop: a request on a call.
template <class Fn>
LONG callRequest(Layer& L, HCALL call, Fn&& fn) {
  Call* c = L.call(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  DWORD request = L.newRequest();
  L.requests[request] = c->line;
  if (LONG e = fn(c->id, request)) {
    L.requests.erase(request);
    return e;
  }
  return static_cast<LONG>(request);
}

}  // namespace

LONG lineAnswer(HCALL call, const char*, DWORD) {
  TAPI_PROLOGUE(Answer);
  return callRequest(L, call, [&](CallId id, DWORD request) { return provider->answer(id, request); });
}

LONG lineDrop(HCALL call, const char*, DWORD) {
  TAPI_PROLOGUE(Drop);
  return callRequest(L, call, [&](CallId id, DWORD request) { return provider->drop(id, request); });
}

LONG lineDeallocateCall(HCALL call) {
  TAPI_PROLOGUE(DeallocateCall);
  Call* c = L.call(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  // The layer forgets the handle before the provider is told, so any report for that id is then
  // dropped.
  CallId id = c->id;
  L.calls.erase(call);
  provider->deallocate(id);
  return 0;
}

LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status) {
  TAPI_PROLOGUE(GetCallStatus);
  Call* c = L.call(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (LONG e = checkStruct(status)) return e;
  CallStatusInfo info;
  if (LONG e = provider->callStatus(c->id, info)) return e;
  Line* l = L.line(c->line);
  VarFill fill(status, sizeof(LINECALLSTATUS));
  status->dwCallState = info.state;
  status->dwCallStateMode = info.stateMode;
  status->dwCallFeatures = info.features;
  // Taken from the owning line; a call whose line is gone reports monitor.
  status->dwCallPrivilege = l && (l->privileges & LINECALLPRIVILEGE_OWNER) ? LINECALLPRIVILEGE_OWNER
                                                                            : LINECALLPRIVILEGE_MONITOR;
  fill.finish();
  return 0;
}

LONG lineGetCallInfo(HCALL call, LINECALLINFO* info) {
  TAPI_PROLOGUE(GetCallInfo);
  Call* c = L.call(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (LONG e = checkStruct(info)) return e;
  CallInfoData data;
  if (LONG e = provider->callInfo(c->id, data)) return e;
  Line* l = L.line(c->line);
  VarFill fill(info, sizeof(LINECALLINFO));
  info->hLine = c->line;
  info->dwLineDeviceID = l ? l->deviceId : 0;
  info->dwBearerMode = data.bearerMode;
  info->dwMediaMode = data.mediaMode;
  info->dwRate = data.rate;
  fill.finish();
  return 0;
}

LONG lineGetID(HLINE line, DWORD, HCALL call, DWORD select, VARSTRING* deviceId, const char* deviceClass) {
  TAPI_PROLOGUE(GetID);
  if (!deviceClass) return LINEERR_INVALPOINTER;
  if (LONG e = checkStruct(deviceId)) return e;
  Call* c = nullptr;
  Line* l = nullptr;
  // LINECALLSELECT_CALL uses the call handle, LINE and ADDRESS use the line handle, and any other
  // value is rejected.
  if (select == LINECALLSELECT_CALL) {
    c = L.call(call);
    if (!c) return LINEERR_INVALCALLHANDLE;
  } else if (select == LINECALLSELECT_LINE || select == LINECALLSELECT_ADDRESS) {
    l = L.line(line);
    if (!l) return LINEERR_INVALLINEHANDLE;
  } else {
    return LINEERR_INVALCALLSELECT;
  }
  std::string name;
  if (equalsNoCase(deviceClass, "comm/datamodem/portname")) {
    if (LONG e = c ? provider->callDeviceName(c->id, name) : provider->lineDeviceName(l->deviceId, name)) return e;
    VarFill fill(deviceId, sizeof(VARSTRING));
    deviceId->dwStringFormat = STRINGFORMAT_ASCII;
    fill.add(withTerminator(name), &deviceId->dwStringSize, &deviceId->dwStringOffset);
    fill.finish();
    return 0;
  }
  if (equalsNoCase(deviceClass, "comm/datamodem")) {
    // A device can be handed over only for a call, not for a line.
    if (!c) return LINEERR_OPERATIONUNAVAIL;
    if (LONG e = provider->callDeviceName(c->id, name)) return e;
    VarFill fill(deviceId, sizeof(VARSTRING));
    deviceId->dwStringFormat = STRINGFORMAT_BINARY;
    // Placeholder of the handle's size; the device is opened only when the
    // whole answer fits, so nothing is handed over into a short buffer.
    fill.add(std::string(sizeof(SerialHandle), '\0') + withTerminator(name), &deviceId->dwStringSize,
             &deviceId->dwStringOffset);
    // A short buffer gets only its needed size, and the device is not opened.
    if (!fill.fits()) {
      fill.finish();
      return 0;
    }
    std::unique_ptr<SerialDevice> dev;
    if (LONG e = provider->openCallDevice(c->id, dev)) return e;
    if (!dev) return LINEERR_OPERATIONFAILED;
    fill.finish();
    // The parked handle fills the placeholder's bytes at the start of the string, followed by the
    // name.
    const SerialHandle handle = parkSerialDevice(std::move(dev));
    std::memcpy(reinterpret_cast<char*>(deviceId) + deviceId->dwStringOffset, &handle, sizeof handle);
    return 0;
  }
  return LINEERR_INVALDEVICECLASS;
}

}  // namespace plat
