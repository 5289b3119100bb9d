#pragma once
// The core program's stand-in: as much of the outside core as the network
// drivers rely on. It hosts the main window thread that serves the threaded
// timers' messages, loads the driver library that an interface section names
// by its key "NetworkDLL" from the install folder, starts it with RDNInit and
// its two callbacks, sends it packets and requests, and records what comes
// back in order, freeing each packet and event as the receiver must.
//
// The install folder is the registry's "InstallPath"; ZANDOR.INI and the
// driver library are read from there. A test or program uses it so:
//
//   zansvc::Core core;                        // main window thread first
//   std::string error;
//   auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &error);
//   if (!iface) fail(error);                  // no driver, or not loadable
//   if (iface->waitUntilOpen(60000) != zansvc::Interface::OpenResult::Open) ...
//   iface->sendPacket(std::string_view("ping"));
//   iface->waitForPackets(1, 10000);          // the echo
//   iface->seen();                            // everything, in order
//   iface->shutdown(10000);                   // 264 asked and answered, RDNExit
//
// Everything here waits with a time-out and nothing blocks at exit.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hostwindow/hostwindow.h"
#include "plat/handleblock.h"
#include "plat/module.h"
#include "plat/sharedwindow.h"
#include "plat/window.h"
#include "rdn.h"

namespace zansvc {

// The window class and titles by which the product finds a running core.
inline constexpr const char* kWindowClass = "SuperCoolCWndClass";
inline constexpr const char* kInteractiveTitle = "Vrk Telvane";
inline constexpr const char* kServiceTitle = "ZandorService";

// The process side of the core: its main window, on a thread of its own,
// registered with SetMainWindow, which "/stop" and "/exit" reach from other
// processes (a shared window that takes WM_CLOSE only). One core of each
// mode runs at a time. Create it before any interface and destroy
// it after the last one: the drivers' threaded timers live on its thread.
// One Core per process.
class Core {
 public:
  enum class Mode { Interactive, Service };

  explicit Core(Mode mode = Mode::Interactive);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // False when a core of the same mode runs already, or the window could not
  // be made.
  bool ok() const;
  // Why the core is not ok, in words; empty when it is.
  std::string startProblem() const;
  plat::HWND mainWindow() const;
  // Waits until the core was asked to close (WM_CLOSE to the main window,
  // "/stop" or "/exit" from another process, requestClose) or the time-out
  // passed; true when it was.
  bool waitForCloseRequest(std::uint32_t timeoutMs);
  // Marks the close request from this process (a signal, for example).
  void requestClose();
  // Asks the core of that mode in another process to close; false when none
  // runs.
  static bool requestCloseOf(Mode mode);

  // Who serves WM_COPYDATA sent to the interactive core's window (the client
  // API's requests), where they arrive: the thread that reads the window's
  // socket, or the window's thread for a sender in this process. Its result
  // answers the send.
  // Without one, such requests are answered eErrCoreNotStarted.
  // Returns once no call of the handler it replaces runs any more, so the
  // owner of that handler may go.
  using CopyDataHandler = std::function<plat::LRESULT(plat::WPARAM sender, const plat::COPYDATASTRUCT&)>;
  void setCopyDataHandler(CopyDataHandler handler);

 private:
  std::unique_ptr<plat::HandleBlock> instance_;  // holds the main window's handle
  std::unique_ptr<zan::host::MainWindowThread> host_;
  std::string problem_;  // why the start failed
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closeRequested_ = false;
  std::shared_ptr<CopyDataHandler> copyData_;  // under mutex_
  std::size_t copyDataCalls_ = 0;              // under mutex_: handler calls running
};

// Whether RDNInit started the driver: the frame drivers answer pending and
// report the outcome by events; a driver without the frame may answer 0 (its
// start already done) and report the same way.
inline bool startedOrPending(eRC rc) { return rc == eOperationPending || rc == eOK; }

// One thing the core received from the driver.
struct Seen {
  enum class Kind { Event, Packet };
  Kind kind = Kind::Event;
  std::int32_t type = 0;  // events only, as the message came
  std::int32_t subtype = 0;
  std::int32_t rc = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::vector<std::uint8_t> data;  // the event's buffer, or the packet's bytes
  bool withPacket = false;         // an event that carried a packet
  std::uint32_t threadId = 0;      // the thread that called the core

