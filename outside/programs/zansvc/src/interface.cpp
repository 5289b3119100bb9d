/*
 * Loads a network driver module named in the configuration, starts it, and records what it reports
 * so callers can wait on it; it also holds helpers that turn bytes into readable text. openModule
 * resolves four entry points in a module from the install folder and passes the Interface as
 * context to RDNInit. The driver then calls onPacket and onEvent on its own threads, and both feed
 * record. record calls the observer, stores under mutex_ and wakes changed_, where waitFor,
 * waitForEvent and the helpers built on them wait. shutdown asks the driver to close, then close
 * calls RDNExit once.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "plat/telephony.h"
#include "plat/thread.h"
#include "plat/types.h"
#include "zan/controlmessage.h"
#include "zan/install.h"
#include "zan/msgnames.h"
#include "zan/packet.h"
#include "zan/zanconfig.h"
#include "zanapi/printable.h"
#include "zanapi/readers.h"
#include "zansvc/core.h"

namespace zansvc {

namespace {

// Longest configuration value the stand-in reads, in characters.
constexpr std::uint32_t kValueChars = 260;

// Any result other than ZANCFG_OK, a missing key or a value too long, gives an empty string, so
// callers cannot tell these cases apart.
std::u16string readString(ZANConfig& config, const char16_t* key) {
  char16_t buffer[kValueChars] = {};
  std::uint32_t size = kValueChars;
  if (config.GetString(key, buffer, size) != ZANCFG_OK) return {};
  return buffer;
}

// The configuration names the driver library; only a bare module name is
// taken, so the value cannot make the core load code from anywhere but the
// install folder.
bool isBareModuleName(std::string_view name) {
  // "drv.so" passes, while "", "..", "../drv.so" and "sub\drv.so" are refused.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

// Reads data as little-endian UTF-16 units up to the first zero unit, and an odd last byte is
// dropped: bytes 41 00 42 00 00 00 give u"AB".
std::u16string Seen::text() const {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Printable ASCII and well-formed UTF-8 are kept; control bytes, DEL, backslash and any byte
// outside a valid sequence become \xHH. The backslash is escaped so that a literal "\x" in the
// input cannot pass for an escape.
std::string shownText(std::string_view text) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == '\\') {
        escape(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The length a lead byte announces, and the least value each length may
    // carry (so over-long forms are refused), surrogates refused too.
    const std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    std::uint32_t value = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    bool valid = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      valid = (t & 0xC0) == 0x80;
      value = (value << 6) | (t & 0x3F);
    }
    // Indexed by the sequence length. C0 80 decodes to 0, below 0x80, so C0 is escaped; 80 then
    // has no lead-byte length and is escaped on its own.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && value >= kLeast[n] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Only the lead byte is escaped and decoding restarts at the next byte, so a valid sequence
      // after a bad byte is still kept.
      escape(c);
      ++i;
    }
  }
  return out;
}

std::string printable(std::string_view text) { return zanapi::printable(text); }

namespace {

// The caller must make sure offset + 4 is within data.
std::uint32_t littleWord(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

// The capabilities record: flags, line speed, MTU, each 32 bits; a driver
// may send fewer of them, so each is shown only when it is there.
std::string describeCapabilities(const std::vector<std::uint8_t>& data) {
  if (data.size() < 4)
    return " capabilities record of " + std::to_string(data.size()) + " bytes, too short for its flags";
  const std::uint32_t flags = littleWord(data, 0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(flags));
  std::string line = std::string(" flags ") + hex;
  line += (flags & zanapi::kCapSignalStrength) != 0 ? " (signal strength available)" : " (no signal strength)";
  if (data.size() >= 8) line += " line speed " + std::to_string(littleWord(data, 4)) + " bit/s";
  // Signed: a driver that knows no packet size yet reports a negative MTU.
  if (data.size() >= 12) line += " MTU " + std::to_string(static_cast<std::int32_t>(littleWord(data, 8)));
  if (data.size() > 12) line += " and " + std::to_string(data.size() - 12) + " more bytes";
  return line;
}

}  // namespace

// A packet is shown as its size and bytes. An event shows its type and rc names, then its subtype
// and values only when set, then its data as a capabilities record or as UTF-16 text.
std::string describe(const Seen& seen) {
  if (seen.kind == Seen::Kind::Packet) {
    return "packet " + std::to_string(seen.data.size()) + " bytes: " + printable(seen.bytes());
  }
  std::string line = "event " + std::to_string(seen.type) + " " + zan::msgName(seen.type) + " rc " +
                     zan::rcName(seen.rc);
  if (seen.subtype != eMsg_Unassigned) line += " subtype " + std::to_string(seen.subtype);
  if (seen.value1 != 0 || seen.value2 != 0) {
    line += " values " + std::to_string(seen.value1) + " " + std::to_string(seen.value2);
  }
  if (seen.type == eMsg_NetworkCapabilities) {
    line += describeCapabilities(seen.data);
  } else if (!seen.data.empty()) {
    line += " text \"" + printable(plat::utf16ToUtf8(seen.text())) + "\"";
  }
  return line;
}

// Returns the first such event in the order recorded, or null. The pointer stays valid only while
// the vector is unchanged.
const Seen* findEvent(const std::vector<Seen>& seen, std::int32_t type) {
  for (const auto& s : seen) {
    if (s.kind == Seen::Kind::Event && s.type == type) return &s;
  }
  return nullptr;
}

std::size_t countPackets(const std::vector<Seen>& seen) {
  std::size_t n = 0;
  for (const auto& s : seen) n += s.kind == Seen::Kind::Packet ? 1 : 0;
  return n;
}

// Returns the NetworkDLL value of the section. On failure it returns an empty string and puts the
// reason in error when error is given.
std::string Interface::driverModule(std::u16string_view section, std::string* error) {
  ZANConfig config;
  const std::u16string name(section);
  const std::string shownName = "\"" + plat::utf16ToUtf8(name) + "\"";
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return std::string();
  };
  // A file the store could not reach has no section either; its reason is
  // the one to give.
  if (std::string problem = ZANConfigProblem(); !problem.empty()) return fail(problem);
  config.SetSection(name.c_str());
  char16_t buffer[kValueChars] = {};
  std::uint32_t size = kValueChars;
  const int rc = config.GetString(u"NetworkDLL", buffer, size);
  // Checked again after the read, so a store that fails midway reports its own reason and not a
  // missing key.
  if (std::string problem = ZANConfigProblem(); !problem.empty()) return fail(problem);
  if (rc == ZANCFG_BUFFER_TOO_SMALL) {
    // Never cut to fit: a shortened name could load another module.
    return fail("section " + shownName + ": the NetworkDLL value is too long (at most " +
                std::to_string(kValueChars - 1) + " characters)");
  }
  const std::string module = rc == ZANCFG_OK ? plat::utf16ToUtf8(buffer) : std::string();
  if (!module.empty()) return module;
  // The key list is read only to tell a missing section (ZANCFG_NOT_FOUND) from one that lacks the
  // key. It grows once, to the size the store reports.
  std::uint32_t listSize = kValueChars;
  std::vector<char16_t> keys(listSize);
  int listed = config.GetString(nullptr, keys.data(), listSize);
  if (listed == ZANCFG_BUFFER_TOO_SMALL) {
    keys.resize(listSize);
    listed = config.GetString(nullptr, keys.data(), listSize);
  }
  if (listed == ZANCFG_NOT_FOUND) return fail("there is no section " + shownName + " in ZANDOR.INI");
  return fail("section " + shownName + " names no driver (key NetworkDLL)");
}

// Returns an empty string when the section has no SerialPort, or when the named telephony line
// exists and its device is not known to be missing; otherwise it returns why the line cannot be
// reached.
std::string modemLineProblem(std::u16string_view section) {
  ZANConfig config;
  const std::u16string name(section);
  config.SetSection(name.c_str());
  const std::string line = plat::utf16ToUtf8(readString(config, u"SerialPort"));
  if (line.empty()) return {};
  const std::string shown = "its modem line \"" + line + "\" (SerialPort of section \"" + plat::utf16ToUtf8(name) + "\")";
  // The provider the driver used: the process has one, chosen on first use.
  const auto provider = plat::telephonyProvider();
  if (!provider) {
    return shown + " cannot be reached: no telephony lines are set up (" + plat::kTelephonySettingsFile +
           " in the install folder)";
  }
  const plat::DWORD count = provider->deviceCount();
  for (plat::DWORD i = 0; i < count; ++i) {
    plat::LineDeviceInfo info;
    if (provider->deviceInfo(i, info) != 0 || !info.hasName) continue;
    std::string lineName = info.name;
    // Unicode names come as little-endian UTF-16 bytes and are turned into UTF-8. The match is
    // exact and case-sensitive.
    if (info.stringFormat == plat::STRINGFORMAT_UNICODE) {
      std::u16string wide;
      for (std::size_t k = 0; k + 1 < info.name.size(); k += 2)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(info.name[k]) |
                                             static_cast<unsigned char>(info.name[k + 1]) << 8));
      lineName = plat::utf16ToUtf8(wide);
    }
    if (lineName != line) continue;
    // The line is there; its device may not be.
    std::string device;
    struct stat st {};
    // A line whose device name the provider cannot give counts as reachable; only a named device
    // that stat cannot find is reported.
    if (provider->lineDeviceName(i, device) == 0 && !device.empty() && ::stat(device.c_str(), &st) != 0)
      return shown + " is the device \"" + device + "\", which is not there";
    return {};
  }
  return shown + " is not one of the " + std::to_string(count) + " telephony lines";
}

// EnumSections fills a comma-separated list, with its size given in bytes. The buffer starts at
// 4096 characters and grows fourfold while too small, up to 1 << 20 (4096, 16384, 65536, 262144,
// 1048576), and after that it gives up with an empty result.
std::u16string Interface::firstInterfaceSection() {
  ZANConfig config;
  std::uint32_t size = 0;
  std::vector<char16_t> names(4096);
  for (;;) {
    size = static_cast<std::uint32_t>(names.size() * sizeof(char16_t));
    const int rc = config.EnumSections(names.data(), size);
    if (rc == ZANCFG_OK) break;
    if (rc != ZANCFG_BUFFER_TOO_SMALL || names.size() >= (1u << 20)) return {};
    names.resize(names.size() * 4);
  }
  // The list ends at the first NUL and empty names are skipped. The first section whose
  // SectionType is INTERFACE, in any case, and whose NetworkDLL is set wins.
  std::u16string_view list(names.data());
  while (!list.empty()) {
    const auto comma = list.find(u',');
    const std::u16string section(list.substr(0, comma));
    list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
    if (section.empty()) continue;
    config.SetSection(section.c_str());
    if (plat::equalsNoCase(readString(config, u"SectionType"), u"INTERFACE") &&
        !readString(config, u"NetworkDLL").empty()) {
      return section;
    }
  }
  return {};
}

std::unique_ptr<Interface> Interface::open(std::u16string_view section, const char16_t* extra, Observer observer,
                                           std::string* error) {
  const std::string module = driverModule(section, error);
  if (module.empty()) return nullptr;
  return openModule(module, section, extra, std::move(observer), error);
}

std::unique_ptr<Interface> Interface::openModule(std::string_view module, std::u16string_view section,
                                                 const char16_t* extra, Observer observer, std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<Interface> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  if (!isBareModuleName(module)) return fail("driver \"" + std::string(module) + "\" is not a module name");
  char install[1024] = {};
  if (!GetInstallPath(install, sizeof install)) {
    return fail("no install folder: the registry value InstallPath is missing, empty or not an absolute path");
  }
  std::string path = install;
  if (!path.empty() && path.back() != '/') path += '/';
  path += module;

  // If an entry point is missing, closed_ is set so that the destructor's close never calls
  // RDNExit on a driver that was never initialized.
  std::unique_ptr<Interface> iface(new Interface);
  std::uint32_t loadError = 0;
  iface->module_ = plat::Module(path, &loadError);
  if (!iface->module_) return fail("cannot load " + path + ": " + plat::lastModuleError());
  const auto init = iface->module_.symbol<RDNInitFn>("RDNInit");
  iface->exit_ = iface->module_.symbol<RDNExitFn>("RDNExit");
  iface->sendPacket_ = iface->module_.symbol<RDNSendPacketFn>("RDNSendPacket");
  iface->request_ = iface->module_.symbol<RDNHandleAPIRequestFn>("RDNHandleAPIRequest");
  if (init == nullptr || iface->exit_ == nullptr || iface->sendPacket_ == nullptr || iface->request_ == nullptr) {
    iface->closed_ = true;
    return fail(path + " is no network driver");
  }
  // The observer is set before init, since the driver may call back while init runs.
  iface->observer_ = std::move(observer);
  const std::u16string name(section);
  // The Interface is returned whatever init returns. initResult_ is kept for waitUntilOpen to
  // judge, and a caller that skips it still gets a live object to close.
  iface->initResult_ = init(iface.get(), &iface->handle_, &Interface::onPacket, &Interface::onEvent,
                            name.c_str(), extra);
  return iface;
}

Interface::~Interface() { close(); }

// Runs at most once. After it, both sendPacket overloads and both request overloads return false.
void Interface::close() {
  if (closed_) return;
  closed_ = true;
  if (exit_ != nullptr) exit_(handle_);
  handle_ = nullptr;
}

bool Interface::sendPacket(Packet* packet) {
  if (closed_ || sendPacket_ == nullptr) return false;
  return sendPacket_(packet, handle_);
}

bool Interface::request(ControlMessage* msg) {
  if (closed_ || request_ == nullptr) return false;
  return request_(msg, handle_);
}

// Oversized payloads are refused before any allocation. Only a refused packet is deleted here; an
// accepted one is not touched again.
bool Interface::sendPacket(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(Packet::MaxPayload)) return false;
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  if (sendPacket(packet)) return true;
  delete packet;
  return false;
}

bool Interface::request(eMsg type, std::int32_t value1) {
  auto* msg = new ControlMessage(type, eOK, value1);
  if (request(msg)) return true;
  delete msg;
  return false;
}

bool Interface::requestWithText(eMsg type, std::string_view text) {
  auto* buffer = new unsigned char[text.size()];
  std::memcpy(buffer, text.data(), text.size());
  auto* msg = new ControlMessage(type, buffer, static_cast<std::int32_t>(text.size()));
  if (request(msg)) return true;
  delete msg;
  return false;
}

// Fails at once if init gave no started or pending result. Otherwise the records are scanned in
// order: the first OpenInterface decides by its rc, and a CloseInterface or CloseMe seen earlier
// means failure. If nothing decides within timeoutMs, the result is TimedOut. This reads seen_, so
// it needs records to be kept.
Interface::OpenResult Interface::waitUntilOpen(std::uint32_t timeoutMs) const {
  if (!startedOrPending(initResult_)) return OpenResult::Failed;
  std::optional<OpenResult> result;
  waitFor(
      [&result](const std::vector<Seen>& seen) {
        for (const auto& s : seen) {
          if (s.kind != Seen::Kind::Event) continue;
          if (s.type == eMsg_OpenInterface) {
            result = s.rc == eOK ? OpenResult::Open : OpenResult::Failed;
          } else if (s.type == eMsg_CloseInterface || s.type == eMsg_CloseMe) {
            result = OpenResult::Failed;
          }
          if (result) return true;
        }
        return false;
      },
      timeoutMs);
  return result.value_or(OpenResult::TimedOut);
}

// Uses eventTypes_, which fills even when records are not kept. A zero timeout only checks.
bool Interface::waitForEvent(std::int32_t type, std::uint32_t timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return eventTypes_.count(type) > 0; });
}

bool Interface::waitForPackets(std::size_t n, std::uint32_t timeoutMs) const {
  return waitFor([n](const std::vector<Seen>& seen) { return countPackets(seen) >= n; }, timeoutMs);
}

// The close request is skipped if the driver has already confirmed a close. close runs in every
// case, and the result tells whether the driver confirmed.
bool Interface::shutdown(std::uint32_t timeoutMs) {
  bool confirmed = waitForEvent(eMsg_CloseInterface, 0);
  if (!confirmed && request(eMsg_CloseInterface)) confirmed = waitForEvent(eMsg_CloseInterface, timeoutMs);
  close();
  return confirmed;
}

// Called by the driver on its own thread with the context given to init. A null packet is recorded
// as an empty one.
void Interface::onPacket(void* coreContext, Packet* packet) {
  auto* self = static_cast<Interface*>(coreContext);
  Seen seen;
  seen.kind = Seen::Kind::Packet;
  seen.threadId = plat::currentThreadId();
  if (packet != nullptr) seen.data.assign(packet->data(), packet->data() + packet->length());
  delete packet;  // the core owns what it receives
  self->record(std::move(seen));
}

// A null event is recorded as an event with default fields.
void Interface::onEvent(void* coreContext, ControlMessage* event) {
  auto* self = static_cast<Interface*>(coreContext);
  Seen seen;
  seen.threadId = plat::currentThreadId();
  if (event != nullptr) {
    seen.type = event->getMsgType();
    seen.subtype = event->getMsgSubtype();
    seen.rc = event->getrc();
    seen.value1 = event->getValue1();
    seen.value2 = event->getValue2();
    if (event->getPtr() != nullptr && event->getPtrSize() > 0) {
      seen.data.assign(event->getPtr(), event->getPtr() + event->getPtrSize());
    }
    seen.withPacket = event->getPacket() != nullptr;
  }
  delete event;  // with its buffer and packet
  self->record(std::move(seen));
}

void Interface::record(Seen seen) {
  // The observer runs on the driver's thread without mutex_ held and before the record is stored,
  // so it cannot see this record through seen().
  if (observer_) observer_(seen);
  {
    std::lock_guard lock(mutex_);
    // The types are kept whatever else is: the close waits for its answer.
    if (seen.kind == Seen::Kind::Event) eventTypes_.insert(seen.type);
    if (keep_) seen_.push_back(std::move(seen));
  }
  changed_.notify_all();
}

std::vector<Seen> Interface::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// done runs with mutex_ held, at entry and after each wake-up from record.
bool Interface::waitFor(const std::function<bool(const std::vector<Seen>&)>& done, std::uint32_t timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(seen_); });
}

}  // namespace zansvc