  // The buffer read as UTF-16 text up to its terminator (the section name
  // the frame attaches to some events).
  std::u16string text() const;
  std::string bytes() const { return std::string(data.begin(), data.end()); }
};

// Bytes as a terminal may show them: what arrived from the network goes to
// a terminal, so control characters and bytes beyond ASCII (and '\') are
// shown as \xNN, never passed through.
std::string printable(std::string_view bytes);
// Text for a person: UTF-8 passes; bytes that are not UTF-8, control
// characters and '\' are shown as \xNN.
std::string shownText(std::string_view text);

// Prints one line about a received item, as the program shows it.
std::string describe(const Seen& seen);

// The first event of that type in what was seen; null when there is none.
const Seen* findEvent(const std::vector<Seen>& seen, std::int32_t type);
// How many packets were seen.
std::size_t countPackets(const std::vector<Seen>& seen);

// Why a driver that refused to start may have done so for want of its modem
// line: the line its section names (key SerialPort) is none of the
// telephony lines this process has. Empty when the section names no line,
// or the line is there.
std::string modemLineProblem(std::u16string_view section);

// One open interface: a loaded driver library and its driver.
class Interface {
 public:
  using Observer = std::function<void(const Seen&)>;

  // The driver library's module name ("x.dll") from the section's
  // "NetworkDLL" key; empty with *error set when there is none, saying
  // which: the file cannot be read, no such section, no such key, or a
  // value too long to be a module name.
  static std::string driverModule(std::u16string_view section, std::string* error);
  // The first section whose "SectionType" is "INTERFACE" and that names a
  // driver; empty when there is none.
  static std::u16string firstInterfaceSection();

  // Loads the section's driver from the install folder and starts it
  // (RDNInit with the section and extra, which may be null). The observer
  // (optional) sees each item as it arrives, on the driver's thread that
  // called the core, before it is recorded; it must not close the interface.
  // Null with *error set when the section names no driver or the library
  // cannot be loaded or is no driver; a driver whose start failed is
  // returned, with initResult() telling (and every call refused).
  static std::unique_ptr<Interface> open(std::u16string_view section, const char16_t* extra,
                                         Observer observer, std::string* error);
  // The same for a module named directly.
  static std::unique_ptr<Interface> openModule(std::string_view module, std::u16string_view section,
                                               const char16_t* extra, Observer observer, std::string* error);

  // Stops the driver (RDNExit) when still running, then unloads it.
  ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  eRC initResult() const { return initResult_; }

  // Hands a packet or request to the driver. True: it is the driver's now;
  // false: it stays the caller's.
  bool sendPacket(Packet* packet);
  bool request(ControlMessage* request);
  // Convenience forms that make the item and free it when refused.
  bool sendPacket(std::string_view bytes);
  bool request(eMsg type, std::int32_t value1 = 0);
  // An eMsg_NetworkSpecific request carrying text in its buffer.
  bool requestWithText(eMsg type, std::string_view text);

  // How a start ended, as far as the events tell.
  enum class OpenResult {
    Open,      // 283 with rc eOK: the network was reached
    Failed,    // the start failed: RDNInit refused, 283 with an error, or
               // the driver closed (264) or asked to be closed (265) first
    TimedOut,  // none of these within the time-out
  };
  // Waits until the interface is open or its start failed.
  OpenResult waitUntilOpen(std::uint32_t timeoutMs) const;
  // Waits until an event of that type arrived (at any time since the open).
  bool waitForEvent(std::int32_t type, std::uint32_t timeoutMs) const;
  // Waits until at least n packets arrived in all.
  bool waitForPackets(std::size_t n, std::uint32_t timeoutMs) const;

  // The core's orderly close: asks the driver to close (264) unless it has
  // reported closed already, waits for its 264 up to the time-out, then
  // close(). True when the driver confirmed the close.
  bool shutdown(std::uint32_t timeoutMs);
  // RDNExit; nothing reaches the core afterwards. Called by the destructor
  // when not called before. Never from inside the observer (the driver's
  // thread), and not while another thread still calls the interface.
  void close();

  // Whether what arrives is kept for seen() and the waits (it is until told
  // otherwise). A long run that counts through its observer turns it off
  // once open, so the record does not grow by every packet of the run.
  void keepRecords(bool keep) { keep_ = keep; }

  // Everything received so far, in order.
  std::vector<Seen> seen() const;
  // Waits until done(seen()) holds or the time-out passed; true when it held.
  bool waitFor(const std::function<bool(const std::vector<Seen>&)>& done, std::uint32_t timeoutMs) const;

 private:
  Interface() = default;
  static void onPacket(void* coreContext, Packet* packet);
  static void onEvent(void* coreContext, ControlMessage* event);
  void record(Seen seen);

  plat::Module module_;
  RDNExitFn exit_ = nullptr;
  RDNSendPacketFn sendPacket_ = nullptr;
  RDNHandleAPIRequestFn request_ = nullptr;
  RDNHandle handle_ = nullptr;
  eRC initResult_ = eErrFailed;
  bool closed_ = false;
  Observer observer_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::set<std::int32_t> eventTypes_;  // of every event received
  std::atomic<bool> keep_{true};
};

}  // namespace zansvc
